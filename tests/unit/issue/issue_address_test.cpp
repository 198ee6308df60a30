// Issue addresses: the forms that parse, the refusals that send nothing, and the page lookup of
// the global id (run in-process: refusals and failed replies are printed ends with their status).
#include "commands/issue/issue_address.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/in_process.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

using issue::parse_issue_address;

// Each address comes out as a page and a number, or as nothing. The number stays text, so "007"
// keeps its zeros, and a page may be a single segment, as in "widget#4". The split is at the last
// "#": "a#b#3" is page "a#b", number "3". In a URL, what follows the number, such as "#reply-5" or
// "?tab=1", is dropped.
TEST(IssueAddress, Forms) {
  using P = std::optional<std::pair<std::string, std::string>>;
  const struct {
    const char* address;
    P parsed;
  } cases[] = {
      {"acme/widget#12", P{{"acme/widget", "12"}}},
      {"  acme/widget#007 ", P{{"acme/widget", "007"}}},
      {"a#b#3", P{{"a#b", "3"}}},
      {"pg_x1#4", P{{"pg_x1", "4"}}},
      {"widget#4", P{{"widget", "4"}}},
      {"acme/widget/issues/12", P{{"acme/widget", "12"}}},
      {"/acme/widget/issues/12", P{{"acme/widget", "12"}}},
      {"acme/widget/issues/12/", P{{"acme/widget", "12"}}},
      {"https://zorv.wiki/acme/widget/issues/12#reply-5", P{{"acme/widget", "12"}}},
      {"http://localhost:3000/acme/widget/issues/9?tab=1", P{{"acme/widget", "9"}}},
      {"zorv.wiki/acme/widget/issues/12", P{{"acme/widget", "12"}}},
      {"https://zorv.wiki/acme/widget/pulls/12#3", std::nullopt},
      {"HTTPS://zorv.wiki/acme/widget/issues/12", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12", std::nullopt},
      {"acme/widget", std::nullopt},
      {"acme/widget#", std::nullopt},
      {"#12", std::nullopt},
      {"acme/widget#12a", std::nullopt},
      {"acme/widget#\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_issue_address(c.address), c.parsed) << c.address;
}

// The id is returned as text whatever its JSON type: 981 becomes "981", and a null becomes the
// word "null". A "discussion" member wins over the top-level "id", and once it is present there is
// no falling back: with the array [1] the result is empty although "id" is there.
TEST(IssueAddress, IdOfALookupReply) {
  const struct {
    const char* reply;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"discussion":{"id":981}})", "981"},
      {R"({"id":"d-7"})", "d-7"},
      {R"({"discussion":{"id":"x"},"id":"top"})", "x"},
      {R"({"discussion":{"id":null}})", "null"},
      {R"({"discussion":[1],"id":"top"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
  };
  // The parse result is dereferenced unchecked, so each reply in the table has to be valid JSON.
  for (const auto& c : cases) EXPECT_EQ(issue::issue_id_of(*json::parse(c.reply)), c.id) << c.reply;
}

// What one resolve() call leaves behind. The envelope keeps its default value when the error
// output does not parse as JSON.
struct Lookup {
  InProcessResult child;
  Json envelope;
};

// Resolves against a wiki with the given lookup routes. `out` holds the id or the error, then the
// paths the wiki received; a printed end leaves it empty and gives its status and envelope.
Lookup resolve(const TempHome& home, std::string id, std::optional<std::string> number,
               std::vector<std::pair<std::string, Reply>> routes) {
  Lookup out;
  // Declared outside the lambda because the lambda's own result is just a status; the text is
  // filled by reference and joined to the output after the run.
  std::string text;
  out.child = run_in_process(true, [&]() -> Result<int> {
    FakeWiki wiki;
    for (auto& [path, reply] : routes) wiki.route("GET", path, reply);
    auto client = build_test_client(config_for(wiki.base_url()), sources_in_home(MapEnv{}, home));
    auto got = issue::resolve_issue_address(*client, id, number);
    // An error that already has a printed status is passed on, so the run ends with that status
    // and the text stays empty. Other errors are turned into an "error: ..." line below, and the
    // run still ends with 0.
    if (!got && got.error().printed_status()) return std::move(got).error();
    text = (got ? *got : "error: " + got.error().text()) + "\n";
    // The requests are copied here because the wiki is local to the lambda and gone once it
    // returns.
    for (const Request& r : wiki.requests()) text += r.target + "\n";
    return 0;
  });
  // Appended only now, since assigning the run's result to `child` would have overwritten it.
  out.child.out += text;
  if (auto e = json::parse(out.child.err)) out.envelope = *e;
  return out;
}

// The routes are keyed with a plain "#", while the expected request targets carry it as %23. The
// client has to escape it: a bare "#" in a URL starts the fragment, which is not sent, so the page
// name would be cut short.
TEST(IssueAddress, LookupSendsThePageAndNumber) {
  TempHome home;
  const std::vector<std::pair<std::string, Reply>> routes = {
      {"/api/pages/acme/widget/issues/12", Reply::json(200, R"({"discussion":{"id":981}})")},
      {"/api/pages/a#b/issues/3", Reply::json(200, R"({"id":"d-3"})")},
      {"/api/pages/acme/widget#12/issues/4", Reply::json(200, R"({"id":"typed"})")},
      {"/api/pages/acme/widget/issues/5", Reply::json(200, R"({})")},
  };
  // In `out` the first line is the id or the error, and the request path follows. The same address
  // "acme/widget#12" appears twice: alone it splits into page and number, with "4" beside it the
  // whole text is the page.
  const struct {
    std::string id;
    std::optional<std::string> number;
    std::string out;
  } cases[] = {
      {"acme/widget#12", std::nullopt, "981\n/api/pages/acme/widget/issues/12\n"},
      {"a#b#3", std::nullopt, "d-3\n/api/pages/a%23b/issues/3\n"},
      // With a separate number the address is the page, as typed.
      {"acme/widget#12", "4", "typed\n/api/pages/acme/widget%2312/issues/4\n"},
      {"acme/widget", "12", "981\n/api/pages/acme/widget/issues/12\n"},
      {"acme/widget#5", std::nullopt,
       "error: could not resolve acme/widget#5: the page issue lookup returned no id\n"
       "/api/pages/acme/widget/issues/5\n"},
  };
  for (const auto& c : cases) {
    Lookup l = resolve(home, c.id, c.number, routes);
    // This holds for the reply without an id too: that error has no printed status, so resolve()
    // writes it as text and returns 0.
    EXPECT_EQ(l.child.status, 0) << c.id << l.child.err;
    EXPECT_EQ(l.child.out, c.out) << c.id;
  }
}

// No routes are registered here, because these addresses must be turned down before a lookup. Each
// refusal is one error hint with a code and a command to try next; a bare number gets its own
// code, and its suggested command fills in the trimmed number.
TEST(IssueAddress, RefusalsSendNothing) {
  TempHome home;
  const struct {
    std::string id;
    std::string code;
    std::string cmd;
  } cases[] = {
      {" 12 ", "BARE_ISSUE_NUMBER", "zorv-wiki issue view <owner>/<slug>#12"},
      // Quoted for the shell: unquoted, "#12" would start a comment.
      {"", "UNRECOGNIZED_ISSUE_REF", "zorv-wiki issue list ''"},
      {"acme/widget#12a", "UNRECOGNIZED_ISSUE_REF", "zorv-wiki issue list 'acme/widget#12a'"},
      {"#12", "UNRECOGNIZED_ISSUE_REF", "zorv-wiki issue list '#12'"},
      {"https://zorv.wiki/acme/widget/pulls/12#3", "UNRECOGNIZED_ISSUE_REF",
       "zorv-wiki issue list 'https://zorv.wiki/acme/widget/pulls/12#3'"},
  };
  for (const auto& c : cases) {
    Lookup l = resolve(home, c.id, std::nullopt, {});
    EXPECT_EQ(l.child.status, 1) << c.id << l.child.err;
    EXPECT_EQ(l.child.out, "") << c.id;  // nothing sent, the caller never ran on
    // Comparing the whole object as text also fails on an extra key. "given" is the address as
    // typed, so " 12 " keeps its blanks here although the suggested command shows 12.
    EXPECT_EQ(json::compact(l.envelope["data"]), json::compact(Json{{"given", c.id}})) << c.id;
    // An ASSERT, so that the test stops before element 0 is taken from a list that may be empty.
    ASSERT_EQ(l.envelope["hints"].size(), 1u) << l.child.err;
    const Json& h = l.envelope["hints"][0];
    EXPECT_EQ(h["code"], c.code) << c.id;
    EXPECT_EQ(h["level"], "error");
    EXPECT_EQ(h["cmd"], c.cmd);
  }
  Lookup bare = resolve(home, "12", std::nullopt, {});
  EXPECT_EQ(bare.envelope["hints"][0]["message"],
            "'12' is a bare number, and issue numbers are per-page ordinals: the global-id route would answer 200 "
            "with a DIFFERENT page's thread whenever that id exists, so the CLI refuses to guess");
  EXPECT_EQ(bare.envelope["hints"][0]["action"],
            "say which page the issue is on (<owner>/<slug>#<number>), or paste the issue URL");
  // A page with no number is refused like other unreadable text, and the action line points to
  // issue list for the whole page.
  Lookup odd = resolve(home, "acme/widget", std::nullopt, {});
  EXPECT_EQ(odd.envelope["hints"][0]["message"], "'acme/widget' is not a recognizable issue reference");
  EXPECT_EQ(odd.envelope["hints"][0]["action"],
            "use <owner>/<slug>#<number> or <owner>/<slug>/issues/<number>, or paste the issue URL; for a page's "
            "whole list, use issue list");
}

// Unlike a refusal, this lookup does reach the wiki. The output is still empty because resolve()
// returns on the printed status before it copies the request paths, so an empty output here does
// not mean that nothing was sent.
TEST(IssueAddress, AFailedLookupEndsWithTheErrorEnvelope) {
  TempHome home;
  Lookup l = resolve(home, "acme/widget#99", std::nullopt,
                     {{"/api/pages/acme/widget/issues/99", Reply::json(404, R"({"error":"no such issue"})")}});
  EXPECT_EQ(l.child.status, 1) << l.child.err;
  EXPECT_EQ(l.child.out, "");
  EXPECT_EQ(l.envelope["data"]["http_status"], 404) << l.child.err;
}

}  // namespace
}  // namespace zw::test
