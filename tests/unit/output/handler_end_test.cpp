// The ends a handler returns: what is printed, and the status the start-up ends the process with.
#include <gtest/gtest.h>

#include "output/output.h"
#include "support/in_process.h"

namespace zw::output {
namespace {

using zw::test::run_in_process;

TEST(HandlerEnds, StatusAndStreamsForEachKindOfEnd) {
  auto http = run_in_process(false, []() -> Result<int> { return http_failure(404, Json{{"error", "missing"}}); });
  EXPECT_EQ(http.status, 1);
  EXPECT_EQ(http.out, "");
  EXPECT_NE(http.err.find("\"http_status\": 404"), std::string::npos) << http.err;

  // The chosen status 3 takes the place of the 1 that the plain HTTP failure above ends with.
  auto chosen = run_in_process(true, []() -> Result<int> { return failure(Json{{"error", "no"}}, {}, 3); });
  EXPECT_EQ(chosen.status, 3);
  EXPECT_EQ(Json::parse(chosen.err)["status"], "error");

  // A failure nobody printed is printed once, by the end itself.
  auto plain = run_in_process(true, []() -> Result<int> { return Error("disk on fire"); });
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(Json::parse(plain.err)["data"]["error"], "disk on fire");

  auto outcome = run_in_process(false, []() -> Result<void> {
    // With status 2, finish_outcome returns a failed result even though the outcome has been dealt
    // with. The macro hands that result straight back to the caller, so the lines after it are not
    // reached and the process ends with 2, not with the 0 of ok().
    ZW_TRY_VOID(finish_outcome({"half of it"}, Json{{"done", 1}}, {}, 2));
    ADD_FAILURE() << "a failed outcome must end the handler";
    return ok();
  });
  EXPECT_EQ(outcome.status, 2);

  auto fine = run_in_process(false, []() -> Result<void> { return print_reply(200, Json{{"a", 1}}); });
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.err, "");
  EXPECT_NE(fine.out.find("\"a\": 1"), std::string::npos) << fine.out;

  // A reply outside the success range leaves standard output empty, so a reader of that stream
  // does not take an error body for a result.
  auto refused = run_in_process(false, []() -> Result<void> { return print_reply(500, Json{{"error", "x"}}); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");

  // A handler may end through ended() or by returning a bare number; either way the number becomes
  // the exit status.
  EXPECT_EQ(run_in_process(false, []() -> Result<int> { return ended(0); }).status, 0);
  EXPECT_EQ(run_in_process(false, []() -> Result<int> { return 4; }).status, 4);
}

}  // namespace
}  // namespace zw::output
