// `admin` end to end: the route and body of each subcommand, the local refusals that send
// nothing, the "unavailable" results, the backfills' dry-run mark and the hard-delete guard.
#include <string>
#include <vector>

#include "admin_fixture.h"

namespace zw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The dot-segment test compares this text whole for four different commands, so each of them has
// to refuse with exactly the same words.
constexpr const char* kSegmentRefusal = "refused: '..' cannot stand as a path segment. Nothing was sent.";

TEST_F(AdminE2E, ReportsAndActionsReachTheirRoutesAndPrintTheReplyUnchanged) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    // Given to wiki.route in decoded form and without a query, while target keeps both as sent:
    // the path ends in "my board/health" where the target has "my%20board/health".
    std::string path;    // what the route matches
    std::string target;  // what was sent
    std::string body;
  };
  // A reindex reference sends only what follows its slash: "acme/x y" becomes "x%20y", "pg_7" has
  // no slash and goes whole, and "a/" leaves an empty last segment that is still sent. The log's
  // limit is 50 when not given, but an explicit 0 goes out as 0. For score-list the query has sort
  // before filter, although the words give them the other way round.
  const std::vector<Case> cases = {
      {{"page-stats"}, "GET", "/api/admin/page-stats", "/api/admin/page-stats", ""},
      {{"crawl"}, "POST", "/api/admin/crawl", "/api/admin/crawl", "{}"},
      {{"health"}, "GET", "/api/admin/health", "/api/admin/health", ""},
      {{"duplicate-slugs"}, "GET", "/api/admin/duplicate-slugs", "/api/admin/duplicate-slugs", ""},
      {{"owners-audit"}, "GET", "/api/admin/owners/audit", "/api/admin/owners/audit", ""},
      {{"lint", "acme/my board"}, "GET", "/api/pages/acme/my board/health", "/api/pages/acme/my%20board/health", ""},
      {{"reindex", "acme/x y"}, "POST", "/api/admin/reindex/x y", "/api/admin/reindex/x%20y", "{}"},
      {{"reindex", "pg_7"}, "POST", "/api/admin/reindex/pg_7", "/api/admin/reindex/pg_7", "{}"},
      {{"reindex", "a/"}, "POST", "/api/admin/reindex/", "/api/admin/reindex/", "{}"},
      {{"action-log"}, "GET", "/api/admin/action-log", "/api/admin/action-log?limit=50", ""},
      {{"action-log", "acme/x", "--limit", "0"}, "GET", "/api/admin/action-log",
       "/api/admin/action-log?limit=0&target=acme%2Fx", ""},
      {{"score-list"}, "GET", "/api/admin/score", "/api/admin/score", ""},
      {{"score-list", "--filter", "a&b", "--sort", "stars"}, "GET", "/api/admin/score",
       "/api/admin/score?sort=stars&filter=a%26b", ""},
      {{"scoring"}, "GET", "/api/admin/scoring", "/api/admin/scoring", ""},
  };
  // "b" stands before "a" so that a program that sorted the keys would fail the comparison below.
  const std::string reply = R"({"rows":[{"b":2,"a":1}],"total":3})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // One wiki serves the whole loop, so without this the count of one request would fail from the
    // second case on.
    wiki.clear_requests();
    wiki.route(c.method, c.path, Reply::json(200, reply));
    CliResult r = run(c.words);
    ASSERT_EQ(r.status, 0) << r;
    // "Unchanged" means the values and the key order: the compact reply is laid out again with
    // two-space indents and a final newline.
    EXPECT_EQ(r.out, "{\n  \"rows\": [\n    {\n      \"b\": 2,\n      \"a\": 1\n    }\n  ],\n  \"total\": 3\n}\n");
    EXPECT_EQ(r.err, "");
    const std::vector<Request> sent = wiki.requests();
    // An ASSERT, because sent[0] below must exist.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].target, c.method + " " + c.target);
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(AdminE2E, AReplyThatIsNotJsonIsPrintedAsReceivedAndAnErrorStatusFails) {
  // The replies are listed in the order the two runs receive them: plain text with 200, then JSON
  // with 403.
  wiki.route("GET", "/api/admin/health", {Reply::text(200, "all good"), Reply::json(403, R"({"error":"nope"})")});
  CliResult r;
  Json ok = json_run({"health"}, &r);
  EXPECT_EQ(r.status, 0) << r;
  // Text that does not parse is wrapped under "raw", so the envelope's data is still an object.
  EXPECT_EQ(ok["data"], parse_json(R"({"raw":"all good"})"));
  // With status 1, json_run reads the envelope from standard error and also expects standard
  // output to be empty.
  Json refused = json_run({"health"}, &r);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(refused["status"], "error");
  EXPECT_EQ(refused["data"]["http_status"], 403);
}

TEST_F(AdminE2E, ScoreSendsTheSlugInThePathAndTheOwnerInTheBody) {
  wiki.route("POST", "/api/admin/pages/my slug/score", Reply::json(200, R"({"ok":true})"));
  wiki.route("POST", "/api/admin/pages/pg_1/score", Reply::json(200, R"({"ok":true})"));
  wiki.route("POST", "/api/admin/pages/board/score", Reply::json(200, R"({"ok":true})"));
  // The reference is split at the slash: "my slug" goes into the path and "my org" into the body.
  // The two references without a slash send no owner at all.
  EXPECT_EQ(run({"score", "my org/my slug", "--adjust", "5"}).status, 0);
  EXPECT_EQ(run({"score", "pg_1", "--adjust", "-50", "--reason", "spam"}).status, 0);
  // "inf" is accepted as a number, but JSON has no infinity, so the body carries null and the
  // command still succeeds.
  EXPECT_EQ(run({"score", "board", "--adjust", "inf"}).status, 0);
  const std::vector<Request> sent = wiki.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/admin/pages/my%20slug/score");
  // The 5 from the command line is sent as 5.0, since an adjustment is written as a floating-point
  // number. The scoring weights further down keep a whole number whole.
  EXPECT_EQ(sent[0].body, R"({"adjustment":5.0,"owner":"my org"})");
  EXPECT_EQ(sent[1].target, "/api/admin/pages/pg_1/score");
  EXPECT_EQ(sent[1].body, R"({"adjustment":-50.0,"reason":"spam"})");
  EXPECT_EQ(sent[2].body, R"({"adjustment":null})");
}

// The dot segment is the slug for score, reindex and feature, and the owner for lint, so both
// halves of a reference are covered.
TEST_F(AdminE2E, ADotSegmentIsRefusedBeforeAnythingIsSent) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"score", "acme/..", "--adjust", "1"}, {"reindex", "acme/.."}, {"lint", "../x"}, {"feature", "acme/.."}}) {
    SCOPED_TRACE(words[0]);
    CliResult r;
    Json env = json_run(words, &r);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(env["data"]["error"], kSegmentRefusal) << r;
  }
  // Nothing clears the requests between the cases, so one count after the loop covers all four
  // commands.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AdminE2E, ScoringSetSendsTypedWeightsOrNothingAtAll) {
  wiki.route("PUT", "/api/admin/scoring", Reply::json(200, R"({"weights":{"stars":3}})"));
  // One --set takes several pairs and a second --set adds to them, so three weights reach one body
  // in the order given. Here 3 stays an integer, 1.5 a fraction, and "inf" turns into null.
  CliResult r = run({"scoring", "--set", "stars=3", "installs=1.5", "--set", "x=inf"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, R"({"weights":{"stars":3,"installs":1.5,"x":null}})");
  // Drops the successful PUT, so the zero at the end counts only the refused runs.
  wiki.clear_requests();

  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // In the first two cases a valid pair comes before the bad one, which shows that no partial set
  // is sent. "stars=" does contain an equals sign, so it passes the key=value check and fails only
  // as a number, with an empty text in the message.
  for (const Case& c : std::vector<Case>{
           {{"scoring", "--set", "stars=3", "installs"}, "--set expects key=value, got 'installs'"},
           {{"scoring", "--set", "stars=3", "installs=lots"}, "weight 'installs' must be a number, got 'lots'"},
           {{"scoring", "--set", "stars="}, "weight 'stars' must be a number, got ''"}}) {
    Json env = json_run(c.words, &r);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(env["data"]["error"], c.error);
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AdminE2E, FeatureSendsOneActionAndRefusesTwo) {
  wiki.route("POST", "/api/pages/acme/x/feature", Reply::json(200, R"({"featured":true})"));
  // The empty flag stands for a command without any option, which must send the same action as
  // --boost.
  for (const auto& [flag, action] : std::vector<std::pair<std::string, std::string>>{
           {"", "boost"}, {"--boost", "boost"}, {"--suppress", "suppress"}, {"--clear", "clear"}}) {
    wiki.clear_requests();
    std::vector<std::string> words{"feature", "acme/x"};
    // Pushing the empty string would hand the program an empty argument instead of none.
    if (!flag.empty()) words.push_back(flag);
    CliResult r = run(words);
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(wiki.request_count(), 1u);
    EXPECT_EQ(wiki.requests()[0].body, R"({"action":")" + action + R"("})");
  }
  wiki.clear_requests();
  CliResult r;
  // The route would answer 200, so only the local check can make this run fail.
  Json env = json_run({"feature", "acme/x", "--boost", "--clear"}, &r);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(env["data"]["error"], "pass only one of --boost / --suppress / --clear");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AdminE2E, ARouteNotDeployedYetIsUnavailableButA404WithACodeFails) {
  // Each route answers 404 twice. The first body has no "code" and means the route itself is
  // absent: status 0 and "unavailable". The second has a code, so the route exists and the command
  // fails with 1.
  wiki.route("GET", "/api/admin/score",
             {Reply::json(404, R"({"error":"not found"})"), Reply::json(404, R"({"error":"x","code":"NOT_FOUND"})")});
  // Here the first 404 is plain text, which counts as having no code just like the JSON one above.
  wiki.route("POST", "/api/pages/acme/my x/feature",
             {Reply::text(404, "Not Found"), Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})")});
  CliResult r;
  Json list = json_run({"score-list"}, &r);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(list["status"], "unavailable");
  EXPECT_EQ(list["data"], parse_json(R"({"endpoint":"/api/admin/score"})"));
  // The line breaks in the raw string fall between JSON members, where the parser ignores them.
  EXPECT_EQ(list["hints"], parse_json(R"([{"level":"warn","code":"ENDPOINT_NOT_YET_AVAILABLE",
      "message":"the scoring dashboard (GET /api/admin/score) is not live yet",
      "action":"use `zorv-wiki admin score <slug> --adjust N` to set a manual score; the list/sort view is server-pending"}])"));
  // This run takes the second reply, so the same command now fails.
  json_run({"score-list"}, &r);
  EXPECT_EQ(r.status, 1) << r;

  // Human mode: the result on standard output, the hint on standard error.
  CliResult feature = run({"feature", "acme/my x"});
  EXPECT_EQ(feature.status, 0) << feature;
  EXPECT_EQ(parse_json(feature.out), parse_json(R"({"reference":"acme/my x"})"));
  // The message names the route by its pattern, with :owner and :slug, and not by the page asked
  // for. That page appears in the data on standard output.
  EXPECT_THAT(feature.err, HasSubstr("featuring (POST /api/pages/:owner/:slug/feature) is not live yet"));
  CliResult missing = run({"feature", "acme/my x"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(wiki.requests_to("POST", "/api/pages/acme/my x/feature")[0].target, "/api/pages/acme/my%20x/feature");
}

TEST_F(AdminE2E, BackfillsAreDryRunsUnlessExecuted) {
  wiki.route("POST", "/api/admin/materialize-repos", Reply::json(200, R"({"would_create":2})"));
  // The first reply answers the --execute run and the second the later dry run, so the order of
  // those two runs matters.
  wiki.route("POST", "/api/admin/reattribute-commits",
             {Reply::json(200, R"({"changed":1})"), Reply::json(500, R"({"error":"boom"})")});
  CliResult r;
  // No parameter tells the server about a dry run: the request merely lacks execute=true, and the
  // program adds the hint itself.
  Json dry = json_run({"materialize-repos"}, &r);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(dry["data"], parse_json(R"({"would_create":2})"));
  EXPECT_EQ(dry["hints"], parse_json(R"([{"level":"info","code":"DRY_RUN",
      "message":"this was a dry run; re-run with --execute to apply"}])"));
  // A limit of 0 is sent as given and not dropped as if it were absent. The one reply registered
  // for this route has to serve this second run too.
  Json limited = json_run({"materialize-repos", "--limit", "0"}, &r);
  EXPECT_THAT(hint_codes(limited), ElementsAre("DRY_RUN"));
  Json done = json_run({"reattribute-commits", "--execute", "--limit", "25"}, &r);
  EXPECT_EQ(r.status, 0) << r;
  // The whole "hints" key is missing, not just empty.
  EXPECT_FALSE(done.contains("hints")) << done;
  Json failed = json_run({"reattribute-commits"}, &r);
  EXPECT_EQ(r.status, 1) << r;
  // A failed run may carry other hints for its status, so only the absence of the dry-run mark is
  // checked.
  EXPECT_THAT(hint_codes(failed), ::testing::Not(::testing::Contains("DRY_RUN")));
  EXPECT_THAT(request_lines(wiki), ElementsAre("POST /api/admin/materialize-repos",
                                               "POST /api/admin/materialize-repos?limit=0",
                                               "POST /api/admin/reattribute-commits?execute=true&limit=25",
                                               "POST /api/admin/reattribute-commits"));
  // The options travel in the query alone, so the body is an empty object for every run, with or
  // without --execute.
  for (const Request& q : wiki.requests()) EXPECT_EQ(q.body, "{}");
}

struct HardDeleteE2E : AdminE2E {
  // Both routes would answer with success, so a test that expects a refusal cannot pass merely
  // because the wiki had no answer.
  void SetUp() override {
    wiki.route("GET", "/api/pages/acme/x", Reply::json(200, R"({"page":{"owner":"acme","slug":"x"}})"));
    wiki.route("DELETE", "/api/pages/acme/x", Reply::json(200, R"({"deleted":true})"));
  }
};

TEST_F(HardDeleteE2E, WithoutConfirmNothingIsSentEvenWithTheTypedTarget) {
  // The second case gives the right target but not --confirm: --confirm-hard adds to that flag and
  // does not replace it.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"hard-delete", "acme/x"}, {"hard-delete", "acme/x", "--confirm-hard", "acme/x"}}) {
    CliResult r = run(words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, HasSubstr("refusing to hard-delete without --confirm"));
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(HardDeleteE2E, TheTypedAnswerDeletesAndAnEmptyOneAborts) {
  // Goes through cli() because the fixture's run() cannot supply standard input, so "admin" is
  // spelled out here.
  CliResult r = cli().stdin_bytes("acme/x\n").run({"admin", "hard-delete", "acme/x", "--confirm"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.err, HasSubstr("Type or paste acme/x to confirm"));
  EXPECT_EQ(parse_json(r.out), parse_json(R"({"deleted":true})"));
  // The page is looked up before the deletion, with deleted pages included. The DELETE then
  // repeats the target as its confirm value, with the slash escaped as %2F.
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/pages/acme/x?include_deleted=1",
                                               "DELETE /api/pages/acme/x?hard=true&confirm=acme%2Fx"));
  wiki.clear_requests();

  CliResult aborted = cli().stdin_bytes("\n").run({"admin", "hard-delete", "acme/x", "--confirm"});
  EXPECT_EQ(aborted.status, 1) << aborted;
  EXPECT_THAT(aborted.err, HasSubstr("aborted: nothing was deleted"));
  // The lookup comes before the question, so an aborted run still leaves the GET behind but no
  // DELETE.
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/pages/acme/x?include_deleted=1"));
}

TEST_F(HardDeleteE2E, JsonModeNeedsTheTargetOnTheCommandLine) {
  CliResult r;
  // In JSON mode the missing target is refused before the lookup, unlike the human mode above,
  // where the GET is sent first.
  Json refused = json_run({"hard-delete", "acme/x", "--confirm"}, &r);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(refused["data"]["error"].get<std::string>(), HasSubstr("pass it with --confirm-hard"));
  EXPECT_EQ(wiki.request_count(), 0u);

  Json done = json_run({"hard-delete", "acme/x", "--confirm", "--confirm-hard", "acme/x"}, &r);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(done["data"], parse_json(R"({"deleted":true})"));
  // With the target already on the command line there is no question to ask, and the lookup is
  // skipped too.
  EXPECT_THAT(request_lines(wiki), ElementsAre("DELETE /api/pages/acme/x?hard=true&confirm=acme%2Fx"));
}

}  // namespace
}  // namespace zw::test
