/*
 * Pins the text form of UTC times by sending fixed epoch offsets through at() and comparing whole
 * strings, with leap days, the turn of a century and times before 1970 as the corners.
 */
#include "core/package/time_stamp.h"

#include <gtest/gtest.h>

namespace zw::pkg_detail {
namespace {

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(FormatUtcSeconds, CalendarCorners) {
  struct Case {
    std::int64_t seconds;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},  // before the epoch reads as the epoch
      {-86400 * 400, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 has no 29 February
  };
  for (const Case& c : cases) EXPECT_EQ(format_utc_seconds(at(c.seconds)), c.want) << c.seconds;
}

TEST(FormatUtcSeconds, DropsTheFraction) {
  // The 999 ms are cut off, not rounded, or the text would jump to 1 March.
  EXPECT_EQ(format_utc_seconds(at(1709251199) + std::chrono::milliseconds(999)), "2024-02-29T23:59:59Z");
}

TEST(FormatUtcDate, DatePart) {
  EXPECT_EQ(format_utc_date(at(1709251199)), "2024-02-29");
  // Plain arithmetic would give 1969-12-31 here; the date is held at the epoch as well.
  EXPECT_EQ(format_utc_date(at(-5)), "1970-01-01");
  EXPECT_EQ(format_utc_date(at(4102444800)), "2100-01-01");
}

}  // namespace
}  // namespace zw::pkg_detail
