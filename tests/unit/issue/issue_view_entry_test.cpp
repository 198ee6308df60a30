// `issue view` in-process with a clock the test sets: the timeline's ages are counted from the
// context's clock, not the machine's.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "commands/issue/issue_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/helper_test_client.h"
#include "support/in_process.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace zw::issue {
namespace {

using namespace std::chrono;
using test::Reply;

// The view takes two requests: the page and number give the id d_9, which then selects the
// discussion. The only event is at 09:00 on 2 January 2025, so a clock at noon on 12 January is 10
// days and 3 hours later, and one at noon on 2 March is 59 days and 3 hours later; the part day is
// dropped.
TEST(IssueViewEntry, TheTimelineAgesFollowTheContextClock) {
  test::TempHome home;
  test::FakeWiki wiki;
  const test::WikiClient client(wiki, home);
  wiki.route("GET", "/api/pages/acme/board/issues/3", Reply::json(200, R"({"id":"d_9"})"));
  wiki.route("GET", "/api/discussions/d_9",
             Reply::json(200, R"({"discussion":{"id":"d_9"},"events":[
               {"kind":"closed","actor_handle":"al","created_at":"2025-01-02T09:00:00Z"}],"replies":[]})"));
  const struct {
    sys_days day;
    const char* age;
  } cases[] = {{sys_days{2025y / 1 / 12}, "10d ago"}, {sys_days{2025y / 3 / 2}, "59d ago"}};
  for (const auto& c : cases) {
    // A new context for each case, because the clock is fixed when it is built.
    test::TestContext in(*client, home, "", c.day + hours{12});
    const IssueCommand line = View{"acme/board", "3"};
    const test::InProcessResult r = test::run_in_process(true, [&] { return run_issue_command(line, in.context); });
    ASSERT_EQ(r.status, 0) << r.err;
    const Json out = test::parse_json(r.out);
    // Stays empty when the hint is absent, so the comparison below then fails and prints the
    // output.
    std::string timeline;
    for (const Json& hint : out["hints"])
      if (hint["code"] == "ISSUE_TIMELINE") timeline = hint["message"].get<std::string>();
    EXPECT_EQ(timeline, std::string("timeline, oldest first:\n  @al closed this \u00b7 ") + c.age) << r.out;
    EXPECT_EQ(in.reads, 0u);
  }
}

}  // namespace
}  // namespace zw::issue
