#include "core/timestamp_age.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/package/time_stamp.h"

namespace zw::core {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-03-01T00:00:00Z: the day after a leap day, so calendar slips show.
const system_clock::time_point kNow{seconds{1709251200}};

TEST(TimestampAge, BoundariesOfEachUnit) {
  struct Case {
    const char* stamp;
    const char* age;
  } cases[] = {
      {"2024-02-29T23:59:01Z", "just now"},  // 59 s
      {"2024-02-29T23:59:00Z", "1m ago"},    // 60 s
      {"2024-02-29T23:00:01Z", "59m ago"},   // 3599 s
      {"2024-02-29T23:00:00Z", "1h ago"},    // 3600 s
      {"2024-02-29T00:00:01Z", "23h ago"},   // 86399 s
      {"2024-02-29T00:00:00Z", "1d ago"},    // 86400 s, across the leap day
      {"2023-03-01T00:00:00Z", "366d ago"},  // a leap year
      {"2024-03-05T00:00:00Z", "just now"},  // in the future
      {"2024-02-29 23:00:00", "1h ago"},     // a space reads like "T"
      {"2024-02-29T23:00:00.999Z", "1h ago"},      // fractional seconds dropped
      {"2024-02-29T23:00:30+02:00", "1h ago"},     // offset after the seconds: seconds read as 0, taken as UTC
      {"2024-02-29T23:00:00.5+02:00", "1h ago"},   // offset after a fraction: ignored
      {"2024-02-29T23:00ZZZ", "1h ago"},           // every trailing Z goes
      {"+2024-+02-+29T23:00:00", "1h ago"},        // a leading "+" is allowed
      {"2024-02-29-junk 23:00:00", "1h ago"},      // a third "-" ends the day
      {"2024-01-60T00:00:00Z", "1d ago"},          // day 60 of January is 29 February
      {"2023-14-29T00:00:00Z", "1d ago"},          // month 14 of 2023 is February 2024
      {"2024-03-00T00:00:00Z", "1d ago"},          // day 0 is the last day of the month before
      {"2024-02-29T-1:00:00Z", "1d ago"},          // a negative hour goes back into the day before
  };
  for (const Case& c : cases) EXPECT_EQ(timestamp_age(c.stamp, kNow), c.age) << c.stamp;
}

TEST(TimestampAge, UnreadableTextComesBackUnchanged) {
  for (const char* stamp : {"", "yesterday", "2024-02-29", "2024-02T10:00", "-02-29T10:00", "2024--29T10:00",
                            "2024-02-T10:00", "2024-0x-29T10:00", "2024-02-29T10", "2024-02-29T10:", "2024-02-29Tab:00",
                            "2024-02-29T10:0a", "99999999999999999999-01-01T00:00", "2024-02-29T+:00"})
    EXPECT_EQ(timestamp_age(stamp, kNow), stamp) << stamp;
}

TEST(TimestampAge, HugeFieldsNeitherFailNorWrap) {
  EXPECT_EQ(timestamp_age("9223372036854775807-12-31T00:00:00", kNow), "just now");
  EXPECT_EQ(timestamp_age("1-01-01T9223372036854775807:00:00", kNow), "just now");
  EXPECT_EQ(timestamp_age("2024-02-29T-9223372036854775808:00", kNow), "384307168202282326d ago");
  EXPECT_EQ(timestamp_age("2024-02-29T00:-9223372036854775808", kNow), "6405119470038039d ago");
}

TEST(TimestampAge, ClockBefore1970CountsAsNoTimePassed) {
  const system_clock::time_point before{seconds{-1000}};
  EXPECT_EQ(timestamp_age("1960-01-01T00:00:00Z", before), "just now");
}

TEST(TimestampAge, ReadsTheRealClock) {
  // Made from the real clock with margins far wider than any test run.
  const auto now = system_clock::now();
  EXPECT_EQ(parse_iso_datetime(pkg_detail::format_iso8601(now - std::chrono::hours(3) - std::chrono::minutes(20))),
            "3h ago");
  EXPECT_EQ(parse_iso_datetime(pkg_detail::format_iso8601(now - std::chrono::hours(24 * 5 + 12))), "5d ago");
  EXPECT_EQ(parse_iso_datetime(pkg_detail::format_iso8601(now + std::chrono::hours(1))), "just now");
}

}  // namespace
}  // namespace zw::core
