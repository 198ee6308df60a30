// `discover` end to end: the search, the server queries, the triggers and the page listing.
#include <gtest/gtest.h>

#include <map>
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

// Indexes the envelope's hints by their code, so a test can ask for one by name. An envelope with
// no hints gives an empty map, and when two hints share a code the later one replaces the earlier.
std::map<std::string, Json> hints_by_code(const Json& envelope) {
  std::map<std::string, Json> out;
  if (envelope.contains("hints"))
    for (const Json& h : envelope["hints"]) out[h["code"]] = h;
  return out;
}

// Builds n listing rows with slugs p<from> to p<from+n-1>, all owned by lab; page_rows(390, 50)
// gives p390 to p439. A slug follows from its number alone, so two calls with overlapping ranges
// produce the same pages, which is how the cursor walk test makes duplicates.
Json page_rows(int from, int n) {
  Json out = Json::array();
  for (int i = from; i < from + n; ++i) out.push_back({{"owner", "lab"}, {"slug", "p" + std::to_string(i)}});
  return out;
}

// GoogleTest builds a new fixture for each test, so the home, the wiki's routes and the token
// start afresh. Within one test they persist over several runs: a route stays until it is
// replaced, and requests pile up until clear_requests().
struct DiscoverE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  std::optional<std::string> token;
  // Puts "discover" before the arguments and asks for JSON through the environment, not with a
  // flag, so the arguments stay exactly what the test wrote. Pass json = false to check the plain
  // text. The token is read at each call, so it must be set before the run that needs it.
  CliResult run(const std::vector<std::string>& args, bool json = true) {
    CliRun r(home);
    r.wiki(wiki);
    if (json) r.env("ZORV_WIKI_JSON", "1");
    if (token) r.env("ZORV_WIKI_TOKEN", *token);
    std::vector<std::string> line{"discover"};
    line.insert(line.end(), args.begin(), args.end());
    return r.run(line);
  }
  // Gives path and query of the logged requests in order, without the method. Comparing the whole
  // list therefore also proves that no further request was sent.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests()) out.push_back(r.target);
    return out;
  }
};

// "--author me" costs a request to /auth/me first, and the name it returns goes into both the
// query and the suggested command. The type is component on the command line but hardware on the
// wire, and the hint keeps the user's word. Three rows of a total of 9 give the truncation hint,
// with --limit 9 to fetch them all.
TEST_F(DiscoverE2E, SearchSendsItsFiltersAndRepeatsTheCommand) {
  token = "tok-e2e";
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"username":"ada"})"));
  wiki.route("GET", "/api/search", Reply::json(200, Json{{"results", page_rows(0, 3)}, {"total", 9}}.dump()));
  CliResult r = run({"search", "usb c", "--type", "component", "--kind", "board", "--sort", "installs", "--author", "me"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), (std::vector<std::string>{"/auth/me",
                                                 "/api/search?q=usb%20c&type=hardware&kind=board&sort=installs&author=ada"}));
  auto hints = hints_by_code(parse_json(r.out));
  ASSERT_TRUE(hints.contains("TRUNCATED_LIST")) << r;
  EXPECT_EQ(hints["TRUNCATED_LIST"]["cmd"],
            "zorv-wiki discover search \"usb c\" --type component --kind board --author ada --sort installs --limit 9 "
            "--json");
  EXPECT_FALSE(hints.contains("SORT_OPTIONS"));

  // The suggested command is meant for pasting into a shell: inside double quotes a bare $(x)
  // would be run as a command, so the dollar sign must come out escaped.
  wiki.clear_requests();
  CliResult dollar = run({"search", "$(x)"});
  ASSERT_EQ(dollar.status, 0) << dollar;
  EXPECT_EQ(hints_by_code(parse_json(dollar.out))["TRUNCATED_LIST"]["cmd"],
            "zorv-wiki discover search \"\\$(x)\" --limit 9 --json");

  // An empty search text is still an argument and is sent as "q=". Leaving the text out altogether
  // is refused, as RefusalsSendNothing checks.
  wiki.clear_requests();
  CliResult empty = run({"search", ""});
  ASSERT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/search?q="});
}

// Arguments that the command itself turns down end with status 1, while a missing subcommand ends
// with status 2. The kind is matched by case, so 'Board' fails although board is in the list, and
// offset 1000 is the first value past the limit of 999.
TEST_F(DiscoverE2E, RefusalsSendNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"search", "x", "--kind", "Board"},
       "--kind must be one of: component | molecule | board | project | equipment | group (got 'Board')"},
      {{"search"}, "say what to search for: zorv-wiki discover search"},
      {{"gaps", ".."}, "refused: '..' cannot stand as a path segment. Nothing was sent."},
      {{"list", "--offset", "1000"}, "--offset 1000 is past 999"},
  };
  for (const auto& [args, text] : cases) {
    CliResult r = run(args, false);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(text), std::string::npos) << r;
  }
  // The log is not cleared inside the loop, so this one count covers all four refusals. The run of
  // index comes after it and is checked only by status and message.
  EXPECT_EQ(wiki.request_count(), 0u);
  CliResult bare = run({"index", "--json"}, false);
  EXPECT_EQ(bare.status, 2) << bare;
  EXPECT_NE(bare.err.find("requires a subcommand"), std::string::npos) << bare;
}

// The fallback answers whatever path is asked with an empty result, so a wrong path shows up in
// the target comparison and not as a failed run.
TEST_F(DiscoverE2E, PopularStaleFindAndPreviewPaths) {
  wiki.fallback(Reply::json(200, R"({"results":[]})"));
  // The verbs treat the limit differently: popular sends one only when given, find sends 5 by
  // default, and preview leaves it out of the query even when the user sets it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"popular"}, "/api/popular"},
      {{"popular", "--limit", "3"}, "/api/popular?limit=3"},
      {{"stale", "--limit", "2"}, "/api/stale?limit=2"},
      {{"find", "motor driver"}, "/api/discover/find?triggers=motor%20driver&limit=5"},
      {{"find", "m", "--type", "component", "--include-deprecated", "--limit", "2"},
       "/api/discover/find?triggers=m&limit=2&type=hardware&include_deprecated=1"},
      {{"preview", "m", "--limit", "2"}, "/api/discover/preview?triggers=m"},
  };
  for (const auto& [args, target] : cases) {
    wiki.clear_requests();
    CliResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(targets(), std::vector<std::string>{target}) << r;
  }
}

// Eight rows come back and five are printed, so the last line counts 3 more. The first row has a
// pitch, which goes between its heading and the install command.
TEST_F(DiscoverE2E, FindAndPreviewLines) {
  Json rows = Json::array();
  for (int i = 0; i < 8; ++i) rows.push_back({{"owner", "lab"}, {"slug", "p" + std::to_string(i)}, {"type", "app"}});
  rows[0]["discovery_pitch"] = "Drives motors";
  // Replaces the whole row, so owner and type are gone: the heading falls back to the bare slug
  // and [page], and no install command is printed.
  rows[1] = {{"slug", "bare"}, {"deprecated", true}};
  // A deprecated field holding only blanks does not mark the page: row 3 is printed without
  // "(deprecated)" and keeps its install command.
  rows[2]["deprecated"] = "   ";
  wiki.route("GET", "/api/discover/find", Reply::json(200, Json{{"results", rows}}.dump()));
  CliResult r = run({"find", "motor"}, false);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "1. lab/p0  [app]\n   Drives motors\n   zorv-wiki pkg install lab/p0\n"
            "2. bare  [page]  (deprecated)\n"
            "3. lab/p2  [app]\n   zorv-wiki pkg install lab/p2\n"
            "4. lab/p3  [app]\n   zorv-wiki pkg install lab/p3\n"
            "5. lab/p4  [app]\n   zorv-wiki pkg install lab/p4\n"
            "(3 more; --limit or --json for all)\n");

  // The two scores sit on either side of the limit for a weak match: 4.99 brings the hint, exactly
  // 5 does not. A whole score is printed without decimals, and of the five matched triggers only
  // the first four are shown.
  for (const auto& [score, weak] : {std::pair<double, bool>{4.99, true}, {5.0, false}}) {
    wiki.route("GET", "/api/discover/preview",
               Reply::json(200, Json{{"results", Json::array({{{"owner", "lab"}, {"slug", "a"}}})},
                                     {"scoring", Json::array({{{"owner", "lab"}, {"slug", "a"}, {"score", score},
                                                               {"matched_triggers", {"a", "b", "c", "d", "e"}}}})}}
                                    .dump()));
    CliResult p = run({"preview", "hub"}, false);
    ASSERT_EQ(p.status, 0) << p;
    EXPECT_EQ(p.out.substr(0, p.out.find('\n')),
              (weak ? "1. lab/a  [page]  score 4.99" : "1. lab/a  [page]  score 5") + std::string("  matched: a, b, c, d"));
    EXPECT_EQ(p.err.find("[DISCOVER_WEAK_MATCH]") != std::string::npos, weak) << p;
  }
  // Takes the place of the eight-row reply. With no results, the hint on stderr offers the general
  // search with the same words.
  wiki.route("GET", "/api/discover/find", Reply::json(200, R"({"results":[]})"));
  CliResult none = run({"find", "x"}, false);
  EXPECT_NE(none.err.find("[DISCOVER_NO_MATCH]"), std::string::npos) << none;
  EXPECT_NE(none.err.find("zorv-wiki search \"x\""), std::string::npos) << none;
}

// Two replies with status 404 are told apart by their body. Plain text means the server has no
// such route: the run still succeeds and reports "unavailable" on stdout.
TEST_F(DiscoverE2E, AMissingRouteIsUnavailableAndAMissingPageAnError) {
  wiki.route("GET", "/api/discover/find", Reply::text(404, "Not Found"));
  CliResult r = run({"find", "x"});
  ASSERT_EQ(r.status, 0) << r;
  const Json envelope = parse_json(r.out);
  EXPECT_EQ(envelope["status"], "unavailable");
  EXPECT_EQ(envelope["data"]["verb"], "discover find");
  EXPECT_TRUE(hints_by_code(envelope).contains("ENDPOINT_NOT_YET_AVAILABLE"));

  // The same status with a JSON error code is a real answer from the route, so the run fails and
  // the error envelope goes to stderr.
  wiki.route("GET", "/api/discover/find", Reply::json(404, R"({"code":"NOT_FOUND"})"));
  CliResult missing = run({"find", "x"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(parse_json(missing.err)["data"]["http_status"], 404);
}

// The 50-character reference must be printed whole. The deprecated page is left out of the listing
// and out of the count in the hint, and gets its own line instead.
TEST_F(DiscoverE2E, GapsReport) {
  const std::string long_ref(50, 'r');
  wiki.route("GET", "/api/orgs/zorv/discovery-gaps",
             Reply::json(200, Json{{"checked", 5},
                                   {"pages", Json::array({{{"ref", long_ref}, {"type", "app"}, {"title", "T"}, {"triggers", 1}},
                                                          {{"ref", "zorv/old"}, {"deprecated", true}}})}}
                                  .dump()));
  CliResult r = run({"gaps", "zorv"}, false);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, long_ref + " app    1/3 trigger(s)  T\n(1 deprecated page(s) not shown; --all lists them)\n");
  EXPECT_NE(r.err.find("[DISCOVERY_GAPS]: 1 zorv app/skill page(s) have fewer than 3"), std::string::npos) << r;

  // Only the deprecated page is reported, so the live count is 5 checked minus 1 deprecated, which
  // is 4, and the hint about gaps must be absent.
  wiki.route("GET", "/api/orgs/zorv/discovery-gaps",
             Reply::json(200, R"({"checked":5,"pages":[{"ref":"zorv/old","deprecated":true}]})"));
  CliResult live = run({"gaps", "zorv"}, false);
  EXPECT_EQ(live.out,
            "zorv: all 4 live app and skill page(s) have 3 or more discovery triggers\n"
            "(1 deprecated page(s) not shown; --all lists them)\n");
  EXPECT_EQ(live.err.find("DISCOVERY_GAPS"), std::string::npos) << live;

  // Nothing checked is not the same as nothing missing: the text points to the org handle instead
  // of saying that all pages are fine.
  wiki.route("GET", "/api/orgs/zorv/discovery-gaps", Reply::json(200, R"({"checked":0})"));
  EXPECT_EQ(run({"gaps", "zorv"}, false).out, "zorv: no app or skill pages found (check the org handle)\n");
}

TEST_F(DiscoverE2E, TriggersReadAddAndRemove) {
  wiki.route("GET", "/api/pages/zorv/board/triggers", Reply::json(200, R"({"triggers":["a"]})"));
  wiki.route("POST", "/api/pages/zorv/board/triggers", Reply::json(200, R"({"added":2})"));
  wiki.route("DELETE", "/api/pages/zorv/board/triggers", Reply::json(200, R"({"removed":1})"));
  CliResult read = run({"triggers", "zorv/board"});
  ASSERT_EQ(read.status, 0) << read;
  EXPECT_EQ(wiki.requests().size(), 1u);

  // One run with both options sends the additions before the removals, and does not read the
  // triggers first. The removed count in the output is the one from the DELETE reply.
  wiki.clear_requests();
  CliResult both = run({"triggers", "zorv/board", "--add", "hub", "dock", "--remove", "old"});
  ASSERT_EQ(both.status, 0) << both;
  const auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(parse_json(reqs[0].body), (Json{{"triggers", {"hub", "dock"}}}));
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(parse_json(reqs[1].body), (Json{{"triggers", {"old"}}}));
  EXPECT_EQ(parse_json(both.out)["data"]["removed"], 1);

  // The POST route still answers 200 here, so a run whose removal fails must end with status 1
  // even though its addition was accepted.
  wiki.route("DELETE", "/api/pages/zorv/board/triggers", Reply::json(500, R"({"code":"BOOM"})"));
  EXPECT_EQ(run({"triggers", "zorv/board", "--add", "x", "--remove", "y"}).status, 1);
}

TEST_F(DiscoverE2E, ListOneRequestAndCursorWalk) {
  // The reply is picked by the cursor in the query, and a request without one gets the first page.
  // The rows are p0 to p199, p200 to p399, p390 to p439 and p440 to p449.
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    Json body;
    // The third page repeats ten rows of the second: the fourth request asks for the ten still missing.
    if (q.find("cursor=C") != std::string::npos) body = {{"pages", page_rows(440, 10)}};
    else if (q.find("cursor=B") != std::string::npos) body = {{"pages", page_rows(390, 50)}, {"next_cursor", "C"}};
    else if (q.find("cursor=A") != std::string::npos) body = {{"pages", page_rows(200, 200)}, {"next_cursor", "B"}};
    else body = {{"pages", page_rows(0, 200)}, {"next_cursor", "A"}, {"total", 1000}};
    return Reply::json(200, body.dump());
  });
  // A limit of 200 fits in one request, so the walk stops there and hands the next cursor to the
  // user in a hint. The leading @ of the org is dropped, and an owner of blanks counts as not
  // given.
  CliResult one = run({"list", "--limit", "200", "--org", "@team", "--owner", " "});
  ASSERT_EQ(one.status, 0) << one;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/pages?limit=200&org=team"});
  EXPECT_EQ(hints_by_code(parse_json(one.out))["NEXT_CURSOR"]["cmd"], "zorv-wiki discover list --org team --cursor A");

  wiki.clear_requests();
  // Each request asks for what is still missing, at most 200 rows. After 400 rows the third asks
  // for 50, but ten of those are repeats, so 440 are held and the fourth asks for 10. The total
  // comes from the first page and must outlast later pages that carry none.
  CliResult walk = run({"list", "--limit", "450"});
  ASSERT_EQ(walk.status, 0) << walk;
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/pages?limit=200", "/api/v1/pages?limit=200&cursor=A",
                                                 "/api/v1/pages?limit=50&cursor=B", "/api/v1/pages?limit=10&cursor=C"}));
  const Json data = parse_json(walk.out)["data"];
  EXPECT_EQ(data["requests"], 4);
  EXPECT_EQ(data["pages"].size(), 450u);
  EXPECT_EQ(data["pages"][449]["slug"], "p449");
  EXPECT_EQ(data["next_cursor"], nullptr);
  EXPECT_EQ(data["total"], 1000);
  EXPECT_EQ(data["offset"], nullptr);
}

// The query has a fixed order that does not depend on the order of the options. A limit of 500
// goes out as 200, the owner loses its outer blank and its @ before encoding, and the empty page
// without a cursor ends the walk after one request.
TEST_F(DiscoverE2E, ListSendsEveryFilterInOrderAndEncoded) {
  wiki.route("GET", "/api/v1/pages", Reply::json(200, R"({"pages":[]})"));
  CliResult r = run({"list", "--sort", "a&b", "--org", "o=1", "--owner", " @l b", "--author", "@ada", "--kind", "board",
                     "--type", "component", "--cursor", "c/d e", "--limit", "500"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/pages?limit=200&cursor=c%2Fd%20e&type=hardware&kind=board"
                                                "&author=ada&owner=l%20b&org=o%3D1&sort=a%26b"});
}

TEST_F(DiscoverE2E, ListCursorCycleAndOffsets) {
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    const bool at_b = q.find("cursor=B") != std::string::npos;
    // The counter lives across calls, so each reply brings 100 new rows and the walk cannot end
    // for lack of them. What ends it is the cursor: the first reply gives B, the second A, and the
    // third B again, which was already followed.
    static int n = 0;
    return Reply::json(200, Json{{"pages", page_rows(100 * (n++), 100)}, {"next_cursor", at_b ? "A" : "B"}}.dump());
  });
  CliResult cycle = run({"list", "--limit", "1000"});
  ASSERT_EQ(cycle.status, 0) << cycle;
  EXPECT_EQ(wiki.request_count(), 3u);
  const Json envelope = parse_json(cycle.out);
  EXPECT_EQ(envelope["data"]["next_cursor"], nullptr);
  EXPECT_FALSE(hints_by_code(envelope).contains("WALK_CAPPED"));

  // 999 is the last offset accepted in the default order, and using it brings a hint. Popular
  // order takes 5000 without refusal or hint.
  wiki.clear_requests();
  CliResult offset = run({"list", "--offset", "999"});
  ASSERT_EQ(offset.status, 0) << offset;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/pages?limit=20&offset=999"});
  EXPECT_TRUE(hints_by_code(parse_json(offset.out)).contains("OFFSET_WALK"));

  wiki.clear_requests();
  CliResult popular = run({"list", "--sort", "popular", "--offset", "5000"});
  ASSERT_EQ(popular.status, 0) << popular;
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/pages?limit=20&offset=5000&sort=popular"});
  EXPECT_FALSE(hints_by_code(parse_json(popular.out)).contains("OFFSET_WALK"));

  CliResult refused = run({"list", "--offset", "1000"});
  EXPECT_EQ(refused.status, 1) << refused;
  const Json error = parse_json(refused.err);
  // The error data names the sort in force, "recent", although the command line gave none.
  EXPECT_EQ(error["data"], (Json{{"offset", 1000}, {"max_offset", 999}, {"sort", "recent"}, {"requests", 0}}));
}

// Popular order is walked by offset, not by cursor. No total is given, so after 200 rows the walk
// must ask for the remaining 100 at offset 200, and the empty reply ends it. The offset in the
// output is where the walk began.
TEST_F(DiscoverE2E, PopularWalkEndsAtTheFirstEmptyPage) {
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    const bool first = q.find("offset=0") != std::string::npos;
    return Reply::json(200, Json{{"pages", first ? page_rows(0, 200) : Json::array()}}.dump());
  });
  CliResult r = run({"list", "--sort", "popular", "--limit", "300"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/pages?limit=200&offset=0&sort=popular",
                                                 "/api/v1/pages?limit=100&offset=200&sort=popular"}));
  const Json data = parse_json(r.out)["data"];
  EXPECT_EQ(data["pages"].size(), 200u);
  EXPECT_EQ(data["offset"], 0);
}

TEST_F(DiscoverE2E, ListWalkStopsAtTheRequestCapAndAtAKnownTotal) {
  // An endless popular listing: one new row a request, no total. The walk stops at its cap.
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    // Skips the 7 characters of "offset=" and reads up to the next "&". The row is numbered by
    // that offset, so each request yields a new one.
    const std::size_t at = q.find("offset=") + 7;
    const int offset = std::stoi(q.substr(at, q.find('&', at) - at));
    return Reply::json(200, Json{{"pages", page_rows(offset, 1)}}.dump());
  });
  // Builds the run directly because the fixture's run() has no way to set a deadline, and this
  // walk makes 1000 requests.
  CliResult capped = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").deadline(std::chrono::seconds(120))
                        .run({"discover", "list", "--sort", "popular", "--limit", "5000"});
  ASSERT_EQ(capped.status, 0) << capped;
  EXPECT_EQ(wiki.request_count(), 1000u);
  const Json envelope = parse_json(capped.out);
  EXPECT_EQ(envelope["data"]["requests"], 1000);
  EXPECT_EQ(envelope["data"]["pages"].size(), 1000u);
  const Json cap = hints_by_code(envelope)["WALK_CAPPED"];
  EXPECT_EQ(cap["message"], "stopped after 1000 server requests (1000 rows); continue with --offset 1000");
  EXPECT_TRUE(cap["cmd"].get<std::string>().ends_with(" --offset 1000")) << cap;
  // The offset moves on by the rows received, not by the 200 asked for: one row a request puts the
  // 1000th request at offset 999. It also shows that a short page alone does not end a walk.
  EXPECT_EQ(wiki.requests().back().target, "/api/v1/pages?limit=200&offset=999&sort=popular");

  // A listing of 300 rows that says so: the walk ends at the total, without asking for an empty page.
  wiki.clear_requests();
  wiki.route("GET", "/api/v1/pages", [](const Request& r) {
    const std::string q = r.query();
    const bool first = q.find("offset=0") != std::string::npos;
    return Reply::json(200, Json{{"pages", first ? page_rows(0, 200) : page_rows(200, 100)}, {"total", 300}}.dump());
  });
  CliResult known = run({"list", "--sort", "popular", "--limit", "1000"});
  ASSERT_EQ(known.status, 0) << known;
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/pages?limit=200&offset=0&sort=popular",
                                                 "/api/v1/pages?limit=200&offset=200&sort=popular"}));
  const Json data = parse_json(known.out)["data"];
  EXPECT_EQ(data["pages"].size(), 300u);
  EXPECT_EQ(data["total"], 300);
  EXPECT_EQ(data["requests"], 2);
  EXPECT_FALSE(hints_by_code(parse_json(known.out)).contains("WALK_CAPPED"));
}

TEST_F(DiscoverE2E, ABusyListingIsAskedAgain) {
  // The two replies are served in turn: busy first, then the rows. The server asks for a wait of 0
  // seconds, but the message announces 1s.
  wiki.route("GET", "/api/v1/pages",
             {Reply::json(503, R"({"code":"LISTING_BUSY","retry_after":0})"),
              Reply::json(200, Json{{"pages", page_rows(0, 2)}}.dump())});
  CliResult r = run({"list", "--limit", "5"});
  ASSERT_EQ(r.status, 0) << r;
  // The retry repeats the very same request, and its notice goes to stderr, so stdout still holds
  // nothing but the JSON envelope.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v1/pages?limit=5", "/api/v1/pages?limit=5"}));
  EXPECT_NE(r.err.find("page listing is busy (LISTING_BUSY); retrying in 1s (1/3)\n"), std::string::npos) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["pages"].size(), 2u);
}

}  // namespace
}  // namespace zw
