// The activity handler in-process against the fake wiki: a refused reply ends each road before
// anything of a result is printed; a good one ends with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/activity/activity_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/in_process.h"
#include "support/helper_test_client.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace zw::activity {
namespace {

using test::InProcessResult;
using test::Reply;

// Member order matters: the client is built from the wiki and the home, and the context from the
// client and the home, so each must be declared after what it uses. Destruction then runs the
// other way round.
class ActivityRun : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  test::WikiClient client{wiki, home, "tok"};
  test::TestContext context{*client, home};
};

// One command record together with the method and path on which the fake wiki has to answer it.
struct Road {
  const char* name;
  cli::Activity line;
  const char* method;
  const char* path;
};

// The record is built by hand, so the range that the parser would fill in for a bare line is set
// here.
cli::Activity feed(bool md) {
  cli::Activity a;
  a.range = "last-week";
  a.md = md;
  return a;
}

// Starts from a plain feed record so that the range is set and `md` is off, then swaps in the
// subcommand.
cli::Activity sub(ActivityCommand command) {
  cli::Activity a = feed(false);
  a.command = std::move(command);
  return a;
}

const std::vector<Road>& roads() {
  static const std::vector<Road> kRoads = {
      {"feed", feed(false), "GET", "/api/users/me/activity"},
      {"feed --md", feed(true), "GET", "/api/users/me/activity"},
      {"claim", sub(Claim{"a@b.c"}), "POST", "/api/users/me/activity/identities"},
      {"identities", sub(Identities{}), "GET", "/api/users/me/activity/identities"},
      {"unclaim", sub(Unclaim{"a@b.c"}), "DELETE", "/api/users/me/activity/identities"},
      {"sweep", sub(Sweep{}), "POST", "/api/admin/activity/sweep"},
      {"overview", sub(Overview{}), "GET", "/api/admin/activity"},
  };
  return kRoads;
}

// The refused body also carries markdown and totals, so a handler that went on after the error
// would have something to print and be caught. Every road runs in both output modes.
TEST_F(ActivityRun, ARefusedReplyEndsTheRoadWithItsErrorAlone) {
  for (bool json_mode : {false, true}) {
    for (const Road& road : roads()) {
      SCOPED_TRACE(std::string(road.name) + (json_mode ? " --json" : ""));
      // The last check wants exactly one request, so those of earlier rounds are dropped first.
      wiki.clear_requests();
      wiki.route(road.method, road.path,
                 Reply::json(403, R"({"error":"nope","markdown":"# report","totals":{"commits":1}})"));
      const InProcessResult r = test::run_in_process(json_mode, [&] { return run_activity_command(road.line, context.context); });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("\"http_status\": 403"), std::string::npos) << r.err;
      // Neither the feed's lines, the overview's nor the report follow the error.
      EXPECT_EQ(r.err.find("activity:"), std::string::npos) << r.err;
      // The line break is part of the search on purpose: the envelope may quote the reply's
      // markdown, but there a quote mark follows the text. Text plus line break means the report
      // itself was printed.
      EXPECT_EQ(r.err.find("# report\n"), std::string::npos) << r.err;
      if (json_mode) {
        EXPECT_EQ(test::parse_json(r.err)["status"], "error");
      }
      EXPECT_EQ(wiki.requests().size(), 1u);
    }
  }
}

TEST_F(ActivityRun, AGoodReplyEndsWithStatusZero) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    // One body serves every road: the markdown feeds the `--md` road and the empty list feeds
    // `identities`.
    wiki.route(road.method, road.path, Reply::json(200, R"({"markdown":"# report","identities":[]})"));
    const InProcessResult r = test::run_in_process(true, [&] { return run_activity_command(road.line, context.context); });
    EXPECT_EQ(r.status, 0) << r.err;
    // With `--md` the report comes out as plain text even though JSON mode is on; the other roads
    // print an envelope.
    if (road.line.md) {
      EXPECT_EQ(r.out, "# report\n");
    } else {
      EXPECT_EQ(test::parse_json(r.out)["status"], "ok") << r.out;
    }
  }
}

}  // namespace
}  // namespace zw::activity
