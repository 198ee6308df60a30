// `page share`, `shares`, `visibility` (one page and batch), `sensitive`, `star`, `stars`,
// `stargazers`, `shared-with-me` and `trending` as the real binary against the fake wiki.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Each test scripts replies on a fake wiki, runs one command line through `page()`, then checks
// the exit status, the printed text and the requests the wiki recorded. GoogleTest builds a new
// fixture for each test, so the request record starts empty there but grows across the runs inside
// one test; counts and `back()` depend on that. Routing the same method and path again changes the
// reply for the runs that follow. In JSON mode the tests read the envelope from stdout when the
// status is 0 and from stderr when it is 1. `bodies` and `hint` turn the recorded requests and the
// envelope into values that are easy to compare.
class PageAccess : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Initialised from `home`, so it must stay declared after it: members are built in declaration
  // order.
  std::filesystem::path work = home.path() / "work";

  // The directory has to exist before a run, because `page()` makes it the working directory and
  // the batch tests write their list files into it.
  void SetUp() override { std::filesystem::create_directories(work); }

  // `words` is taken by value because "page" is put in front of it. `input` is optional so that a
  // run given no standard input differs from one given empty input.
  CliResult page(std::vector<std::string> words, bool json = false, std::optional<std::string> input = {}) const {
    words.insert(words.begin(), "page");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    // JSON output is switched on through the environment, so a test passes the same words in both
    // output modes.
    if (json) run.env("ZORV_WIKI_JSON", "1");
    if (input) run.stdin_bytes(*input);
    return run.run(words);
  }
  // Returns the bodies sent to one method and path, oldest first, parsed and printed again so that
  // spacing does not count. The results are text, so a caller's comparison covers key order too. A
  // request without a body gives "" and never reaches the parser.
  std::vector<std::string> bodies(std::string_view method, std::string_view path) const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests_to(method, path)) out.push_back(r.body.empty() ? "" : json::compact(parse_json(r.body)));
    return out;
  }
  // The result points into `envelope`, so the envelope must outlive it: keep a named Json when the
  // pointer is stored. Calling it on a temporary works only when the value is read within the same
  // expression. Null means no hint has that code, or there is no `hints` list at all.
  static const Json* hint(const Json& envelope, std::string_view code) {
    if (const Json* hs = json::find(envelope, "hints"))
      for (const Json& h : *hs)
        if (h.value("code", "") == code) return &h;
    return nullptr;
  }
};

using Strings = std::vector<std::string>;

// ---- page share

TEST_F(PageAccess, ShareLooksUpTheLiveRoleOnlyForALiveMatchingGrant) {
  // The command is run without --role. Only the first lookup has a grant for bob that is live and
  // names a role, matched without regard to case, so only there does the body carry
  // "role":"write". An expired grant, a grant with no role and a failed lookup all leave the key
  // out.
  const struct {
    std::string lookup;  // reply of the grant listing; "" answers 500
    std::string body;
  } cases[] = {
      {R"({"grants":[{"user_name":"BOB","role":"write","expired":false}]})", R"({"user":"bob","role":"write"})"},
      {R"({"grants":[{"user_name":"bob","role":"write","expired":true}]})", R"({"user":"bob"})"},
      {R"({"grants":[{"user_name":"bob"}]})", R"({"user":"bob"})"},
      {"", R"({"user":"bob"})"},
  };
  for (const auto& c : cases) {
    // A fresh wiki for each case, so the check for exactly one POST starts from zero. This is also
    // why `page()` is not used here: it is tied to the fixture's wiki.
    FakeWiki w;
    w.route("GET", "/api/pages/acme/board/grants",
            c.lookup.empty() ? Reply::json(500, "{}") : Reply::json(200, c.lookup));
    w.route("POST", "/api/pages/acme/board/grants", Reply::json(200, R"({"granted":true})"));
    CliRun run(home);
    run.wiki(w).env("ZORV_WIKI_TOKEN", "t").env("ZORV_WIKI_JSON", "1").cwd(work);
    CliResult r = run.run({"page", "share", "acme/board", "--user", "@bob"});
    // Status 0 is required in the 500 case as well: a failed lookup must not stop the share.
    ASSERT_EQ(r.status, 0) << r;
    const auto posts = w.requests_to("POST", "/api/pages/acme/board/grants");
    ASSERT_EQ(posts.size(), 1u) << r;
    EXPECT_EQ(json::compact(parse_json(posts[0].body)), c.body) << c.lookup;
  }
}

TEST_F(PageAccess, ShareHintsNameTheRoleEndAndOwner) {
  // `granted` false with `changed` true describes a grant that existed and was altered, which
  // gives GRANT_ROLE_CHANGED rather than GRANT_EXISTS.
  wiki.route("POST", "/api/pages/board/grants",
             Reply::json(200, R"({"granted":false,"changed":true,"grant":{"role":"write","expires_at":"2026-05-01T00:00:00Z"}})"));
  CliResult r = page({"share", "board", "--user", "bob", "--role", "write", "--expires", "30"}, true);
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  // The codes are compared as a list, so the order of the hints is checked along with their
  // presence.
  EXPECT_EQ(hint_codes(env), (Strings{"GRANT_ENDS", "GRANT_ROLE_CHANGED", "WRITE_GRANT"})) << r;
  // The message shows only the date part: 2026-05-01T00:00:00Z becomes 2026-05-01.
  EXPECT_EQ(hint(env, "GRANT_ENDS")->value("message", ""),
            "@bob's access to board lasts until 2026-05-01; --no-expiry clears the end date");
  // The page reference has no slash, so the whole of it, "board", is what follows --owner.
  EXPECT_EQ(hint(env, "WRITE_GRANT")->value("cmd", ""),
            "zorv-wiki pkg publish --owner board   # run by @bob, from the package directory");
  EXPECT_EQ(bodies("POST", "/api/pages/board/grants"), Strings{R"({"user":"bob","role":"write","expires_in_days":30})"});

  // Without `changed`, the same `granted` false means nothing was altered. GRANT_ENDS still
  // appears for an empty `expires_at`, and a read role brings no WRITE_GRANT.
  wiki.route("POST", "/api/pages/board/grants", Reply::json(200, R"({"granted":false,"grant":{"expires_at":""}})"));
  r = page({"share", "board", "--user", "bob", "--role", "read"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(hint_codes(parse_json(r.out)), (Strings{"GRANT_ENDS", "GRANT_EXISTS"})) << r;
  EXPECT_EQ(hint(parse_json(r.out), "GRANT_EXISTS")->value("message", ""), "@bob already had read access; nothing changed");
}

TEST_F(PageAccess, ShareRemovalStripsEveryAtAndGivesNoGrantHints) {
  wiki.route("DELETE", "/api/pages/acme/board/grants/bob", Reply::json(200, R"({"removed":true,"changed":true})"));
  // Both at signs must go, since the name becomes the last segment of the DELETE path: "@@bob" has
  // to reach grants/bob.
  CliResult r = page({"share", "acme/board", "--user", "@@bob", "--remove"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests_to("DELETE", "/api/pages/acme/board/grants/bob").size(), 1u);
  // The reply says `changed` is true, yet the list must be empty: the hints about a grant's role
  // and end belong to granting, not to removal.
  EXPECT_EQ(hint_codes(parse_json(r.out)), Strings{}) << r;

  // As a path segment ".." would point at the parent of the grants, so the name is refused before
  // a request is made. The count of 1 below is the DELETE from the first run.
  r = page({"share", "acme/board", "--user", "..", "--remove"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(wiki.requests().size(), 1u) << r;
}

TEST_F(PageAccess, ShareExpiryValues) {
  wiki.route("POST", "/api/pages/a/b/grants", Reply::json(200, R"({"granted":true})"));
  wiki.route("GET", "/api/pages/a/b/grants", Reply::json(200, R"({"grants":[]})"));
  // Spaces around the value, a capital D and a plus sign are accepted: " 30D " sends 30 and "+7"
  // sends 7.
  for (const auto& [value, days] : std::vector<std::pair<std::string, int>>{{"30", 30}, {" 30D ", 30}, {"+7", 7}}) {
    CliResult r = page({"share", "a/b", "--user", "bob", "--role", "read", "--expires", value}, true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(bodies("POST", "/api/pages/a/b/grants").back(),
              fmt::format(R"({{"user":"bob","role":"read","expires_in_days":{}}})", days));
  }
  // Taken after the accepted runs, so that the refused ones can be shown to add nothing.
  const std::size_t sent = wiki.requests().size();
  // 0 and 366 sit just outside the range of 1 to 365. The value is joined to the option with an
  // equals sign, so "-5" cannot be read as an option of its own and the empty value still arrives.
  for (const std::string value : {"0", "366", "-5", "30 d", "d", ""}) {
    CliResult r = page({"share", "a/b", "--user", "bob", "--expires=" + value});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("--expires " + value + ": give a number of days from 1 to 365, like 30d. Nothing was sent."),
              std::string::npos)
        << r;
  }
  // The refused runs give no --role, the case in which the current grant is looked up first. An
  // unchanged total therefore shows that the value is checked before that lookup as well as before
  // the POST.
  EXPECT_EQ(wiki.requests().size(), sent);
  // Clearing the end date sends an explicit null, while the run below, with neither option, leaves
  // the key out. The two bodies must stay different, or a plain share could not be told from a
  // request to clear the date.
  ASSERT_EQ(page({"share", "a/b", "--user", "bob", "--role", "read", "--no-expiry"}).status, 0);
  EXPECT_EQ(bodies("POST", "/api/pages/a/b/grants").back(), R"({"user":"bob","role":"read","expires_in_days":null})");
  ASSERT_EQ(page({"share", "a/b", "--user", "bob", "--role", "read"}).status, 0);
  EXPECT_EQ(bodies("POST", "/api/pages/a/b/grants").back(), R"({"user":"bob","role":"read"})");
}

TEST_F(PageAccess, ShareFoldersReportEachAndFailWhenAnyIsRefused) {
  // One route serves all three folders and picks its reply from the body. The search includes the
  // quotes, so it matches the exact string "bad" and not a longer word that contains it.
  wiki.route("POST", "/api/pages/a/b/grants", [](const Request& r) {
    if (r.body.find("\"bad\"") != std::string::npos) return Reply::json(403, R"({"error":"no such folder"})");
    return Reply::json(200, R"({"granted":true,"grant":{"url":"https://w/s/1"},"grants":[],"path_grants":[1]})");
  });
  CliResult r = page({"share", "a/b", "--user", "bob", "--path", "/docs/", "--path", "bad", "--path", "src"}, true);
  // One refused folder out of three is enough for status 1, and the JSON envelope then goes to
  // stderr with stdout left empty.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  const Json env = parse_json(r.err);
  // A reference into `env`, which therefore has to stay alive for the checks below.
  const Json& data = env["data"];
  ASSERT_EQ(data["results"].size(), 3u) << r;
  // Rows keep the order of the --path options, so the refused folder is at index 1. It carries the
  // HTTP status and the server's reply unchanged.
  EXPECT_EQ(data["results"][1], parse_json(R"({"path":"bad","ok":false,"http_status":403,"response":{"error":"no such folder"}})"));
  EXPECT_EQ(data["path_grants"], parse_json("[1]"));
  EXPECT_NE(hint(env, "FOLDER_GRANT"), nullptr) << r;
  // Slashes at the ends are trimmed, so "/docs/" is sent as "docs". The third body shows that a
  // refusal does not stop the remaining folders.
  EXPECT_EQ(bodies("POST", "/api/pages/a/b/grants"),
            (Strings{R"({"user":"bob","path":"docs"})", R"({"user":"bob","path":"bad"})", R"({"user":"bob","path":"src"})"}));

  r = page({"share", "a/b", "--user", "bob", "--path", "docs", "--path", "bad"});
  EXPECT_EQ(r.status, 1) << r;
  // In text mode the rows stay on stdout even though the status is 1. Neither the request nor the
  // reply names a role here, and the line says read.
  EXPECT_EQ(r.out, "granted @bob read access to docs\n  send them: https://w/s/1\nFAILED bad: no such folder\n") << r;

  // With every folder refused, no reply brings a grant list. Both lists must then read as null,
  // not as empty arrays that would claim the page has no grants, and no FOLDER_GRANT hint may
  // appear.
  wiki.route("POST", "/api/pages/a/b/grants", Reply::json(403, R"({"error":"nope"})"));
  r = page({"share", "a/b", "--user", "bob", "--path", "x", "--path", "y"}, true);
  EXPECT_EQ(r.status, 1) << r;
  const Json all = parse_json(r.err);
  EXPECT_TRUE(all["data"]["grants"].is_null()) << r;
  EXPECT_TRUE(all["data"]["path_grants"].is_null()) << r;
  EXPECT_EQ(hint(all, "FOLDER_GRANT"), nullptr) << r;
}

TEST_F(PageAccess, ARefusedFolderSaysItsErrorOnce) {
  const std::string error = "folder grants need a private page";
  wiki.route("POST", "/api/pages/a/b/grants",
             Reply::json(403, R"({"code":"FOLDER_GRANT_PRIVATE_ONLY","error":")" + error + R"("})"));
  CliResult r = page({"share", "a/b", "--user", "bob", "--path", "docs"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "FAILED docs: " + error + "\n") << r;
  // The row on stdout already carries the server's sentence, so stderr is searched separately and
  // may hold it once only.
  std::size_t said = 0;
  // Each search starts one character after the last match; starting at the match itself would find
  // it again for ever.
  for (std::size_t at = r.err.find(error); at != std::string::npos; at = r.err.find(error, at + 1)) ++said;
  EXPECT_EQ(said, 1u) << r;
  // The reply's own code is FOLDER_GRANT_PRIVATE_ONLY, so FORBIDDEN is the binary's word for the
  // 403 and not an echo of the body.
  EXPECT_NE(r.err.find("FORBIDDEN"), std::string::npos) << r;
}

TEST_F(PageAccess, ShareFolderRemovalEncodesTheFolder) {
  wiki.route("DELETE", "/api/pages/a/b/grants/bob", Reply::json(200, "{}"));
  CliResult r = page({"share", "a/b", "--user", "bob", "--path", "docs/sub/", "--remove"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  // The trailing slash is dropped and the inner one is encoded, so "docs/sub/" becomes docs%2Fsub.
  // The route above is set without a query and still answers: it is matched on the path alone.
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/a/b/grants/bob?path=docs%2Fsub");
  EXPECT_EQ(r.out, "removed @bob's grant on docs/sub\n") << r;
}

// ---- page shares

TEST_F(PageAccess, SharesTables) {
  const std::string header = "USER                     ROLE   EXPIRES            GRANTED BY           SINCE\n";
  const std::string folder_header =
      "USER                     FOLDER                       EXPIRES            GRANTED BY           SINCE\n";
  // A table with no rows is left out together with its header, so the first reply prints nothing
  // and the second only the folder table. Missing fields have fallbacks: no role prints as read,
  // no expiry as never, and an absent granter or date as blanks. A blank line separates the two
  // tables when both are printed.
  const struct {
    std::string reply;
    std::string out;
    Strings codes;
  } cases[] = {
      {R"({"grants":[],"page_visibility":"private"})", "", {"NO_GRANTS"}},
      {R"({"path_grants":[{"user_name":"ann","path":"docs","granted_by":"me","created_at":"2026-01-02T00:00:00Z"}]})",
       folder_header + "@ann                     docs                         never              me                   2026-01-02\n",
       {"NO_PAGE_GRANTS", "FOLDER_GRANTS"}},
      {R"({"grants":[{"user_name":"ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ","expired":true,"expires_at":"2025-12-31T23:59:59Z"},)"
       R"({"user_name":"bo","role":"write"}],"path_grants":[{"user_name":"c","path":"p"}],"page_visibility":"public"})",
       header + "@ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ read   expired 2025-12-31                      \n" +
           "@bo                      write  never                                   \n\n" + folder_header +
           "@c                       p                            never                                   \n",
       {"GRANTS", "FOLDER_GRANTS"}},
  };
  for (const auto& c : cases) {
    wiki.route("GET", "/api/pages/a/b/grants", Reply::json(200, c.reply));
    CliResult r = page({"shares", "a/b"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << r;
    CliResult j = page({"shares", "a/b"}, true);
    EXPECT_EQ(hint_codes(parse_json(j.out)), c.codes) << j;
    // The data must equal the server's reply as it came; the fallbacks used for the tables must
    // not leak into it.
    EXPECT_EQ(parse_json(j.out)["data"], parse_json(c.reply));
  }
  // The reply has neither a page visibility nor a role. The message then says "?" for the first,
  // and the grant counts towards the total of 1 but not towards those with write.
  wiki.route("GET", "/api/pages/a/b/grants", Reply::json(200, R"({"grants":[{"user_name":"x"}]})"));
  const Json env = parse_json(page({"shares", "a/b"}, true).out);
  EXPECT_EQ(hint(env, "GRANTS")->value("message", ""),
            "1 grant(s) on this ? page, 0 with write (read: files, releases, install; write: also push and publish; "
            "never managers)");
}

// ---- page visibility (one page)

TEST_F(PageAccess, VisibilityBodies) {
  wiki.route("POST", "/api/pages/a/b/visibility", Reply::json(200, R"({"ok":true})"));
  // The two presets differ on one axis only: open sends null for the source, licensed sends
  // "private".
  const std::string open_body = R"({"visibility":"public","source_visibility":null,"release_visibility":"public","pkg_visibility":"public"})";
  const std::string licensed_body = R"({"visibility":"public","source_visibility":"private","release_visibility":"public","pkg_visibility":"public"})";
  // A preset sends all four axes, while single options send just the keys they concern. The
  // warning is expected only for options whose value differs from what was sent:
  // --private-releases stands for null, so licensed sending "public" overrides it, while
  // --hide-source agrees with licensed and conflicts with open.
  const struct {
    Strings args;
    std::string body;
    std::string overrode;  // the warning's message when the preset replaced something asked for
  } cases[] = {
      {{"--preset", "public"}, open_body, ""},
      {{"--preset", "open"}, open_body, ""},
      {{"private", "--preset", "licensed"}, licensed_body,
       R"(--preset licensed decides all four axes, so it overrode the page value private (sent visibility "public"))"},
      {{"private", "--hide-source", "--preset", "open"}, open_body,
       R"(--preset open decides all four axes, so it overrode the page value private (sent visibility "public"), )"
       R"(--hide-source (sent source_visibility null))"},
      {{"--private-releases", "--pkg", "private", "--preset", "licensed"}, licensed_body,
       R"(--preset licensed decides all four axes, so it overrode --private-releases (sent release_visibility )"
       R"("public"), --pkg private (sent pkg_visibility "public"))"},
      // Options that ask for what the preset sends anyway are no override.
      {{"public", "--hide-source", "--public-releases", "--pkg", "public", "--preset", "licensed"}, licensed_body, ""},
      {{"--preset", "preview"}, R"({"visibility":"private","source_visibility":"private","release_visibility":"private","pkg_visibility":"private"})", ""},
      {{"--private-releases"}, R"({"release_visibility":null})", ""},
      {{"public", "--public-releases", "--hide-source", "--pkg", "private"}, R"({"visibility":"public","release_visibility":"public","source_visibility":"private","pkg_visibility":"private"})", ""},
  };
  for (const auto& c : cases) {
    Strings words{"visibility", "a/b"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    CliResult r = page(words, true);
    ASSERT_EQ(r.status, 0) << r;
    // Key order matters on the wire: compare the raw text.
    EXPECT_EQ(json::compact(parse_json(wiki.requests().back().body)), json::compact(parse_json(c.body)));
    // Parsing would hide the spacing, so this looks at the raw body. The 12 characters after the
    // opening brace are, for the presets, exactly "visibility" with its quotes. Finding them at
    // position 1 shows that this key comes first, with no space before it.
    EXPECT_EQ(wiki.requests().back().body.find(c.body.substr(1, 12)), 1u) << wiki.requests().back().body;
    const Json env = parse_json(r.out);
    // The hint is tied to the word "preview" itself, so it must be absent in every other case.
    EXPECT_EQ(hint(env, "PRESET_PREVIEW_IS_PRIVATE") != nullptr, std::find(c.args.begin(), c.args.end(), "preview") != c.args.end()) << r;
    const Json* overrode = hint(env, "PRESET_OVERRODE");
    EXPECT_EQ(overrode != nullptr, !c.overrode.empty()) << r;
    // The check above only records a failure and goes on, so a missing hint would otherwise be
    // dereferenced here.
    if (overrode != nullptr) {
      EXPECT_EQ(overrode->value("level", ""), "warn");
      EXPECT_EQ(overrode->value("message", ""), c.overrode);
    }
  }
}

TEST_F(PageAccess, VisibilityRefusalsSendNothing) {
  // Values are case-sensitive: "Public" is refused as a page value, as a --pkg value and as a
  // preset. Opposite options are refused even when a preset would have decided that axis anyway.
  const struct {
    Strings args;
    std::string message;
  } cases[] = {
      {{"Public"}, "visibility must be 'public' or 'private'"},
      {{"--pkg", "Public"}, "--pkg must be 'public' or 'private'"},
      {{"--public-releases", "--private-releases", "--preset", "licensed"}, "pass only one of --public-releases / --private-releases"},
      {{"--hide-source", "--show-source"}, "pass only one of --hide-source / --show-source"},
      {{"--preset", "Public"}, "unknown preset 'Public'. Use open (alias: public) | licensed | private (alias: preview)."},
  };
  for (const auto& c : cases) {
    Strings words{"visibility", "a/b"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    CliResult r = page(words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  }
  // The cases share one wiki, so this single check after the loop covers all of them.
  EXPECT_TRUE(wiki.requests().empty());
}

// With neither a value nor an option the command only reads: one GET of the log, and no change is
// posted.
TEST_F(PageAccess, VisibilityAloneReadsTheLog) {
  wiki.route("GET", "/api/pages/a/b/visibility-log", Reply::json(200, R"({"log":[]})"));
  CliResult r = page({"visibility", "a/b"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"log":[]})"));
}

// ---- page visibility --batch

std::string refs_text(std::size_t n, std::size_t from = 0) {
  // One reference to a line, numbered from `from`: refs_text(50, 200) gives o/p200 to o/p249.
  // Separate ranges let a test join several lists without accidental duplicates.
  std::string out;
  for (std::size_t i = from; i < from + n; ++i) out += fmt::format("o/p{}\n", i);
  return out;
}

// Every ref updated, one row each.
Reply all_ok(const Request& r) {
  // The parse result is dereferenced without a check, so this handler expects a request with a
  // valid JSON body.
  Json body = *json::parse(r.body);
  Json rows = Json::array();
  for (const Json& ref : body["refs"]) rows.push_back(Json{{"ref", ref}, {"ok", true}});
  return Reply::json(200, json::compact(Json{{"updated", rows.size()}, {"results", rows}}));
}

TEST_F(PageAccess, BatchSendsChunksOfAHundredInOrder) {
  wiki.route("POST", "/api/pages/batch/visibility", all_ok);
  // 200 from standard input, 50 from the file with comments, blanks, CRLF and a duplicate.
  std::string file = "# list\r\n\r\n" + refs_text(50, 200) + "O/P3\r\n";
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the binary opens it. Binary mode keeps the line endings exactly as written.
    std::ofstream(work / "refs.txt", std::ios::binary) << file;
  }
  // The file name is relative and resolves because the run starts in `work`.
  CliResult r = page({"visibility", "--batch", "-", "--batch-file", "refs.txt", "public"}, true, refs_text(200));
  ASSERT_EQ(r.status, 0) << r;
  const auto posts = wiki.requests_to("POST", "/api/pages/batch/visibility");
  ASSERT_EQ(posts.size(), 3u);
  std::vector<std::size_t> sizes;
  std::vector<std::string> sent;
  for (const Request& p : posts) {
    Json b = parse_json(p.body);
    sizes.push_back(b["refs"].size());
    EXPECT_EQ(b["visibility"], "public");
    for (const Json& x : b["refs"]) sent.push_back(x.get<std::string>());
  }
  // O/P3 repeats o/p3 from standard input in another case and must be dropped: 200 + 50 = 250
  // references, cut into 100, 100 and 50. With the duplicate kept, the last call would hold 51.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
  // First and last show the order of the sources: standard input, then the file.
  EXPECT_EQ(sent.front(), "o/p0");
  EXPECT_EQ(sent.back(), "o/p249");
  const Json env = parse_json(r.out);
  EXPECT_EQ(hint(env, "BATCH_CHUNKED")->value("message", ""),
            "250 refs sent as 3 calls of up to 100 (the server's per-call cap); one merged result below");
  EXPECT_EQ(env["data"]["requested"], 250);
  EXPECT_EQ(env["data"]["updated"], 250);
  EXPECT_EQ(env["data"]["failed"], 0);

  // Exactly 100 references still fit in one call, so the total rises from 3 to 4 and there is no
  // hint about chunks.
  r = page({"visibility", "--batch", "-", "private"}, true, refs_text(100));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests_to("POST", "/api/pages/batch/visibility").size(), 4u);
  EXPECT_EQ(hint(parse_json(r.out), "BATCH_CHUNKED"), nullptr);
}

TEST_F(PageAccess, BatchFailedRows) {
  std::string rows;
  // The comma goes before each row except the first; the comma ahead of the first one is already
  // in the reply text below.
  for (int i = 0; i < 30; ++i) rows += fmt::format(R"({}{{"ref":"o/s{}","ok":false,"code":"APPROVAL_REQUIRED"}})", i ? "," : "", i);
  wiki.route("POST", "/api/pages/batch/visibility",
             Reply::json(200, R"({"updated":1,"results":[{"ref":"o/ok","ok":true},)" + rows + "]}"));
  // One reference is sent but the reply has 31 rows. The message says 30 of 31, so its counts come
  // from the rows returned and not from the request.
  CliResult r = page({"visibility", "--batch", "o/a", "public"}, true);
  // A batch that updated at least one page ends with status 0 and a hint; the next reply, with
  // none updated, ends with 1.
  ASSERT_EQ(r.status, 0) << r;
  const Json partial_env = parse_json(r.out);
  const Json* partial = hint(partial_env, "BATCH_PARTIAL");
  ASSERT_NE(partial, nullptr) << r;
  const std::string message = partial->value("message", "");
  EXPECT_TRUE(message.starts_with("30 of 31 ref(s) did not update: o/s0: sensitive page;")) << message;
  // The message names the first 25 failures, o/s0 to o/s24, and counts the other 30 - 25 = 5.
  EXPECT_TRUE(message.ends_with("o/s24: sensitive page; a pending approval request was filed, a manager approves from "
                                "the page's Visibility panel in a browser (+5 more in results)"))
      << message;
  EXPECT_TRUE(partial->value("action", "").starts_with("sensitive-flagged refs were NOT changed")) << r;

  wiki.route("POST", "/api/pages/batch/visibility",
             Reply::json(200, R"({"updated":0,"results":[{"ref":"o/a","ok":false,"error":"not found"}]})"));
  r = page({"visibility", "--batch", "o/a", "public"}, true);
  EXPECT_EQ(r.status, 1) << r;
  const Json failed_env = parse_json(r.err);
  const Json* failed = hint(failed_env, "BATCH_FAILED");
  ASSERT_NE(failed, nullptr) << r;
  EXPECT_EQ(failed->value("message", ""), "none of the 1 ref(s) updated: o/a: not found");

  // A server count above its rows never gives a negative or wrapped `failed`.
  wiki.route("POST", "/api/pages/batch/visibility", Reply::json(200, R"({"updated":7,"results":[{"ref":"o/a","ok":true}]})"));
  r = page({"visibility", "--batch", "o/a", "public"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["failed"], 0) << r;
}

// The fourth call failing by status or by a dropped line: 300 pages changed, and the run says so
// with the failing call's refs and those never sent. The first call failing is the plain error,
// even when earlier calls' rows would have been empty.
TEST_F(PageAccess, BatchAbortsOnALaterFailedCall) {
  // The rows are empty on purpose: the 300 expected below can then only come from adding up the
  // `updated` counts of three replies.
  const Reply ok = Reply::json(200, R"({"updated":100,"results":[]})");
  for (const Reply& failing : {Reply::json(500, R"({"error":"boom"})"), Reply::hang_up()}) {
    // The count of 4 calls is checked in each round, so the first round's requests have to go.
    wiki.clear_requests();
    // A list of replies is used up in order, one for each call. 450 references need five calls, so
    // the fourth fails and the fifth must never be made.
    wiki.route("POST", "/api/pages/batch/visibility", {ok, ok, ok, failing});
    CliResult r = page({"visibility", "--batch", "-", "public"}, true, refs_text(450));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(wiki.requests_to("POST", "/api/pages/batch/visibility").size(), 4u);
    const Json env = parse_json(r.err);
    const Json* partial = hint(env, "BATCH_ABORTED");
    ASSERT_NE(partial, nullptr) << r;
    EXPECT_EQ(partial->value("level", ""), "warn");
    // rfind with position 0 tests for a prefix. The rest of the message is left open.
    EXPECT_EQ(partial->value("message", "").rfind(
                  "300 of 450 ref(s) went through before call 4 of 5 (100 ref(s), under refs) failed; they stay on "
                  "the wiki (under updated); 50 not tried: ",
                  0),
              0u)
        << r;
    EXPECT_EQ(env["data"]["updated"], 300);
    // 100 references of the failed call plus 50 never sent; `refs` and `not_tried` below keep the
    // two groups apart.
    EXPECT_EQ(env["data"]["failed"], 150);
    EXPECT_EQ(env["data"]["refs"].size(), 100u);
    EXPECT_EQ(env["data"]["not_tried"].size(), 50u);
    // A dropped connection has no HTTP status, so the envelope describes it with an error text
    // instead.
    if (failing.hang_up_)
      EXPECT_TRUE(env["data"]["error"].is_string()) << r;
    else
      EXPECT_EQ(env["data"]["http_status"], 500);
  }
  wiki.route("POST", "/api/pages/batch/visibility", Reply::hang_up());
  CliResult first = page({"visibility", "--batch", "-", "public"}, true, refs_text(250));
  EXPECT_EQ(first.status, 1) << first;
  EXPECT_EQ(hint(parse_json(first.err), "BATCH_ABORTED"), nullptr) << first;
}

// A folder grant whose request fails on the line after others went through: their rows are kept.
TEST_F(PageAccess, ShareFoldersKeepTheirRowsWhenALaterRequestFails) {
  // Unlike a refusal, which lets the remaining folders go on, a dropped connection ends the run:
  // "docs" is granted, "src" fails and "lib" is never sent.
  wiki.route("POST", "/api/pages/a/b/grants",
             {Reply::json(200, R"({"granted":true,"grant":{"url":"https://w/s/1"}})"), Reply::hang_up()});
  CliResult r = page({"share", "a/b", "--user", "bob", "--path", "docs", "--path", "src", "--path", "lib"}, true);
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  ASSERT_EQ(env["data"]["results"].size(), 1u) << r;
  EXPECT_EQ(env["data"]["results"][0]["path"], "docs");
  EXPECT_EQ(env["data"]["path"], "src");
  EXPECT_EQ(env["data"]["not_tried"], Json::array({"lib"}));
  const Json* partial = hint(env, "SHARE_PARTIAL");
  ASSERT_NE(partial, nullptr) << r;
  // The suggested command repeats the failed folder and the untried one but leaves out "docs",
  // which already went through.
  EXPECT_EQ(partial->value("cmd", ""), "zorv-wiki page share a/b --user bob --path src --path lib");
}

TEST_F(PageAccess, BatchListsSkipOneLeadingByteOrderMark) {
  wiki.route("POST", "/api/pages/batch/visibility", all_ok);
  // The UTF-8 encoding of the byte order mark. Left in place, it would become part of the first
  // reference.
  const std::string bom = "\xEF\xBB\xBF";
  {
    std::ofstream(work / "refs.txt", std::ios::binary) << bom << "acme/a\r\nacme/b\r\n";
    std::ofstream(work / "twice.txt", std::ios::binary) << bom << bom << "acme/a\n";
  }
  // The mark is skipped once for each source, not once for each run: in the third case both
  // standard input and the file begin with one. The first two cases also cover CRLF line ends and
  // commas as separators.
  const struct {
    Strings args;
    std::optional<std::string> input;
    std::string refs;
  } cases[] = {
      {{"--batch-file", "refs.txt"}, std::nullopt, R"(["acme/a","acme/b"])"},
      {{"--batch", "-"}, bom + "acme/c,acme/d\n", R"(["acme/c","acme/d"])"},
      {{"--batch", "-", "--batch-file", "refs.txt"}, bom + "acme/c\n", R"(["acme/c","acme/a","acme/b"])"},
      // Only one mark is skipped: a second one stays part of the reference.
      {{"--batch-file", "twice.txt"}, std::nullopt, "[\"" + bom + "acme/a\"]"},
  };
  for (const auto& c : cases) {
    Strings words{"visibility"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    words.push_back("public");
    CliResult r = page(words, false, c.input);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(json::compact(parse_json(wiki.requests().back().body)["refs"]), c.refs) << r;
  }
}

TEST_F(PageAccess, BatchPositionals) {
  wiki.route("POST", "/api/pages/batch/visibility", all_ok);
  // With --batch, a single positional is the value, not a page.
  CliResult r = page({"visibility", "--batch", "o/a", "public"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(wiki.requests().back().body), parse_json(R"({"refs":["o/a"],"visibility":"public"})"));
  // A positional page joins the batch unless it is already there, compared without regard to case.
  // Here O/X is, so its place and spelling in the batch are kept.
  r = page({"visibility", "o/x", "private", "--batch", "o/a,O/X"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(wiki.requests().back().body), parse_json(R"({"refs":["o/a","O/X"],"visibility":"private"})"));
  // This time the page is not in the batch, so it is added in front.
  r = page({"visibility", "o/x", "private", "--batch", "o/a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(wiki.requests().back().body), parse_json(R"({"refs":["o/x","o/a"],"visibility":"private"})"));
  const std::size_t sent = wiki.requests().size();

  // A lone positional that looks like owner/page is answered with a request for the value, while
  // "Public" is reported as a wrong value. A list of only spaces and commas counts as empty.
  const struct {
    Strings args;
    std::string message;
  } refusals[] = {
      {{"a/b", "--batch", "o/a"}, "batch mode needs the value: zorv-wiki page visibility --batch <refs> public|private"},
      {{"Public", "--batch", "o/a"}, "batch visibility must be 'public' or 'private' (got 'Public')"},
      {{"public", "--batch", "o/a", "--hide-source"}, "batch mode sets the page axis only (public|private)"},
      {{"public", "--batch", " , "}, "no refs to update: pass --batch owner/a,owner/b (or - for stdin) and/or --batch-file <path>"},
  };
  for (const auto& c : refusals) {
    Strings words{"visibility"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    r = page(words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  }
  // Compared with the count taken before the loop: none of the refusals reached the wiki.
  EXPECT_EQ(wiki.requests().size(), sent);
}

// ---- page sensitive

TEST_F(PageAccess, Sensitive) {
  wiki.route("POST", "/api/pages/a/b/sensitive", Reply::json(200, R"({"sensitive":true})"));
  CliResult r = page({"sensitive", "a/b", "--set", "--reason", "r"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // Compared with the raw body, so key order and the absence of spaces are part of the check.
  EXPECT_EQ(wiki.requests().back().body, R"({"sensitive":true,"reason":"r"})");
  EXPECT_EQ(hint_codes(parse_json(r.out)), Strings{"SENSITIVE_SET"});

  // A 403 with this code means the change now waits for approval. The run ends with status 0, but
  // the envelope says "unavailable" and `applied` is false, so a script must not take status 0 as
  // proof that the flag was cleared.
  wiki.route("POST", "/api/pages/a/b/sensitive", Reply::json(403, R"({"code":"APPROVAL_REQUIRED"})"));
  r = page({"sensitive", "a/b", "--clear"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests().back().body, R"({"sensitive":false})");
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "unavailable") << r;
  EXPECT_EQ(env["data"], parse_json(R"({"requested":"clear","applied":false,"response":{"code":"APPROVAL_REQUIRED"}})"));

  // Both parts are needed for that treatment: the same code under 409, or a 403 with another code,
  // is a plain error with status 1.
  for (const auto& reply : {Reply::json(409, R"({"code":"APPROVAL_REQUIRED"})"), Reply::json(403, R"({"code":"FORBIDDEN"})")}) {
    wiki.route("POST", "/api/pages/a/b/sensitive", reply);
    r = page({"sensitive", "a/b", "--clear"}, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  const std::size_t sent = wiki.requests().size();
  r = page({"sensitive", "a/b"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("say which way: --set [--reason "), std::string::npos) << r;
  // A reason belongs to --set only. This combination ends with status 2, unlike the missing choice
  // above, which ends with 1.
  EXPECT_EQ(page({"sensitive", "a/b", "--clear", "--reason", "x"}).status, 2);
  EXPECT_EQ(wiki.requests().size(), sent);
}

// ---- stars and listings

TEST_F(PageAccess, StarBodies) {
  wiki.route("POST", "/api/pages/a/b/star", Reply::json(200, R"({"starred":true})"));
  wiki.route("DELETE", "/api/pages/a/b/star", Reply::json(200, R"({"starred":false})"));
  wiki.route("GET", "/api/me/stars", Reply::json(200, R"({"pages":[]})"));
  ASSERT_EQ(page({"star", "a/b"}).status, 0);
  // Starring sends an empty JSON object, while removing the star sends no body at all.
  EXPECT_EQ(wiki.requests().back().body, "{}");
  ASSERT_EQ(page({"star", "a/b", "--remove"}).status, 0);
  EXPECT_EQ(wiki.requests().back().body, "");
  CliResult r = page({"stars"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"pages":[]})"));
}

TEST_F(PageAccess, StargazerLines) {
  // The timestamps test the cut to a ten-character date. "2024" is shorter and is printed as it
  // is. In the last one the two-byte é takes bytes 10 and 11, so a cut after ten bytes would split
  // it; the text is kept whole instead. A missing display name drops the brackets.
  wiki.route("GET", "/api/pages/a/b/stargazers",
             Reply::json(200, R"({"count":3,"owner":"a","slug":"b","stargazers":[)"
                              R"({"handle":"ann","display_name":"Ann","starred_at":"2024-05-01T10:00:00Z"},)"
                              R"({"handle":"bo","starred_at":"2024"},)"
                              R"({"handle":"cy","starred_at":"2024-05-0é1"}]})"));
  CliResult r = page({"stargazers", "a/b"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "3 star(s) on a/b\n  ann (Ann)  starred 2024-05-01\n  bo  starred 2024\n  cy  starred 2024-05-0é1\n")
      << r;
}

TEST_F(PageAccess, SharedWithMeTexts) {
  // Missing lists count as empty, so "{}" gives the message for nothing shared. Sections without
  // entries are left out, and the blank line stands between sections, not before the first: the
  // last case starts straight with its heading. A link without a scope is shown as a whole page,
  // and one without an address still prints its indented line.
  const struct {
    std::string reply;
    std::string out;
    Strings codes;
  } cases[] = {
      {"{}",
       "Nothing shared with you yet. Pages and folders someone shares with your account, and share links you open "
       "while signed in to the wiki, show up here.\n",
       {}},
      {R"({"pages":[{"owner":"o","slug":"w","role":"write","shared_by":"x","expires_at":"2026-02-03T00:00:00Z"},)"
       R"({"owner":"o","slug":"r","role":"read","shared_by":"y","expires_at":""}],)"
       R"("folders":[{"owner":"o","slug":"f","path":"docs","shared_by":"z"}],)"
       R"("links":[{"owner":"o","slug":"l","scope":"folder","path":"src","shared_by":"q","url":"https://u"},)"
       R"({"owner":"o","slug":"m","shared_by":"q"}]})",
       "Shared with you\n"
       "  o/w                                      write  shared by x, until 2026-02-03\n"
       "  o/r                                      read   shared by y\n"
       "\nFolders\n"
       "  o/f  docs                                shared by z\n"
       "\nOpened through a link\n"
       "  o/l                                      folder src, link by q\n"
       "    https://u\n"
       "  o/m                                      whole page, link by q\n"
       "    \n",
       {"SHARED_WRITE", "SHARED_READ", "SHARE_LINK_BROWSER_ONLY"}},
      {R"({"links":[{"owner":"o","slug":"l","scope":"overview","shared_by":"q","url":"u"}]})",
       "Opened through a link\n  o/l                                      overview only, link by q\n    u\n",
       {"SHARE_LINK_BROWSER_ONLY"}},
  };
  for (const auto& c : cases) {
    wiki.route("GET", "/api/me/shared", Reply::json(200, c.reply));
    CliResult r = page({"shared-with-me"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << r;
    // Uses the shorter command name, so both spellings are run against the same reply.
    CliResult j = page({"shared"}, true);
    EXPECT_EQ(hint_codes(parse_json(j.out)), c.codes) << j;
    // Only the second case has three codes. Its read hint names the page shared for reading, o/r,
    // while its write hint needs only the owner, o.
    if (c.codes.size() == 3) {
      EXPECT_EQ(hint(parse_json(j.out), "SHARED_READ")->value("cmd", ""), "zorv-wiki pkg install o/r");
      EXPECT_EQ(hint(parse_json(j.out), "SHARED_WRITE")->value("cmd", ""),
                "zorv-wiki pkg publish --owner o   # from the package directory");
    }
  }
}

TEST_F(PageAccess, Trending) {
  wiki.route("GET", "/api/trending", Reply::json(200, R"({"pages":[]})"));
  ASSERT_EQ(page({"trending", "--limit", "5", "--type", "component"}).status, 0);
  // The type is translated on the way: "component" on the command line is sent as "hardware".
  EXPECT_EQ(wiki.requests().back().target, "/api/trending?limit=5&type=hardware");
  // Without options the target has no query string, not even a bare question mark.
  ASSERT_EQ(page({"trending"}).status, 0);
  EXPECT_EQ(wiki.requests().back().target, "/api/trending");

  // A 404 with no `code` is taken to mean that the server lacks this endpoint, so the run ends
  // with status 0 and "unavailable".
  wiki.route("GET", "/api/trending", Reply::json(404, R"({"error":"not found"})"));
  CliResult r = page({"trending"}, true);
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], parse_json(R"({"endpoint":"/api/trending"})"));
  EXPECT_EQ(hint_codes(env), Strings{"ENDPOINT_NOT_YET_AVAILABLE"});

  // The same status with a `code` is an answer from the endpoint itself, so it stays an error with
  // status 1 and nothing on stdout.
  wiki.route("GET", "/api/trending", Reply::json(404, R"({"code":"NOT_FOUND"})"));
  r = page({"trending"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
}

}  // namespace
}  // namespace zw::test
