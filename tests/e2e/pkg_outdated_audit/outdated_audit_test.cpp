// `pkg outdated` and `pkg audit` end to end: the requests they send for the installed records,
// the quiet probe's exit status, and the deprecation report.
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
using test::TempHome;
using test::parse_json;

// Each test writes an install index into a temporary home, runs the CLI against a fake wiki, and
// checks the exit status, the output and the requests the wiki recorded. GoogleTest builds a new
// object per test, so records, routes and the request log start fresh each time. The index has to
// be written before the run that should see it.
struct StoreE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  // Returned by value so a test can add more environment before running, as the quiet test does.
  // The prefix must stay the folder index() writes to, or the command would not see the records.
  CliRun runner() const {
    CliRun run(home);
    run.wiki(wiki).env("ZORVPKG_PREFIX", (home.path() / "store").string());
    return run;
  }
  CliResult run(const std::vector<std::string>& args) const { return runner().run(args); }
  void index(const std::string& text) { home.write("store/.installed.json", text); }
};

TEST_F(StoreE2E, OutdatedSendsEveryRecordInOneEncodedValue) {
  // The second version is a number, not text; it is expected to go out as 0.0.0 rather than drop
  // the record or stop the run.
  index(R"({"acme/tool":{"version":"1.0.0"},"acme/lib":{"version":7}})");
  wiki.route("GET", "/api/packages/check",
             Reply::json(200, R"({"updates":[{"name":"acme/tool","latest":"2.0.0"}],"hints":[)"
                              R"({"level":"info","code":"SERVER_SAYS","message":"hello"}]})"));
  CliResult r = run({"pkg", "outdated", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].target, "/api/packages/check?installed=acme%2Ftool%401.0.0%2Cacme%2Flib%400.0.0");
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["updates"][0]["latest"], "2.0.0");
  // The wiki sent the hints beside the updates; they must surface at the top level of the
  // envelope, not under data.
  ASSERT_TRUE(env.contains("hints")) << r;
  EXPECT_EQ(env["hints"][0]["code"], "SERVER_SAYS");

  // Routing the same method and path again has to replace the first reply; the second run depends
  // on that.
  wiki.route("GET", "/api/packages/check", Reply::json(500, R"({"error":"boom"})"));
  CliResult failed = run({"pkg", "outdated", "--json"});
  EXPECT_EQ(failed.status, 1) << failed;
  // Both streams are searched together, so this does not pin which one carries the error envelope.
  EXPECT_NE((failed.out + failed.err).find("\"status\": \"error\""), std::string::npos) << failed;
}

TEST_F(StoreE2E, QuietOutdatedAnswersByStatusAlone) {
  struct Case {
    const char* what;
    // When false the index is an empty object, and the run must then send no request at all.
    bool installed;
    Reply reply;
    int status;
  };
  // Only a non-empty updates list gives 1. The last row's reply does list an update, so its 0
  // shows that an empty store decides the answer before the wiki is asked.
  const Case cases[] = {
      {"something outdated", true, Reply::json(200, R"({"updates":["x"]})"), 1},
      {"nothing outdated", true, Reply::json(200, R"({"updates":[]})"), 0},
      {"a wiki error", true, Reply::json(500, R"({"error":"boom"})"), 0},
      {"an empty store", false, Reply::json(200, R"({"updates":["x"]})"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    index(c.installed ? R"({"acme/tool":{"version":"1.0.0"}})" : "{}");
    wiki.route("GET", "/api/packages/check", c.reply);
    // The log keeps growing over the cases, so only the difference counts: the first case goes
    // from 0 to 2, the last one adds nothing.
    const std::size_t before = wiki.requests().size();
    // JSON mode switched on through the environment must not make the quiet probe print an
    // envelope.
    for (bool json : {false, true}) {
      CliRun quiet = runner();
      if (json) quiet.env("ZORV_WIKI_JSON", "1");
      CliResult r = quiet.run({"pkg", "outdated", "--quiet"});
      EXPECT_EQ(r.status, c.status) << r;
      EXPECT_EQ(r.out, "") << r;
      EXPECT_EQ(r.err, "") << r;
    }
    // Two runs with one request each, so the row with the 500 also shows that a failed check is
    // not retried.
    EXPECT_EQ(wiki.requests().size() - before, c.installed ? 2u : 0u);
  }

  index(R"({"acme/tool":{"version":"1.0.0"}})");
  // Built by hand because runner() would point the command at the fake wiki, which does answer.
  CliResult refused = CliRun(home)
                          .env("ZORVPKG_PREFIX", (home.path() / "store").string())
                          .env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:1")
                          .run({"pkg", "outdated", "--quiet"});
  // An unreachable wiki is no answer: silent, and not "updates exist".
  EXPECT_EQ(refused.status, 0) << refused;
  EXPECT_EQ(refused.out, "") << refused;
  EXPECT_EQ(refused.err, "") << refused;
  // Without --quiet the failure is still reported.
  CliResult loud = CliRun(home)
                       .env("ZORVPKG_PREFIX", (home.path() / "store").string())
                       .env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:1")
                       .run({"pkg", "outdated"});
  EXPECT_EQ(loud.status, 1) << loud;
  EXPECT_EQ(loud.out, "") << loud;
  EXPECT_NE(loud.err.find("connect"), std::string::npos) << loud;
}

TEST_F(StoreE2E, AuditReportsDeprecatedInstalledVersions) {
  // Ten records: one is linked and left out of the count, which gives 9 checked. Of those, evil/x
  // has ".." as owner and must not be looked up, which leaves 8 requests.
  index(R"({
    "acme/a": {"version": "1.0.0", "owner": "acme", "slug": "a"},
    "acme/b": {"version": "1.0.0", "owner": "acme", "slug": "b"},
    "acme/c": {"version": "1.0.0", "owner": "acme", "slug": "c"},
    "acme/d": {"version": "1.0.0", "owner": "acme", "slug": "d"},
    "acme/e": {"version": "1.0.0", "owner": "acme", "slug": "e"},
    "acme/linked": {"version": "1.0.0", "owner": "acme", "slug": "linked", "linked": true},
    "bare": {"version": "2.0.0"},
    "evil/x": {"version": "1.0.0", "owner": "..", "slug": "x"},
    "acme/down": {"version": "1.0.0", "owner": "acme", "slug": "down"},
    "acme/odd": {"version": "1.0.0", "owner": "acme", "slug": "odd"}
  })");
  // Takes raw JSON text, so a boolean, a quoted string or null can be spliced in. Version 0.9.0 is
  // deprecated in every such reply but not installed; an audit that ignored the version would
  // report too much.
  const auto versions = [](const std::string& deprecated) {
    return Reply::json(200, R"({"versions":[{"version":"0.9.0","deprecated":true},{"version":"1.0.0","deprecated":)" +
                                deprecated + "}]}");
  };
  wiki.route("GET", "/api/packages/acme/a/versions", versions("true"));
  wiki.route("GET", "/api/packages/acme/b/versions", versions("\"use 2\""));
  wiki.route("GET", "/api/packages/acme/c/versions", versions("\"\""));
  wiki.route("GET", "/api/packages/acme/d/versions", versions("false"));
  wiki.route("GET", "/api/packages/acme/e/versions", versions("null"));
  wiki.route("GET", "/api/packages/bare/versions",
             Reply::json(200, R"({"versions":[{"version":"2.0.0","deprecated":"gone"}]})"));
  // A server error and a reply with no versions list still count as checked, but add nothing to
  // the report.
  wiki.route("GET", "/api/packages/acme/down/versions", Reply::json(500, R"({"error":"x"})"));
  wiki.route("GET", "/api/packages/acme/odd/versions", Reply::json(200, R"({"items":[]})"));
  CliResult r = run({"pkg", "audit", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  // Comparing the dumped text pins the order of keys and entries as well as their values.
  EXPECT_EQ(env["data"].dump(),
            R"({"checked":9,"linked_skipped":1,"deprecated":[)"
            R"({"package":"acme/a","version":"1.0.0","deprecated":true},)"
            R"({"package":"acme/b","version":"1.0.0","deprecated":"use 2"},)"
            R"({"package":"bare","version":"2.0.0","deprecated":"gone"}]})");
  ASSERT_EQ(env["hints"].size(), 1u);
  EXPECT_EQ(env["hints"][0]["code"], "DEPRECATED_INSTALLS");
  EXPECT_EQ(env["hints"][0]["message"], "3 of 9 installed package(s) are on a deprecated version");
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki pkg update");
  // The linked package must not be asked about, and the ".." owner must not reach a URL, where it
  // could climb out of the packages path.
  for (const auto& req : wiki.requests()) {
    EXPECT_EQ(req.path.find("linked"), std::string::npos) << req.path;
    EXPECT_EQ(req.target.find(".."), std::string::npos) << req.target;
  }
  // These are a, b, c, d, e, bare, down and odd, one lookup each.
  EXPECT_EQ(wiki.requests().size(), 8u);
}

TEST_F(StoreE2E, AuditIsCleanWhenEveryLookupFails) {
  // The second record has neither owner nor slug, yet it counts towards the 2 checked like the
  // first.
  index(R"({"acme/tool":{"version":"1.0.0","owner":"acme","slug":"tool"},"x":{"version":"1"}})");
  CliResult r = CliRun(home)
                    .env("ZORVPKG_PREFIX", (home.path() / "store").string())
                    .env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:1")
                    .run({"pkg", "audit", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"].dump(), R"({"checked":2,"linked_skipped":0,"deprecated":[]})");
  EXPECT_EQ(env["hints"][0]["code"], "AUDIT_CLEAN");
  EXPECT_EQ(env["hints"][0]["message"], "no deprecated installs (2 checked)");
}

}  // namespace
}  // namespace zw
