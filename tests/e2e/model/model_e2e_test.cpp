// `model` end to end against FakeWiki: the requests each subcommand sends, what it prints on
// both streams, and its exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::TempHome;
using test::request_lines;

constexpr const char* kModels = "/api/pages/acme/r1/models";
// Routes are given without a query. The query shows up in the logged request line, such as
// `?limit=5`, and is checked there.
constexpr const char* kBuilds = "/api/pages/acme/r1/models/builds";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets its own home and wiki, so request counts start from zero. Within one test the log
// keeps growing over several runs, and the counts below allow for that.
struct ModelE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  CliResult run(const std::vector<std::string>& args, bool json = false) {
    // The short poll interval keeps the waiting commands quick. Without it those tests would run
    // at the program's own pace.
    CliRun r = CliRun(home).wiki(wiki).env("ZORV_WIKI_MODEL_POLL_MS", "20");
    // JSON mode is switched on through the environment, so the same argument list serves both
    // modes.
    if (json) r.env("ZORV_WIKI_JSON", "1");
    return r.run(args);
  }
  std::vector<std::string> targets() const { return request_lines(wiki); }
};

TEST_F(ModelE2E, UsageErrorsSendNothing) {
  // The lines fail for different reasons: two options that exclude each other, `--timeout` without
  // `--wait`, limits out of range, an import that names no owner, and a missing reference.
  // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold, so a limit that wrapped
  // would turn into 0.
  const std::vector<std::vector<std::string>> lines = {
      {"model", "wait", "acme/r1", "--build", "1", "--after", "2"},
      {"model", "rebuild", "acme/r1", "--timeout", "5"},
      {"model", "builds", "acme/r1", "--limit", "4294967296"},
      {"model", "builds", "acme/r1", "--limit", "-1"},
      {"model", "import", "acme/r1"},
      {"model", "status"},
  };
  for (const auto& line : lines) {
    CliResult r = run(line);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(ModelE2E, ADotDotReferenceIsRefusedBeforeSending) {
  // The arguments are well formed, so this ends with status 1 and not the 2 of a usage error. A
  // `..` segment in the path could lead to a different resource.
  CliResult r = run({"model", "status", "acme/.."});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(ModelE2E, StatusReadsTheManifestThenTheNewestBuilds) {
  // The manifest's files come from builds 40 and 39, while the newest build in the next route, 41,
  // failed. The failure hint therefore has to come from the builds list and not from the manifest.
  wiki.route("GET", kModels,
             Reply::json(200, R"({"page":{"owner":"acme","slug":"r1"},"updatedAt":"2025-03-01T12:34:56.000Z",
               "policy":{"buildOnPush":true,"serveModels":true,"refuseMoleculeModels":false,"buildsThisPage":true},
               "models":[{"slot":"model","path":"r1.glb","size":1048576,"sha256":"0123456789abcdef0123","build":40},
                         {"slot":"web","path":"r1.web.glb","size":2048,"sha256":"fedcba9876543210","build":39}]})"));
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":41,"status":"failed","error":"boom"}]})"));
  CliResult r = run({"model", "status", "acme/r1"});
  EXPECT_EQ(r.status, 0) << r;
  // The time is printed without its milliseconds, with a space for the T and UTC for the Z.
  EXPECT_TRUE(has(r.out, "models (updated 2025-03-01 12:34:56 UTC)")) << r;
  EXPECT_TRUE(has(r.out, "policy: builds on push")) << r;
  EXPECT_TRUE(has(r.err, "MODEL_BUILD_FAILED")) << r;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/pages/acme/r1/models",
                                                 "GET /api/pages/acme/r1/models/builds?limit=5"}));
  CliResult j = run({"model", "status", "acme/r1"}, true);
  EXPECT_EQ(j.status, 0) << j;
  // Positions in the raw text are compared, which tests the order in which the keys are printed.
  const std::size_t manifest = j.out.find("\"manifest\"");
  ASSERT_NE(manifest, std::string::npos) << j;
  EXPECT_LT(manifest, j.out.find("\"builds\"")) << j;
}

TEST_F(ModelE2E, BuildsListsRowsAndPages) {
  // The first row has every column but the error: its 20-letter actor is cut to 14 letters and
  // three dots, and 12345 ms becomes 12.3 s. The second lacks a trigger, a duration and a finish
  // time, which print as dashes. The third has no id and prints 0.
  wiki.route("GET", kBuilds,
             Reply::json(200, R"({"page":{"owner":"acme","slug":"r1"},"next":30,"builds":[
               {"id":41,"status":"passed","trigger":"push","actor":"abcdefghijklmnopqrst","ms":12345,
                "finishedAt":"2025-03-01T12:34:56.789Z"},
               {"id":40,"status":"failed","actor":"Jürgen","error":"bad"},
               {"status":"queued"}]})"));
  CliResult r = run({"model", "builds", "acme/r1", "--limit", "2", "--before", "40"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pages/acme/r1/models/builds?limit=2&before=40"});
  EXPECT_TRUE(has(r.out, "  build  status    trigger  actor              time  finished                 error\n")) << r;
  EXPECT_TRUE(has(r.out, "     41  passed    push     abcdefghijklmn...   12.3 s  2025-03-01 12:34:56 UTC  \n")) << r;
  EXPECT_TRUE(has(r.out, "     40  failed    -        Jürgen                -  -                        bad\n")) << r;
  EXPECT_TRUE(has(r.out, "      0  queued")) << r;
  EXPECT_TRUE(has(r.err, "NEXT_CURSOR")) << r;
  // The cursor comes from the reply's `next`, 30, and not from the last row's id or the `--before
  // 40` that was passed in.
  EXPECT_TRUE(has(r.err, "zorv-wiki model builds acme/r1 --before 30")) << r;
}

TEST_F(ModelE2E, AnEmptyBuildsPageBelowAnIdSaysSo) {
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[]})"));
  // Because `--before` was given, the empty page is described as having nothing below that id, not
  // as a page without builds. The reply has no `next`, so no cursor hint follows.
  CliResult r = run({"model", "builds", "acme/r1", "--before", "5"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/r1 has no builds below that id\n") << r;
  EXPECT_FALSE(has(r.err, "NEXT_CURSOR")) << r;
}

TEST_F(ModelE2E, HistoryShowsClearedAndShortDigests) {
  // The first entry's digest of 64 digits is cut to its first 12. The second has no build, digest
  // or path, which is shown as a cleared pointer.
  wiki.route("GET", "/api/pages/acme/r1/models/history",
             Reply::json(200, R"({"history":[
               {"id":7,"at":"2025-03-01T12:34:56.000Z","slot":"model","build":41,"reason":"build",
                "sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","path":"r1.glb"},
               {"id":6,"slot":"model"}]})"));
  CliResult r = run({"model", "history", "acme/r1", "--slot", "model", "--limit", "2"});
  EXPECT_EQ(r.status, 0) << r;
  // The query keeps the order slot, then limit.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pages/acme/r1/models/history?slot=model&limit=2"});
  EXPECT_TRUE(has(r.out, "      7  2025-03-01 12:34:56 UTC  model         41  build     0123456789ab  r1.glb\n")) << r;
  EXPECT_TRUE(has(r.out, "(cleared)")) << r;
}

TEST_F(ModelE2E, AnEmptyHistoryNamesTheSlot) {
  wiki.route("GET", "/api/pages/acme/r1/models/history", Reply::json(200, R"({"history":[]})"));
  // The slot is repeated in the message, so that an empty result for one slot is not read as an
  // empty history for the page.
  CliResult r = run({"model", "history", "acme/r1", "--slot", "model"});
  EXPECT_EQ(r.out, "acme/r1: no pointer history for slot model\n") << r;
}

TEST_F(ModelE2E, ReportFetchesTheNewestBuildAndItsReportFile) {
  // No build number is passed, so the command first asks for a single build to learn the newest
  // id, 42, and then reads that build for its outputs.
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":42}]})"));
  // The report's URL names another host, but only its path and query are used: the third request
  // reaches the fake wiki as `/files/r.json?v=2`.
  wiki.route("GET", "/api/pages/acme/r1/models/builds/42",
             Reply::json(200, R"({"build":{"id":42,"status":"passed","recipe":"kicad",
               "outputs":[{"slot":"report","url":"https://elsewhere.example/files/r.json?v=2"}]}})"));
  wiki.route("GET", "/files/r.json", Reply::json(200, R"({"names":{"applies":false,"reason":"no pins"}})"));
  CliResult r = run({"model", "report", "acme/r1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/pages/acme/r1/models/builds?limit=1",
                                                 "GET /api/pages/acme/r1/models/builds/42",
                                                 "GET /files/r.json?v=2"}));
}

TEST_F(ModelE2E, AReportUrlWithoutASchemeStaysOnTheWiki) {
  // A URL that starts with two slashes would normally name a host. The second request must still
  // arrive at the fake wiki, which is why the log is expected to hold two.
  wiki.route("GET", "/api/pages/acme/r1/models/builds/42",
             Reply::json(200, R"({"build":{"id":42,"status":"passed",
               "outputs":[{"slot":"report","url":"//elsewhere.example/r.json"}]}})"));
  // The fallback answers whatever path the URL is turned into, so the test does not fix that path.
  // Its body is not JSON, and the command must still print something and succeed.
  wiki.fallback(Reply::text(200, "not json"));
  CliResult r = run({"model", "report", "acme/r1", "42"});
  EXPECT_EQ(r.status, 0) << r;
  const auto t = targets();
  ASSERT_EQ(t.size(), 2u) << r;
  EXPECT_EQ(t[0], "GET /api/pages/acme/r1/models/builds/42");
  EXPECT_TRUE(t[1].starts_with("GET /")) << t[1];
  EXPECT_FALSE(r.out.empty()) << r;
}

TEST_F(ModelE2E, ReportOnAPageWithoutBuildsExitsFour) {
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[]})"));
  CliResult r = run({"model", "report", "acme/r1"}, true);
  // Status 4 sets a page without builds apart from a failed request, which gives 1. The details go
  // to standard error, with the empty list kept.
  EXPECT_EQ(r.status, 4) << r;
  EXPECT_TRUE(has(r.err, R"("ref": "acme/r1")")) << r;
  EXPECT_TRUE(has(r.err, R"("builds": [])")) << r;
  EXPECT_TRUE(has(r.err, "MODEL_NO_BUILD_QUEUED")) << r;
}

TEST_F(ModelE2E, PlanWithAndWithoutAPolicy) {
  // A manifest without a policy means the server offers no plan, so the plan route is not asked.
  // The two runs thus make one request each, the total of 2 at the end.
  wiki.route("GET", kModels, Reply::json(200, R"({"models":[]})"));
  CliResult human = run({"model", "plan", "acme/r1"});
  EXPECT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out, "acme/r1: no plan (this server reports none)\n") << human;
  CliResult json = run({"model", "plan", "acme/r1"}, true);
  EXPECT_EQ(json.status, 0) << json;
  EXPECT_TRUE(has(json.out, R"("status": "unavailable")")) << json;
  EXPECT_TRUE(has(json.out, R"("supported": false)")) << json;
  EXPECT_EQ(wiki.request_count(), 2u);
}

TEST_F(ModelE2E, PlanWithAPolicyEndsWithThePolicyLine) {
  wiki.route("GET", kModels, Reply::json(200, R"({"policy":{"buildOnPush":true},"models":[]})"));
  // With a policy in the manifest the plan is requested too, so here the two requests belong to a
  // single run.
  wiki.route("GET", "/api/pages/acme/r1/models/plan", Reply::json(200, R"({"recipe":"kicad","reasons":[]})"));
  CliResult r = run({"model", "plan", "acme/r1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(has(r.out, "policy: builds on push")) << r;
  EXPECT_EQ(wiki.request_count(), 2u);
}

TEST_F(ModelE2E, RebuildQueuesAndHintsTheWait) {
  wiki.route("POST", "/api/pages/acme/r1/models/build", Reply::json(202, R"({"build":{"id":43,"status":"queued"}})"));
  CliResult r = run({"model", "rebuild", "acme/r1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/r1: queued build 43 (queued)\n") << r;
  EXPECT_TRUE(has(r.err, "MODEL_BUILD_QUEUED")) << r;
  // The id from the reply goes into the suggested command, so the user waits for this build and
  // not for whichever is newest later.
  EXPECT_TRUE(has(r.err, "zorv-wiki model wait acme/r1 --build 43")) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, "{}");
}

TEST_F(ModelE2E, ARebuildWithoutAnIdDoesNotWait) {
  // Without an id there is no build to follow. The id prints as `?`, the status falls back to
  // "queued", and despite `--wait` no further request is sent.
  wiki.route("POST", "/api/pages/acme/r1/models/build", Reply::json(202, R"({})"));
  CliResult r = run({"model", "rebuild", "acme/r1", "--wait"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/r1: queued build ? (queued)\n") << r;
  EXPECT_FALSE(has(r.err, "MODEL_BUILD_QUEUED")) << r;
  EXPECT_EQ(wiki.request_count(), 1u);
}

TEST_F(ModelE2E, ARebuildAnsweredAsMissingForAnExistingPageIsForbidden) {
  wiki.route("POST", "/api/pages/acme/r1/models/build",
             Reply::json(404, R"({"error":"not found","code":"PAGE_NOT_FOUND"})"));
  // The page itself can be read, so the 404 on the build route cannot mean that the page is
  // missing. It is reported as a lack of permission instead.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"owner":"acme","slug":"r1"})"));
  CliResult r = run({"model", "rebuild", "acme/r1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(has(r.err, "MODEL_REBUILD_FORBIDDEN")) << r;
}

TEST_F(ModelE2E, RebuildWithWaitFollowsTheQueuedBuild) {
  wiki.route("POST", "/api/pages/acme/r1/models/build", Reply::json(202, R"({"build":{"id":43,"status":"queued"}})"));
  // Build 43 has already failed when the wait first looks, so the command ends with status 1
  // although the rebuild itself was accepted.
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":43,"status":"failed","error":"boom"}]})"));
  wiki.route("GET", kModels, Reply::json(200, R"({"models":[]})"));
  CliResult human = run({"model", "rebuild", "acme/r1", "--wait"});
  EXPECT_EQ(human.status, 1) << human;
  // While waiting, the queued line goes to standard error. A rebuild without `--wait` prints the
  // same line on standard output.
  EXPECT_TRUE(human.err.starts_with("acme/r1: queued build 43 (queued)\n")) << human;
  CliResult json = run({"model", "rebuild", "acme/r1", "--wait"}, true);
  EXPECT_EQ(json.status, 1) << json;
  // In JSON mode the plain line is dropped, and the queued build becomes a key of the envelope,
  // placed ahead of the model's.
  EXPECT_FALSE(has(json.err, "acme/r1: queued build 43")) << json;
  const std::size_t queued = json.err.find("\"queued\"");
  ASSERT_NE(queued, std::string::npos) << json;
  EXPECT_LT(queued, json.err.find("\"model\"")) << json;
}

TEST_F(ModelE2E, TheQueuedLineOfAWaitLosesControlsOnATerminal) {
  wiki.route("POST", "/api/pages/acme/r1/models/build",
             Reply::json(202, R"({"build":{"id":43,"status":"q\u001b[2J\u001b]0;TITLE\u0007"}})"));
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":43,"status":"failed","error":"boom"}]})"));
  wiki.route("GET", kModels, Reply::json(200, R"({"models":[]})"));
  // The run is built by hand because `run()` cannot make standard error a terminal, so the poll
  // interval has to be set again.
  CliResult r = CliRun(home).wiki(wiki).env("ZORV_WIKI_MODEL_POLL_MS", "20").stderr_terminal().run(
      {"model", "rebuild", "acme/r1", "--wait"});
  EXPECT_EQ(r.status, 1) << r;
  // Just the control bytes are removed, two escapes and the bell. The printable rest of the
  // sequences, `[2J` and `]0;TITLE`, stays in the line.
  EXPECT_TRUE(r.err.starts_with("acme/r1: queued build 43 (q[2J]0;TITLE)\n")) << r;
  // Through a pipe the text is left as it came.
  CliResult piped = run({"model", "rebuild", "acme/r1", "--wait"});
  // A hex escape takes in as many hex digits as follow it. Each one here is followed by a bracket,
  // which ends it.
  EXPECT_TRUE(piped.err.starts_with("acme/r1: queued build 43 (q\x1b[2J\x1b]0;TITLE\x07)\n")) << piped;
}

TEST_F(ModelE2E, WaitReportsAPassedBuildAndTimesOut) {
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":43,"status":"passed"}]})"));
  wiki.route("GET", kModels, Reply::json(200, R"({"models":[{"slot":"model","build":43,"sha256":"abc"}]})"));
  // No build is named, so the wait takes the one in the builds list, which has passed already. The
  // output is only required to be non-empty.
  CliResult passed = run({"model", "wait", "acme/r1"});
  EXPECT_EQ(passed.status, 0) << passed;
  EXPECT_FALSE(passed.out.empty()) << passed;
}

TEST_F(ModelE2E, WaitOnAnOpenBuildTimesOutWithStatusThree) {
  // The route gives the same open build at every poll, so nothing but the timeout can end the
  // command.
  wiki.route("GET", kBuilds, Reply::json(200, R"({"builds":[{"id":43,"status":"running"}]})"));
  CliResult r = run({"model", "wait", "acme/r1", "--timeout", "1"});
  EXPECT_EQ(r.status, 3) << r;
  // Status 3 means the wait ran out, as against 1 for a failed build. The suggested command names
  // build 43 and a longer timeout, so a repeat follows the same build.
  EXPECT_TRUE(has(r.err, "zorv-wiki model wait acme/r1 --build 43 --timeout 120")) << r;
}

TEST_F(ModelE2E, FailedRepliesAreExplained) {
  // This 404 has no `code`, which is read as the models feature being off. A 404 with
  // PAGE_NOT_FOUND takes another path, tested next.
  wiki.route("GET", kModels, Reply::json(404, R"({"error":"nope"})"));
  CliResult off = run({"model", "status", "acme/r1"});
  EXPECT_EQ(off.status, 1) << off;
  EXPECT_TRUE(has(off.err, "MODEL_REGISTRY_OFF")) << off;
  CliResult json = run({"model", "status", "acme/r1"}, true);
  EXPECT_EQ(json.status, 1) << json;
  EXPECT_EQ(json.out, "") << json;
  EXPECT_TRUE(has(json.err, "MODEL_REGISTRY_OFF")) << json;
}

TEST_F(ModelE2E, AHiddenSourceIsNamedBeforeAnyMissingPage) {
  wiki.route("GET", kModels, Reply::json(404, R"({"error":"not found","code":"PAGE_NOT_FOUND"})"));
  // The models route says the page is missing, but the page can be read, so the cause is given as
  // a hidden source.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"owner":"acme","slug":"r1"})"));
  CliResult r = run({"model", "status", "acme/r1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(has(r.err, "MODEL_SOURCE_HIDDEN")) << r;
  // The brackets limit the check to the printed code, so the same words elsewhere in the message
  // would not fail the test.
  EXPECT_FALSE(has(r.err, "[PAGE_NOT_FOUND]")) << r;
}

TEST_F(ModelE2E, ARefusedConnectionTakesTheFatalPath) {
  // The fake wiki is left out and the address set by hand. The test relies on nothing listening on
  // port 1 of the local machine.
  CliResult r = CliRun(home).env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:1").run({"model", "status", "acme/r1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(has(r.err, "NETWORK")) << r;
}

TEST_F(ModelE2E, AnHtmlModelsReplyStillPrintsTheStatus) {
  // Both replies have status 200 but are not JSON. The command treats them as having nothing to
  // show and does not fail.
  wiki.route("GET", kModels, Reply::bytes(200, "<html>hi</html>", "text/html"));
  wiki.route("GET", kBuilds, Reply::bytes(200, "<html>hi</html>", "text/html"));
  CliResult r = run({"model", "status", "acme/r1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_FALSE(r.out.empty()) << r;
}

struct ModelImportE2E : ModelE2E {
  // A second server with its own log, so a test can tell what went to the import service from what
  // went to the wiki.
  FakeWiki kestane;

  CliResult import(const std::vector<std::string>& extra, bool token = true) {
    std::vector<std::string> args = {"model", "import", "acme/r1", "--owner", "me"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The slash added to the address must not be doubled in what is built from it: the printed
    // link is expected to have a single one before `me`.
    CliRun r = CliRun(home).wiki(wiki).env("ZORV_KESTANE_IMPORT_URL", kestane.base_url() + "/");
    if (token) r.env("ZORV_WIKI_TOKEN", "t0k");
    return r.run(args);
  }
  void page_with_model() {
    // The model's path in the page's metadata is what lets an import go ahead, and it is also the
    // file named in the success line.
    wiki.route("GET", "/api/pages/acme/r1",
               Reply::json(200, R"({"page":{"owner":"acme","slug":"r1"},"metadata":{"model_3d_path":"r1.glb"}})"));
  }
};

TEST_F(ModelImportE2E, SendsTheBodyInKeyOrderWithTheKey) {
  page_with_model();
  // The two warnings have different shapes: a string is printed as it is, an object as its JSON
  // text.
  kestane.route("POST", "/api/molecules/import",
                Reply::json(200, R"({"name":"R1","version":"1.0.0","warnings":["thin wall",{"code":"x"}]})"));
  CliResult r = import({"--name", "R1"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(has(r.out, "acme/r1: imported into Kestane as me/R1, version 1.0.0, from r1.glb\n")) << r;
  EXPECT_TRUE(has(r.out, kestane.base_url() + "/me/molecules/R1\n")) << r;
  EXPECT_TRUE(has(r.err, "thin wall")) << r;
  EXPECT_TRUE(has(r.err, R"({"code":"x"})")) << r;
  const auto reqs = kestane.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The raw text is compared, so the order of the keys is fixed too, with the optional `name`
  // last.
  EXPECT_EQ(reqs[0].body, R"({"wikiRef":"acme/r1","owner":"me","includeSource":true,"name":"R1"})");
  // The wiki token is sent to the import service under this header alone. The two headers checked
  // below must not go along.
  EXPECT_EQ(reqs[0].header("X-Api-Key"), "t0k");
  EXPECT_FALSE(reqs[0].has_header("Authorization"));
  EXPECT_FALSE(reqs[0].has_header("X-Zorv-Platform"));
}

TEST_F(ModelImportE2E, WithoutANameOrTokenTheKeysAreLeftOut) {
  page_with_model();
  // The empty reply leaves both the name and the version unknown, and each is printed as `?`.
  kestane.route("POST", "/api/molecules/import", Reply::json(200, R"({})"));
  CliResult r = import({}, false);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(has(r.out, "as me/?, version ?")) << r;
  ASSERT_EQ(kestane.requests().size(), 1u);
  EXPECT_EQ(kestane.requests()[0].body, R"({"wikiRef":"acme/r1","owner":"me","includeSource":true})");
  EXPECT_FALSE(kestane.requests()[0].has_header("X-Api-Key"));
}

TEST_F(ModelImportE2E, RefusalsByStatus) {
  page_with_model();
  struct Case {
    Reply reply;
    std::string code;
    std::string part;
  };
  // The two 404 cases differ only in their body: with an error message it is a failed import of
  // this page, without one the service is taken to have no such endpoint. A 405 counts the same as
  // the latter. The body of the 500 is not JSON, so it is reported as having no message.
  const Case cases[] = {
      {Reply::json(404, R"({"error":"Wiki page not accessible"})"), "KESTANE_IMPORT_FAILED", "check the reference"},
      {Reply::json(404, "{}"), "KESTANE_IMPORT_NO_ENDPOINT", "has no molecule import endpoint"},
      {Reply::json(405, "{}"), "KESTANE_IMPORT_NO_ENDPOINT", "has no molecule import endpoint"},
      {Reply::text(500, "oops"), "KESTANE_IMPORT_FAILED", "(HTTP 500): no message"},
  };
  for (const Case& c : cases) {
    // Setting the route again replaces the reply of the case before.
    kestane.route("POST", "/api/molecules/import", c.reply);
    CliResult r = import({});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(has(r.err, c.code)) << r;
    EXPECT_TRUE(has(r.err, c.part)) << r;
  }
}

TEST_F(ModelImportE2E, APageWithoutAModelSendsNothingToKestane) {
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"page":{"owner":"acme","slug":"r1"},"metadata":{}})"));
  CliResult r = import({});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(has(r.err, "MODEL_IMPORT_NO_MODEL")) << r;
  // The wiki is still asked for the page, since its metadata shows that there is no model. The
  // refusal comes before the import service is contacted.
  EXPECT_EQ(kestane.request_count(), 0u);
}

TEST_F(ModelImportE2E, AnotherWikiIsRefusedBeforeAnyRequest) {
  // Setting ZORV_KESTANE_URL does not lift the refusal. The runs in `import()` are let through
  // with ZORV_KESTANE_IMPORT_URL, which is set in neither round.
  for (bool local_kestane : {false, true}) {
    CliRun run = CliRun(home).wiki(wiki);
    if (local_kestane) run.env("ZORV_KESTANE_URL", kestane.base_url());
    CliResult r = run.run({"model", "import", "acme/r1", "--owner", "me"});
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(has(r.err, "MODEL_IMPORT_OTHER_WIKI")) << r;
  }
  // Counted after the loop, so the zeros cover both rounds: the refusal comes even before the page
  // is read.
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_EQ(kestane.request_count(), 0u);
}

}  // namespace
}  // namespace zw
