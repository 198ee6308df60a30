// The admin handler in-process against the fake wiki: each road's end, a printed reply or a
// refused one, with the status the command ends with and one envelope on one stream.
#include "commands/admin/admin_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/in_process.h"
#include "support/helper_test_client.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace zw::admin {
namespace {

using test::InProcessResult;
using test::Reply;

// The members build on one another from top to bottom: client from wiki and home, context from
// client and home. Reordering them would use an object before it is constructed.
class AdminRun : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  test::WikiClient client{wiki, home, "tok"};
  test::TestContext context{*client, home};

  // Runs the handler directly, without the parser, and in JSON mode, so the tests can read the
  // output as an envelope.
  InProcessResult run(const AdminCommand& command) {
    return test::run_in_process(true, [&] { return run_admin_command(command, context.context); });
  }
};

// A command with the one method and path at which the fake wiki answers it.
struct Road {
  const char* name;
  AdminCommand command;
  const char* method;
  const char* path;
};

// One road per way a reply reaches the printer: checked and printed, printed as it came, a
// not-deployed route, a backfill, the drain gate.
const std::vector<Road>& roads() {
  // Weights given to `Scoring` make it a PUT. `MaterializeRepos` is left at its defaults, without
  // the execute flag. `Clients` has no floors, so its road needs no verdict.
  static const std::vector<Road> kRoads = {
      {"checked", Health{}, "GET", "/api/admin/health"},
      {"as it came", Scoring{{"stars=2"}}, "PUT", "/api/admin/scoring"},
      {"not deployed", ScoreList{}, "GET", "/api/admin/score"},
      {"feature", Feature{"acme/x"}, "POST", "/api/pages/acme/x/feature"},
      {"backfill", MaterializeRepos{}, "POST", "/api/admin/materialize-repos"},
      {"drain gate", Clients{"zorv-wiki", 1, {}}, "GET", "/api/admin/clients"},
  };
  return kRoads;
}

// The command must stop at the first failed reply, whichever road it takes: nothing on standard
// output, one envelope on standard error, one request sent.
TEST_F(AdminRun, AFailedReplyEndsWithOneErrorEnvelopeAndStatusOne) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    // Drops the requests of earlier roads, so that the count at the end of the loop belongs to
    // this road.
    wiki.clear_requests();
    wiki.route(road.method, road.path, Reply::json(500, R"({"error":"boom","code":"INTERNAL"})"));
    const InProcessResult r = run(road.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(r.err.ends_with("}\n")) << r.err;
    // A closing brace, a line break and an opening brace would be the seam between two envelopes
    // printed one after the other.
    EXPECT_EQ(r.err.find("}\n{"), std::string::npos) << r.err;
    const Json env = test::parse_json(r.err);
    EXPECT_EQ(env["status"], "error");
    EXPECT_EQ(env["data"]["http_status"], 500);
    EXPECT_EQ(env["data"]["response"]["error"], "boom");
    // Nothing a success would add: no dry-run mark.
    for (const std::string& code : test::hint_codes(env)) EXPECT_NE(code, "DRY_RUN");
    EXPECT_EQ(wiki.requests().size(), 1u);
  }
}

// The same small body is enough for every road, including the drain gate, which accepts a reply
// without a `versions` array.
TEST_F(AdminRun, AGoodReplyIsPrintedOnStandardOutputWithStatusZero) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    wiki.route(road.method, road.path, Reply::json(200, R"({"total":3})"));
    const InProcessResult r = run(road.command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::parse_json(r.out)["status"], "ok") << r.out;
  }
}

TEST_F(AdminRun, ANotDeployedRouteIsUnavailableWithStatusZeroAndACodedOneFails) {
  // The two replies are served in turn, one per run. Both are 404, and the `code` field tells them
  // apart: without it the route is taken as not deployed, with it the wiki has answered and the
  // command fails.
  wiki.route("GET", "/api/admin/score",
             {Reply::json(404, R"({"error":"not found"})"), Reply::json(404, R"({"error":"x","code":"NOT_FOUND"})")});
  const InProcessResult unavailable = run(ScoreList{});
  EXPECT_EQ(unavailable.status, 0);
  EXPECT_EQ(unavailable.err, "");
  EXPECT_EQ(test::parse_json(unavailable.out)["status"], "unavailable");
  const InProcessResult missing = run(ScoreList{});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(test::parse_json(missing.err)["data"]["http_status"], 404);
}

// `--boost` and `--suppress` together pass the grammar, so the handler has to refuse them, and it
// must do so before contacting the wiki. The empty request list proves the order.
TEST_F(AdminRun, ALocalRefusalSendsNothingAndIsPrintedOnceByTheEnd) {
  const InProcessResult r = run(Feature{"acme/x", true, true, false});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::parse_json(r.err)["data"]["error"], "pass only one of --boost / --suppress / --clear");
  EXPECT_TRUE(wiki.requests().empty());
}

}  // namespace
}  // namespace zw::admin
