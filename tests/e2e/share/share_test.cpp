// `share` as the real binary against the fake wiki: the one request each subcommand sends, the
// lines and hints it prints, and the refusals that send nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Serves as the route key for the fake wiki and as the expected path in `sent()`, for both POST
// (create) and GET (list).
constexpr const char* kShares = "/api/pages/acme/board/shares";
// The UTF-8 bytes of a middle dot with a space on either side. The space after `\xB7` also ends
// the hex escape, which would otherwise take in a following hex digit.
constexpr const char* kDot = " \xC2\xB7 ";

class Share : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // `words` is taken by value because "share" is put in front of it. Each call starts a new
  // process over the same `home` and `wiki`, so recorded requests add up within a test: a second
  // call's request is not at index 0. JSON mode is switched on through the environment, which
  // leaves the command line the same in both modes.
  CliResult share(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "share");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  std::vector<std::string> sent() const { return request_lines(wiki); }
  // Makes the left operand a std::string so that `+` joins text. Two `const char*` values cannot
  // be added, so an expected line needs this once, near its start, and the later `+ kDot` parts
  // then work as they are.
  static std::string d(std::string_view a) { return std::string(a); }
};

// ---- create

TEST_F(Share, CreateWithNoOptionSendsAnEmptyObjectAndPrintsTheLinkAndItsHint) {
  wiki.route("POST", kShares,
             Reply::json(200, R"({"share":{"id":"k7","label":"Dana","scope":"overview","expires_at":"2027-01-26 10:00",
                                  "devices_used":0,"max_devices":1},"url":"https://wiki.test/s/k7"})"));
  CliResult r = share({"create", "acme/board"});
  ASSERT_EQ(r.status, 0) << r;
  // An ASSERT, because the next line indexes the first request and needs it to exist.
  ASSERT_EQ(sent(), std::vector<std::string>{d("POST ") + kShares});
  // An option that was not typed gives no key at all, so the defaults are left to the wiki.
  EXPECT_EQ(wiki.requests()[0].body, "{}");
  EXPECT_EQ(r.out, "https://wiki.test/s/k7\n  Dana" + d(kDot) + "overview only" + kDot +
                       "expires 2027-01-26 10:00 UTC" + kDot + "0/1 browser(s)\n");
  // The hint goes to stderr, which keeps the link as the first line of stdout for a script to
  // read. Its commands are built from the typed reference and the id in the reply.
  EXPECT_EQ(r.err,
            "hint [SHARE_LINK_CREATED]: anyone with this link can read acme/board until 2027-01-26 10:00 UTC, with no "
            "Zorv account\n  -> see who opened it: zorv-wiki share log acme/board k7; revoke it: zorv-wiki share "
            "revoke acme/board k7\n");
}

TEST_F(Share, CreateSendsEveryOptionInItsOrderAndTheFolderWithoutOuterSlashes) {
  // The id is a number here, not text. The revoke command in the hint must still end in a plain
  // `3`.
  wiki.route("POST", kShares, Reply::json(200, R"({"share":{"id":3,"scope":"folder","path":"docs/sub"}})"));
  // Typed in a different order from the expected body, which shows that the key order is fixed by
  // the program and not by the command line. `/docs/sub/` loses its outer slashes but keeps the
  // inner one. The empty note is still sent, as `"label":""`, because typing it counts as giving
  // it.
  CliResult r = share({"create", "acme/board", "--path", "/docs/sub/", "--browsers", "2", "--expires", "1000",
                       "--note", ""});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body,
            R"({"label":"","expires_days":1000,"max_devices":2,"scope":"folder","path":"docs/sub"})");
  // No url anywhere: an empty first line; the fallbacks fill the rest.
  EXPECT_EQ(r.out, "\n  Anyone with the link" + d(kDot) + "folder docs/sub" + kDot + "expires ? UTC" + kDot +
                       "0 browser(s), no limit\n");
  // The folder named here comes with the words "and nothing else on it", and the missing expiry
  // becomes `?` just as it does on stdout.
  EXPECT_NE(r.err.find("can read the docs/sub folder of acme/board (and nothing else on it) until ? UTC"),
            std::string::npos)
      << r;
  EXPECT_NE(r.err.find("zorv-wiki share revoke acme/board 3\n"), std::string::npos) << r;
}

TEST_F(Share, CreatePathOfSlashesOnlyAndAFolderWithoutPathAreHandled) {
  wiki.route("POST", kShares, Reply::json(200, R"({"share":{"id":"x","scope":"folder","expires_at":"E"}})"));
  CliResult r = share({"create", "acme/board", "--path", "///", "--overview=false"});
  // `--overview` is a flag: a value is refused before anything is sent.
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(wiki.requests().empty());
  r = share({"create", "acme/board", "--path", "///"});
  ASSERT_EQ(r.status, 0) << r;
  // Trimming `///` leaves nothing, yet the option was given, so the request still asks for folder
  // scope with an empty path. `at(0)` also shows that the refused run before it left no request
  // behind.
  EXPECT_EQ(wiki.requests().at(0).body, R"({"scope":"folder","path":""})");
  // The reply has a folder scope but no path, and `?` stands in for it.
  EXPECT_NE(r.out.find("folder ?"), std::string::npos) << r;
  EXPECT_NE(r.err.find("anyone with this link can read acme/board until E UTC"), std::string::npos) << r;
}

TEST_F(Share, JsonModeCreateShowsTheWikisOwnCreatedHintOnceAndItsOthers) {
  // The wiki sends a hint with the same code that the program would add itself, plus one with
  // another code. The numeric `url` tests a field of the wrong type.
  wiki.route("POST", kShares, Reply::json(200, R"({"share":{"id":"k7"},"url":5,
      "hints":[{"code":"SHARE_LINK_CREATED","message":"from the wiki"},{"code":"SHARE_NEAR_CAP","message":"9 of 10"}]})"));
  CliResult r = share({"create", "acme/board"}, true);
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env.value("status", ""), "ok");
  EXPECT_EQ(env["data"]["share"]["id"], "k7");
  // Comparing the whole list catches a doubled SHARE_LINK_CREATED as well as a lost
  // SHARE_NEAR_CAP. The next check shows which of the two wordings survived.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"SHARE_LINK_CREATED", "SHARE_NEAR_CAP"}));
  EXPECT_EQ(env["hints"][0].value("message", ""), "from the wiki");
  // Human mode: the wiki's message, the url that is not text gives an empty first line.
  CliResult h = share({"create", "acme/board"});
  EXPECT_EQ(h.out.substr(0, 3), "\n  ") << h;
  EXPECT_NE(h.err.find("hint [SHARE_LINK_CREATED]: from the wiki\n"), std::string::npos) << h;
}

// ---- refusals

TEST_F(Share, BadLinesAreRefusedWithNothingSent) {
  // Any request would get a good answer here, so a line that slipped past the checks would end
  // with status 0 and be recorded, rather than failing for want of a route.
  wiki.fallback(Reply::json(200, "{}"));
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  // Status 2 marks a line the parser refuses; status 1 marks one that parses but has `..` as the
  // id or as a part of the reference. 4294967296 is 2^32, one more than an unsigned 32-bit number
  // can hold, so it must be refused and not wrap to 0.
  const std::vector<Case> cases = {
      {{"create", "acme/board", "--overview", "--path", "x"}, 2, "cannot be used with"},
      {{"create", "acme/board", "--expires", "-1"}, 2, "--expires"},
      {{"create", "acme/board", "--browsers", "4294967296"}, 2, "--browsers"},
      {{"create", "acme/board", "--expires", "ten"}, 2, "--expires"},
      {{"log", "acme/board"}, 2, "<ID>"},
      {{"list"}, 2, "<REFERENCE>"},
      {{"frobnicate", "acme/board"}, 2, "frobnicate"},
      {{"revoke", "acme/board", ".."}, 1, "Nothing was sent"},
      {{"log", "acme/..", "k7"}, 1, "Nothing was sent"},
  };
  for (const Case& c : cases) {
    CliResult r = share(c.words);
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  // One check after the loop covers all the cases, since they share the fixture's wiki. The
  // streamed `sent().front()` is evaluated only if the check fails, and then there is at least one
  // request, so `front()` has an element to return.
  EXPECT_TRUE(wiki.requests().empty()) << sent().front();
  // A bare `share` shows its help.
  CliResult bare = share({});
  // Both streams are joined so that the test does not fix which one carries the help.
  EXPECT_EQ(bare.status, 2) << bare;
  EXPECT_NE((bare.out + bare.err).find("revoke"), std::string::npos) << bare;
}

TEST_F(Share, AWikiRefusalGivesTheMappedHintAndStatusOne) {
  // Unlike the refusals above, this one comes from the wiki, so a request does go out. The user
  // sees both the wiki's code and the HTTP status.
  wiki.route("POST", kShares, Reply::json(400, R"({"code":"SHARE_PAGE_PUBLIC","error":"page is public"})"));
  CliResult r = share({"create", "acme/board", "--expires", "0"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("SHARE_PAGE_PUBLIC"), std::string::npos) << r;
  EXPECT_NE(r.err.find("400"), std::string::npos) << r;
  // Zero is a value that was given, so it is sent as `0` and not dropped like an absent option.
  EXPECT_EQ(wiki.requests().at(0).body, R"({"expires_days":0})");
}

TEST_F(Share, TheReferenceAndIdAreEncodedInThePathAndShownAsTyped) {
  wiki.fallback(Reply::json(200, R"({"share":{}})"));
  CliResult r = share({"revoke", "acme/my board", "a/b"});
  ASSERT_EQ(r.status, 0) << r;
  // The slash between `acme` and the page stays a separator, while the one inside the id becomes
  // `%2F`. Left as it is, it would split the id into two path segments.
  EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /api/pages/acme/my%20board/shares/a%2Fb"});
  EXPECT_EQ(r.out, "{\n  \"share\": {}\n}\n");
  // The id is the typed `a/b`, not its encoded form. The reply's share is empty, so the label
  // falls back to "Anyone with the link".
  EXPECT_EQ(r.err, "hint [SHARE_REVOKED]: revoked share link a/b (Anyone with the link); it stops working at once\n");
}

// ---- list, log, revoke

TEST_F(Share, ListPrintsOneLinePerLinkAndTheUrlOfLiveOnes) {
  // The second link leaves out label, scope, expiry and url, and carries counts that make no
  // sense: -3 views and 2.5 browsers are both printed as 0. A `max_devices` of 0 reads as no
  // limit.
  wiki.route("GET", kShares, Reply::json(200, R"({"shares":[
      {"id":"k7","status":"active","label":"Dana","scope":"folder","path":"docs","devices_used":1,"max_devices":2,
       "view_count":4,"last_viewed_at":"2026-12-01 09:00","expires_at":"2027-01-01 00:00","url":"https://w/s/k7"},
      {"id":"abcdefg","status":"revoked","view_count":-3,"max_devices":0,"devices_used":2.5}]})"));
  CliResult r = share({"list", "acme/board"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), std::vector<std::string>{d("GET ") + kShares});
  // The id is padded to six characters plus a space, so `k7` is followed by five spaces and the
  // url below is indented by seven to match. `abcdefg` is longer than the column: it is printed
  // whole and pushes the rest of its line one place right.
  EXPECT_EQ(r.out, "k7     active    Dana" + d(kDot) + "folder docs" + kDot + "1/2 browser(s)" + kDot +
                       "4 view(s), last 2026-12-01 09:00" + kDot + "expires 2027-01-01 00:00\n" +
                       "       https://w/s/k7\n" + "abcdefg revoked   Anyone with the link" + kDot + "whole page" +
                       kDot + "0 browser(s), no limit" + kDot + "0 view(s), last never" + kDot + "expires ?\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Share, ListWithNoLinksSaysSo) {
  // Two replies for one route, given out in turn: the first run gets an empty array, the second a
  // `shares` that is not an array. Both must read as no links.
  wiki.route("GET", kShares, {Reply::json(200, R"({"shares":[]})"), Reply::json(200, R"({"shares":"none"})")});
  const std::string line =
      "acme/board: no share links (create one: zorv-wiki share create acme/board --note \"<who it's for>\")\n";
  for (int i = 0; i < 2; ++i) {
    CliResult r = share({"list", "acme/board"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, line) << r;
  }
}

TEST_F(Share, LogPrintsAccountsBrowsersAndViews) {
  // The entries mix usual fields with ones the log leaves out: an object, a null and an empty
  // string. There is also an account with no fields and a device that is not an object.
  wiki.route("GET", "/api/pages/acme/board/shares/k7", Reply::json(200, R"({"share":{
      "label":"Dana","status":"active","scope":"overview","devices_used":1,"view_count":2,
      "accounts":[{"user_name":"ann","first_at":"F","last_at":"L"},{}],
      "devices":[{"first_seen_at":"D1","browser":"Firefox","id":7,"meta":{"a":1},"gone":null},"raw"],
      "views":[{"browser":"Safari","at":"2026-12-01 09:00","ip":"","new":true},{"viewed_at":"V","created_at":"C"}]}})"));
  CliResult r = share({"log", "acme/board", "k7"});
  ASSERT_EQ(r.status, 0) << r;
  // A browser or view line starts with its time, without a key, and the other fields follow as
  // `key=value`. When a view has both `viewed_at` and `created_at`, only the first is shown. The
  // device that is plain text is printed as JSON, with its quotes.
  EXPECT_EQ(r.out, "Dana (active)" + d(kDot) + "overview only" + kDot + "1 browser(s), no limit" + kDot +
                       "2 view(s)\n"
                       "signed-in accounts that opened it:\n"
                       "  @ann  first F  last L\n"
                       "  @?  first ?  last ?\n"
                       "browsers:\n"
                       "  D1  browser=Firefox  id=7\n"
                       "  \"raw\"\n"
                       "views (UTC):\n"
                       "  2026-12-01 09:00  browser=Safari  new=true\n"
                       "  V\n");
}

TEST_F(Share, LogOfAnUnopenedLinkSaysNotOpenedYet) {
  wiki.route("GET", "/api/pages/acme/board/shares/k7",
             Reply::json(200, R"({"share":{"accounts":[],"devices":[],"views":[]}})"));
  CliResult r = share({"log", "acme/board", "k7"});
  ASSERT_EQ(r.status, 0) << r;
  // With all three lists empty, their headings disappear and a single line takes their place.
  EXPECT_EQ(r.out, "Anyone with the link (?)" + d(kDot) + "whole page" + kDot + "0 browser(s), no limit" + kDot +
                       "0 view(s)\nnot opened yet\n");
}

TEST_F(Share, JsonModePrintsOneEnvelopePerSubcommandWithTheReplyAsData) {
  wiki.route("GET", kShares, Reply::json(200, R"({"shares":[{"id":"k7"}]})"));
  wiki.route("GET", "/api/pages/acme/board/shares/k7", Reply::json(200, R"({"share":{"id":"k7","views":[]}})"));
  wiki.route("DELETE", "/api/pages/acme/board/shares/k7", Reply::json(200, R"({"share":{"label":"Dana"}})"));
  struct Case {
    std::vector<std::string> words;
    // A JSON pointer into the envelope's `data`, which shows that the reply was passed on with its
    // outer `shares` or `share` key.
    std::string data_pointer;
    std::vector<std::string> codes;
  };
  const std::vector<Case> cases = {
      {{"list", "acme/board"}, "/shares/0/id", {}},
      {{"log", "acme/board", "k7"}, "/share/id", {}},
      {{"revoke", "acme/board", "k7"}, "/share/label", {"SHARE_REVOKED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    CliResult r = share(c.words, true);
    ASSERT_EQ(r.status, 0) << r;
    const Json env = parse_json(r.out);
    EXPECT_EQ(env.value("status", ""), "ok") << r;
    EXPECT_NE(json::at_pointer(env["data"], c.data_pointer), nullptr) << r;
    EXPECT_EQ(hint_codes(env), c.codes) << r;
    // In JSON mode the hints travel inside the envelope, so stderr stays empty even for revoke.
    EXPECT_EQ(r.err, "") << r;
  }
  const Json revoked = parse_json(share({"revoke", "acme/board", "k7"}, true).out);
  // The id comes from the command line and the label from the reply, which holds no id.
  EXPECT_EQ(revoked["hints"][0].value("message", ""), "revoked share link k7 (Dana); it stops working at once");
}

}  // namespace
}  // namespace zw::test
