// The deadline of a wait: time left, request limits and pauses capped by it, and no deadline.
#include "commands/common/deadline_wait.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

using namespace std::chrono_literals;
using Durations = std::vector<platform::Clock::Duration>;

TEST(DeadlineWait, LimitsAndPausesAreCappedByTheTimeLeft) {
  platform::FakeClock clock;
  DeadlineWait wait = DeadlineWait::within(clock, 10s);
  EXPECT_EQ(wait.left(), std::optional<platform::Clock::Duration>(10s));
  EXPECT_EQ(wait.request_limit(30s), 10s);
  EXPECT_EQ(wait.request_limit(3s), 3s);
  EXPECT_TRUE(wait.pause(4s));
  clock.advance(5s);
  EXPECT_EQ(wait.elapsed(), 9s);
  EXPECT_EQ(wait.request_limit(30s), 1s);
  EXPECT_EQ(wait.request_limit(30s, 200ms), 1s);
  EXPECT_TRUE(wait.pause(5s));  // only the second left
  EXPECT_TRUE(wait.passed());
  EXPECT_EQ(wait.request_limit(30s, 200ms), 200ms);  // at the deadline a request still gets its least limit
  EXPECT_FALSE(wait.pause(5s));
  EXPECT_EQ(clock.sleeps(), (Durations{4s, 1s}));
}

TEST(DeadlineWait, WithoutADeadlineNothingIsCapped) {
  platform::FakeClock clock;
  DeadlineWait wait(clock, std::nullopt);
  clock.advance(24h);
  EXPECT_FALSE(wait.left());
  EXPECT_FALSE(wait.passed());
  EXPECT_EQ(wait.request_limit(90s), 90s);
  EXPECT_TRUE(wait.pause(15s));
  EXPECT_EQ(clock.sleeps(), Durations{15s});
  // The largest budget computes without overflow.
  EXPECT_FALSE(DeadlineWait::within(clock, platform::Clock::Duration::max()).passed());
}

}  // namespace
}  // namespace zw
