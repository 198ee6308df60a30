// `search` end to end: the registry road with its paging and hints, the in-page road, and the
// road choice in front of the file search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::Request;
using test::TempHome;
using test::parse_json;
using test::hint_codes;

// Runs `search` against a fake wiki and compares exact request targets, printed text or JSON, and
// hints. Queries are answered in three ways here: by the registry at /api/search, by one page's
// own search address, or by the files index with the registry behind it. A test sets its routes
// before calling run, then reads the wiki's log through targets. Hints are read from the JSON
// envelope or, for plain output, picked out of stderr by their bracketed codes.
std::vector<std::string> codes_in_order(const std::string& err) {
  std::vector<std::string> out;
  // Moves on by one character, not past the closing bracket, so an inner bracket gets its turn: in
  // "[a [CODE]" the first try fails and the second yields CODE.
  for (std::size_t at = err.find('['); at != std::string::npos; at = err.find('[', at + 1)) {
    const std::size_t end = err.find(']', at);
    if (end == std::string::npos) break;
    const std::string code = err.substr(at + 1, end - at - 1);
    // Keeps capitals and underscores only, so [SORT_OPTIONS] is taken and [owner:lab] is not.
    if (!code.empty() && code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) out.push_back(code);
  }
  return out;
}

// The slug carries the row's position: rows(100, 20) gives r100 to r119, so a merged list can be
// checked by its last slug.
Json rows(int from, int n) {
  Json out = Json::array();
  for (int i = from; i < from + n; ++i) out.push_back({{"owner", "lab"}, {"slug", "r" + std::to_string(i)}});
  return out;
}

struct SearchE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  // Takes the whole command line, `search` included, and prints plain text unless json is set.
  CliResult run(const std::vector<std::string>& args, bool json = false) {
    CliRun r(home);
    r.wiki(wiki);
    if (json) r.env("ZORV_WIKI_JSON", "1");
    return r.run(args);
  }
  // Targets stand in the order of arrival, so comparing the list checks the order and the number
  // of requests together.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests()) out.push_back(r.target);
    return out;
  }
};

TEST_F(SearchE2E, PagesPastFiftyRowsAndMergesThem) {
  wiki.route("GET", "/api/search", [](const Request& r) {
    const std::string q = r.query();
    Json body;
    if (q.find("offset=100") != std::string::npos) body = {{"results", rows(100, 20)}, {"count", 20}, {"total", 300}};
    else if (q.find("offset=50") != std::string::npos)
      body = {{"results", rows(50, 50)}, {"next_offset", 100}, {"count", 50}, {"total", 300}};
    else body = {{"results", rows(0, 50)}, {"next_offset", 50}, {"count", 50}, {"total", 300}, {"offset", 0}};
    return Reply::json(200, body.dump());
  });
  CliResult r = run({"search", "resistor", "--owner", "lab", "--tag", "smd,0603", "--limit", "120"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // A limit of 120 is split into pages of at most 50: 50, 50, and then 120 - 100 = 20 for the
  // last.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/search?q=resistor&owner=lab&tag=smd%2C0603&limit=50",
                           "/api/search?q=resistor&owner=lab&tag=smd%2C0603&limit=50&offset=50",
                           "/api/search?q=resistor&owner=lab&tag=smd%2C0603&limit=20&offset=100",
                       }));
  const Json data = parse_json(r.out)["data"];
  EXPECT_EQ(data["requests"], 3);
  EXPECT_EQ(data["count"], 120);
  ASSERT_EQ(data["results"].size(), 120u);
  EXPECT_EQ(data["results"][119]["slug"], "r119");
  // The first page's offset of 0 describes that page alone and must not appear in the merged
  // answer.
  EXPECT_FALSE(data.contains("offset"));
}

TEST_F(SearchE2E, ARepeatedOffsetStopsAndAFailedPageEndsTheCommand) {
  // Each reply names 50 as the next offset. The request for offset 50 is therefore pointed at
  // itself, and the command must stop after two requests though 500 rows were wanted.
  wiki.route("GET", "/api/search", Reply::json(200, Json{{"results", rows(0, 50)}, {"next_offset", 50}}.dump()));
  CliResult repeated = run({"search", "resistor", "--limit", "500"}, true);
  ASSERT_EQ(repeated.status, 0) << repeated;
  EXPECT_EQ(wiki.request_count(), 2u);
  EXPECT_EQ(parse_json(repeated.out)["data"]["requests"], 2);

  wiki.clear_requests();
  // The replies are served in turn: a good first page, then a failure.
  wiki.route("GET", "/api/search",
             {Reply::json(200, Json{{"results", rows(0, 50)}, {"next_offset", 50}}.dump()),
              Reply::json(500, R"({"code":"BOOM","error":"exploded"})")});
  CliResult failed = run({"search", "resistor", "--limit", "120"}, true);
  EXPECT_EQ(failed.status, 1) << failed;
  // Rows already fetched are dropped. A partial list on stdout could be taken for the full answer.
  EXPECT_EQ(failed.out, "");
  const Json envelope = parse_json(failed.err);
  EXPECT_EQ(envelope["status"], "error");
  EXPECT_EQ(envelope["data"]["http_status"], 500);
  EXPECT_EQ(envelope["data"]["response"]["code"], "BOOM");
}

TEST_F(SearchE2E, ABusyQueueIsWaitedOutOnce) {
  // A retry_after of 0 lets the retry happen without a real wait.
  wiki.route("GET", "/api/search",
             {Reply::json(503, R"({"code":"SEARCH_BUSY","data":{"retry_after":0}})"),
              Reply::json(200, R"({"results":[],"count":0})")});
  CliResult r = run({"search", "relay"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.request_count(), 2u);
  EXPECT_NE(r.err.find("search queue is full; retrying once in 0s (SEARCH_BUSY)\n"), std::string::npos) << r;
  EXPECT_EQ(r.out, "search:  (0 of 0)\n  no matches\n");
}

TEST_F(SearchE2E, RefusalsSendNothing) {
  // These fail before any request, with status 1 and the reason on stderr. The row with two blanks
  // shows that white space does not count as a word.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"search"}, "nothing to search for: give words"},
      {{"search", "--in", "board", "x"}, "--in takes an owner-qualified page, <owner>/<slug> (got board)"},
      {{"search", "--in", "lab/board"}, "--in needs the words to find in lab/board's documents"},
      {{"search", "--in", "a/..", "x"}, "refused: '..' cannot stand as a path segment. Nothing was sent."},
      {{"search", "--in-files"}, "--in-files needs words from the file's name or path"},
      {{"search", "--in-files", "--server", "  "}, "--in-files needs words from the file's name or path"},
  };
  for (const auto& [args, text] : cases) {
    CliResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(text), std::string::npos) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  // Flags that cannot be combined end with status 2, where the refusals above end with 1.
  CliResult conflict = run({"search", "--in", "lab/board", "x", "--owner", "lab"});
  EXPECT_EQ(conflict.status, 2) << conflict;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(SearchE2E, FlagTermsAndRoadChoice) {
  wiki.route("GET", "/api/search", Reply::json(200, R"({"results":[],"count":0})"));
  // With the index refused and no stored copy, a query that tries the local road must end at the
  // registry.
  wiki.route("GET", "/api/files-index", Reply::json(503, R"({"code":"OFF"})"));
  // A filter such as --org, --tag or --has sends the file search straight to the registry. So does
  // --sort with an empty value, though no sort parameter is then sent. The flag --in-docs is
  // enough of a query without words.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"--in-docs"}, {"/api/search?q=in%3Adocs"}},
      {{"--in-files", "slide", "--org", "lab"}, {"/api/search?q=slide%20in%3Afiles&org=lab"}},
      {{"--in-files", "slide", "--tag", "t"}, {"/api/search?q=slide%20in%3Afiles&tag=t"}},
      {{"--in-files", "slide", "--has", "3d"}, {"/api/search?q=slide%20in%3Afiles&has=3d"}},
      {{"--in-files", "slide", "--sort", ""}, {"/api/search?q=slide%20in%3Afiles"}},
      {{"--in-files", "slide", "--server"}, {"/api/search?q=slide%20in%3Afiles"}},
      // The local road is tried first; the index is off, so the registry answers.
      {{"--in-files", "--author", "x", "slide"}, {"/api/files-index", "/api/search?q=slide%20in%3Afiles&author=x"}},
  };
  for (const auto& [args, expected] : cases) {
    // Routes stay in place, and only the log is emptied, so each row is compared with its own
    // requests.
    wiki.clear_requests();
    std::vector<std::string> line{"search"};
    line.insert(line.end(), args.begin(), args.end());
    CliResult r = run(line);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(targets(), expected) << r;
  }
}

TEST_F(SearchE2E, ResultTableAndHintOrder) {
  wiki.route("GET", "/api/search", Reply::json(200, R"({
      "query":{"text":"probe","filters":["owner:lab"]},"count":3,"total":9,"has_more":true,"ranked_by":["text"],
      "capped":true,"hints":[{"code":"SEARCH_PAGE_LIMIT","level":"info","message":"only the first 3 are read"}],
      "results":[
        {"owner":"lab","slug":"a","title":"A","type":"hardware","match":{"tier":"listing","installs_and_downloads_30d":4},
         "latest_deprecated":"use lab/b"},
        {"owner":"lab","slug":"b","title":"B","type":"app"},
        {"owner":"lab","slug":"c","title":"C","type":"app"}]})"));
  CliResult r = run({"search", "probe", "--owner", "lab", "--type", "app"});
  ASSERT_EQ(r.status, 0) << r;
  // Pads the name to 34 and the title to 40 characters. resize would also cut longer text, so the
  // rows here must stay short.
  const auto row = [](std::string name, std::string title) {
    name.resize(34, ' ');
    title.resize(40, ' ');
    return "  " + name + " " + title + " ";
  };
  EXPECT_EQ(r.out, "search: probe  filters: [owner:lab]  (3 of 9, more; ranked by text)\n" + row("lab/a", "A") +
                       "[hardware]  4 installs+downloads/30d\n" + row("lab/b", "B") + "[app]\n" + row("lab/c", "C") +
                       "[app]\n");
  // The wiki's own SEARCH_PAGE_LIMIT hint is expected between the command's hints, not before or
  // after them.
  EXPECT_EQ(codes_in_order(r.err),
            (std::vector<std::string>{"TRUNCATED_LIST", "SEARCH_PAGE_LIMIT", "DEPRECATED_IN_RESULTS", "SORT_OPTIONS"}))
      << r;
  EXPECT_NE(r.err.find("only the first 3 are read"), std::string::npos) << r;
  EXPECT_NE(r.err.find("zorv-wiki discover list --type app --owner lab --limit 500"), std::string::npos) << r;
  // The suggested limit is the total of 9, which would bring the six rows not shown.
  EXPECT_NE(r.err.find("zorv-wiki search probe --limit 9 --json"), std::string::npos) << r;

  // Giving --sort, even empty, removes the SORT_OPTIONS hint and adds nothing to the request.
  CliResult sorted = run({"search", "probe", "--sort", ""}, true);
  ASSERT_EQ(sorted.status, 0) << sorted;
  EXPECT_EQ(wiki.requests().back().target, "/api/search?q=probe");
  EXPECT_EQ(hint_codes(parse_json(sorted.out)), (std::vector<std::string>{"TRUNCATED_LIST", "SEARCH_PAGE_LIMIT", "DEPRECATED_IN_RESULTS"}))
      << sorted;
}

TEST_F(SearchE2E, AuthorMeIsResolvedAndQuotedInTheListLine) {
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"we ird"}})"));
  wiki.route("GET", "/api/search", Reply::json(200, R"({"capped":true,"results":[]})"));
  // Built by hand because the fixture's run sets no token, and the name behind @ME can only be
  // looked up when signed in.
  CliRun r(home);
  r.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
  CliResult res = r.run({"search", "x", "--author", "@ME"});
  ASSERT_EQ(res.status, 0) << res;
  EXPECT_EQ(wiki.requests().back().target, "/api/search?q=x&author=we%20ird");
  // The name has a space, so it is quoted in the command to copy, while the request above carries
  // it as %20.
  EXPECT_NE(res.err.find("zorv-wiki discover list --author 'we ird' --limit 500"), std::string::npos) << res;

  wiki.route("GET", "/auth/me", Reply::json(401, R"({"code":"UNAUTHORIZED"})"));
  CliResult anonymous = run({"search", "x", "--author", "me"});
  EXPECT_EQ(anonymous.status, 1) << anonymous;
  EXPECT_NE(anonymous.err.find("--author me needs you signed in"), std::string::npos) << anonymous;
}

TEST_F(SearchE2E, InPageSearch) {
  wiki.route("GET", "/api/pages/lab/board/search", Reply::json(200, R"({"page":"lab/board","count":1,
      "scope":["lab/board"],"results":[{"path":"docs/cal.md","heading":"Calibrate","url":"u"}]})"));
  // The limit of 0 is passed on as given, and --family becomes family=1.
  CliResult r = run({"search", "--in", "lab/board", "calibration", "--family", "--per-file", "2", "--limit", "0"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/pages/lab/board/search?q=calibration&family=1&per_file=2&limit=0"});
  EXPECT_EQ(r.out, "lab/board: 1 section\n  docs/cal.md   Calibrate\n      u\n") << r;

  wiki.route("GET", "/api/pages/lab/board/search", Reply::json(404, R"({"code":"NOT_FOUND"})"));
  CliResult missing = run({"search", "--in", "lab/board", "x"}, true);
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(parse_json(missing.err)["data"]["http_status"], 404);
}

}  // namespace
}  // namespace zw
