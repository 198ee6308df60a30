// `repo rm` end to end: the path clean-up and the refusals made before anything is sent, the
// one-file delete with its folder fallback, the bulk road, and the result lines.
#include <gtest/gtest.h>

#include "repo_fixture.h"

namespace zw::test {
namespace {

// A 404 whose hint says the route itself is absent. Set on the bulk delete, it separates a wiki
// without that route from a wiki that has it but lacks the path, which answers "File not found:
// ..." instead.
constexpr const char* kMissingRoute = R"({"error": "Not found", "hint": "No such API endpoint: POST /files/delete"})";

// GoogleTest builds a new fixture object for each test, so routes and recorded requests do not
// leak between tests. Within one test they pile up, which is why the tests clear requests before
// counting or indexing them.
struct Rm : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(std::vector<std::string> args) const {
    CliRun r(home);
    r.wiki(wiki);
    return r.run(args);
  }
  // --json goes ahead of the command words, and paths go last, unchanged. A case can therefore
  // pass options as if they were paths: {"docs/page.json", "-m", "tidy"} ends as `rm acme/widget
  // docs/page.json -m tidy`.
  static std::vector<std::string> rm_args(std::vector<std::string> paths, bool json = true) {
    std::vector<std::string> args;
    if (json) args.push_back("--json");
    args.insert(args.end(), {"repo", "rm", "acme/widget"});
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
  }
};

TEST_F(Rm, PathsAreCleanedBeforeTheOneFileDelete) {
  wiki.route("DELETE", "/api/pages/acme/widget/files/docs/a.png",
             Reply::json(200, R"({"removed": ["docs/a.png"], "hint": "from the wiki", "commit": "0123456789abcdef"})"));
  // Outer spaces, a leading slash and repeated "./" all fall away, so the four spellings reach one
  // route and print one name.
  for (const char* given : {"./docs/a.png", " /docs/a.png ", "docs/a.png", "././/docs/a.png"}) {
    SCOPED_TRACE(given);
    wiki.clear_requests();
    auto r = run(rm_args({given}, false));
    ASSERT_EQ(r.status, 0) << r;
    // The text line shows the first eight characters of the commit, 0123456789abcdef becoming
    // 01234567, and says "path" for a count of one.
    EXPECT_EQ(r.out, "removed 1 path from acme/widget in commit 01234567\n  - docs/a.png\n");
    EXPECT_NE(r.err.find("[REMOVED_STAYS_IN_HISTORY]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("from the wiki"), std::string::npos) << r.err;
    ASSERT_EQ(wiki.requests().size(), 1u);
    // The one-file delete names its path in the address alone and sends no body; the bulk road
    // carries its paths in the body.
    EXPECT_EQ(wiki.requests()[0].body, "");
  }
  // The reply is the data, without the wiki's hint (its last member took the freed place).
  auto j = run(rm_args({"docs/a.png"}));
  Json env = parse_json(j.out);
  EXPECT_EQ(env["data"], Json::parse(R"({"removed": ["docs/a.png"], "commit": "0123456789abcdef"})"));
  // Checked by position: with keys sorted by name "commit" would lead, so this also pins that the
  // reply keeps its own order.
  EXPECT_EQ(env["data"].begin().key(), "removed");
  EXPECT_EQ(env["hints"].back()["cmd"], "zorv-wiki repo purge acme/widget <file>...");
}

TEST_F(Rm, RefusalsSendNothing) {
  std::vector<std::string> many;
  // One more than the limit of 2000. The bulk test sends exactly 2000, so together they hold both
  // sides of the limit.
  for (int i = 0; i < 2001; ++i) many.push_back("f" + std::to_string(i));
  struct Case {
    std::vector<std::string> paths;
    const char* code;
    Json data;
  };
  // One bad path refuses the whole call even beside good ones, and the first bad one is reported:
  // "docs/../x", not "a/../b". Checks run on the cleaned path, so "./page.json/" counts as
  // page.json. Only the page.json at the top is protected; the bulk test deletes docs/page.json.
  const std::vector<Case> cases{
      {{"./"}, "PATHS_REQUIRED", {{"ref", "acme/widget"}}},
      {{"/", " ./ "}, "PATHS_REQUIRED", {{"ref", "acme/widget"}}},
      {{"ok", "docs/../x", "a/../b"}, "BAD_FILE_PATH", {{"ref", "acme/widget"}, {"path", "docs/../x"}}},
      {{"page.json"}, "PAGE_JSON_PROTECTED", {{"ref", "acme/widget"}}},
      {{"docs/x", "./page.json/"}, "PAGE_JSON_PROTECTED", {{"ref", "acme/widget"}}},
      {many, "TOO_MANY_PATHS", {{"ref", "acme/widget"}, {"given", 2001}, {"max", 2000}}},
  };
  for (const auto& c : cases) {
    // The inner parentheses build a std::string first. Without them this would add two character
    // pointers, which does not compile.
    SCOPED_TRACE(c.code + (" " + c.paths.front()));
    auto r = run(rm_args(c.paths));
    EXPECT_EQ(r.status, 1) << r;
    Json env = parse_json(r.err);
    ASSERT_TRUE(env.is_object()) << r;
    EXPECT_EQ(env["data"], c.data);
    EXPECT_EQ(env["hints"][0]["code"], c.code);
    EXPECT_EQ(env["hints"][0]["message"].get<std::string>().find("Nothing was sent"), std::string::npos);
  }
  // The requests are not cleared inside the loop, so this zero covers every case above.
  EXPECT_EQ(wiki.request_count(), 0u);

  auto bad = run(rm_args({"docs/../x"}));
  Json env = parse_json(bad.err);
  EXPECT_EQ(env["hints"][0]["message"], "'docs/../x' climbs out of the repo");
  auto none = run(rm_args({"./"}));
  EXPECT_EQ(parse_json(none.err)["hints"][0]["cmd"], "zorv-wiki repo rm acme/widget <path> [<path>...]");
}

TEST_F(Rm, BulkRoadForFoldersSeveralPathsAndMessages) {
  // Echoing the paths back as removed lets each case succeed, whatever it sends, so the checks can
  // rest on the request.
  wiki.route("POST", "/api/pages/acme/widget/files/delete", [](const Request& r) {
    Json body = Json::parse(r.body);
    return Reply::json(200, Json{{"removed", body["paths"]}, {"missing", Json::array()}, {"commit", "c0ffee"}}.dump());
  });
  struct Case {
    std::vector<std::string> args;
    Json body;
  };
  std::vector<std::string> two_thousand;
  for (int i = 0; i < 2000; ++i) two_thousand.push_back("f" + std::to_string(i));
  // What takes the bulk road: a trailing slash, which is kept in the body; more than one path; or
  // a message, even with a single path. "docs/..x" passes because its last segment only begins
  // with two dots and is not "..".
  const std::vector<Case> cases{
      {{"boards/"}, Json::parse(R"({"paths": ["boards/"]})")},
      {{"a", "docs/..x"}, Json::parse(R"({"paths": ["a", "docs/..x"]})")},
      {{"docs/page.json", "-m", "tidy"}, Json::parse(R"({"paths": ["docs/page.json"], "message": "tidy"})")},
      {two_thousand, Json{{"paths", two_thousand}}},
  };
  for (const auto& c : cases) {
    wiki.clear_requests();
    auto r = run(rm_args(c.args));
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(wiki.requests().size(), 1u);
    // Both sides are parsed, so spacing does not matter, but an unexpected member does: without -m
    // the body must hold no "message".
    EXPECT_EQ(Json::parse(wiki.requests()[0].body), c.body);
    EXPECT_EQ(wiki.requests()[0].method, "POST");
  }

  // Setting the route again replaces the echoing handler for the run below.
  wiki.route("POST", "/api/pages/acme/widget/files/delete", Reply::json(404, kMissingRoute));
  auto r = run(rm_args({"a", "b"}));
  EXPECT_EQ(r.status, 1) << r;
  Json env = parse_json(r.err);
  EXPECT_EQ(env["data"], Json::parse(R"({"ref": "acme/widget", "paths": ["a", "b"]})"));
  EXPECT_EQ(env["hints"][0]["code"], "BULK_DELETE_UNAVAILABLE");
  // With several paths there is no single delete to fall back to, so the hint offers the one-path
  // form, which does not need the bulk route.
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki repo rm acme/widget <path>");
}

TEST_F(Rm, OneFileDeleteEncodesSegmentsAndFallsBackForFolders) {
  // The route is given in plain form, while the recorded target is the encoded one. Slashes stay
  // as separators; the space becomes %20 and "#" becomes %23, since a bare "#" would start a
  // fragment and cut the path short.
  wiki.route("DELETE", "/api/pages/acme/widget/files/docs/a b/#1.txt", Reply::json(200, R"({"removed": ["docs/a b/#1.txt"]})"));
  auto r = run(rm_args({"docs/a b/#1.txt"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/acme/widget/files/docs/a%20b/%231.txt");

  // A folder named without its slash: "File not found" sends it down the bulk road, canonical.
  wiki.route("DELETE", "/api/pages/acme/widget/files/boards", Reply::json(404, R"({"error": "File not found: boards"})"));
  wiki.route("POST", "/api/pages/acme/widget/files/delete",
             Reply::json(200, R"({"removed": ["boards/r1.kicad", "boards/r2.kicad"], "commit": "abc"})"));
  // Cleared so that index 0 is the refused DELETE and index 1 the POST that follows it.
  wiki.clear_requests();
  auto f = run(rm_args({"boards"}, false));
  ASSERT_EQ(f.status, 0) << f;
  EXPECT_EQ(f.out, "removed 2 paths from acme/widget in commit abc\n  - boards/r1.kicad\n  - boards/r2.kicad\n");
  ASSERT_EQ(wiki.requests().size(), 2u);
  EXPECT_EQ(Json::parse(wiki.requests()[1].body), Json::parse(R"({"paths": ["boards"]})"));

  // Without the bulk route, the first 404 is what the user sees.
  wiki.route("POST", "/api/pages/acme/widget/files/delete", Reply::json(404, kMissingRoute));
  // The DELETE still answers 404 and now the POST does too. The error must carry the DELETE's
  // body, which names the path, and not the one about the missing endpoint.
  auto m = run(rm_args({"boards"}));
  EXPECT_EQ(m.status, 1) << m;
  Json env = parse_json(m.err);
  EXPECT_EQ(env["data"]["http_status"], 404);
  EXPECT_EQ(env["data"]["response"]["error"], "File not found: boards");

  // Any other failure is the one-file reply itself.
  wiki.route("DELETE", "/api/pages/acme/widget/files/x", Reply::json(403, R"({"error": "nope"})"));
  wiki.clear_requests();
  auto other = run(rm_args({"x"}));
  EXPECT_EQ(other.status, 1) << other;
  EXPECT_EQ(parse_json(other.err)["data"]["http_status"], 403);
  // A single request shows that a 403 does not start the bulk road; only the "File not found"
  // reply did above.
  EXPECT_EQ(wiki.requests().size(), 1u);
}

TEST_F(Rm, ResultLines) {
  // Eleven names are one more than the hint prints: stdout lists m0 to m10, while the hint counts
  // 11 but stops at m9.
  Json missing = Json::array();
  for (int i = 0; i < 11; ++i) missing.push_back("m" + std::to_string(i));
  // Removing nothing still exits 0, and a reply without "commit" leaves the end of the result line
  // empty.
  wiki.route("POST", "/api/pages/acme/widget/files/delete",
             Reply::json(200, Json{{"removed", Json::array()}, {"missing", missing}}.dump()));
  auto r = run(rm_args({"a", "b"}, false));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "removed 0 paths from acme/widget in commit \n"
                   "not there (skipped): m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10\n");
  EXPECT_NE(r.err.find("[PATHS_MISSING]: 11 paths were not at the latest commit and skipped: m0, m1, m2, m3, m4, m5, "
                       "m6, m7, m8, m9\n  $ zorv-wiki repo ls acme/widget\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[REMOVED_STAYS_IN_HISTORY]"), std::string::npos) << r.err;

  // Members of the wrong type are passed over, not printed: the 7 is neither listed nor counted,
  // hence "1 path", and the number 12 is shown as no commit at all.
  wiki.route("POST", "/api/pages/acme/widget/files/delete",
             Reply::json(200, R"({"removed": ["a", 7], "missing": ["b"], "commit": 12})"));
  auto one = run(rm_args({"a", "b"}, false));
  EXPECT_EQ(one.out, "removed 1 path from acme/widget in commit \n  - a\nnot there (skipped): b\n");
  EXPECT_NE(one.err.find("1 path was not at the latest commit and skipped: b"), std::string::npos) << one.err;
}

}  // namespace
}  // namespace zw::test
