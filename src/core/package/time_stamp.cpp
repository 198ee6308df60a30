/*
 * Turns system clock time points into UTC text in four layouts, all built from one calendar split
 * done in plain integer arithmetic, without the C library's time zone or shared buffers.
 */
#include "core/package/time_stamp.h"

#include <cstdint>

#include <fmt/core.h>

namespace zw::pkg_detail {

namespace {

struct Utc {
  std::int64_t year, month, day, hour, minute, second, millis;
};

Utc to_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  // Must come before the split: C++ division truncates toward zero, so a negative count would give
  // negative remainders and wrong fields.
  if (since.count() < 0) since = nanoseconds(0);
  auto secs = duration_cast<seconds>(since);
  std::int64_t millis = duration_cast<milliseconds>(since - secs).count();
  std::int64_t total = secs.count();
  std::int64_t days = total / 86400;
  std::int64_t sod = total % 86400;

  // Civil date from a day count, over 400-year eras of 146,097 days (March-based years).
  std::int64_t z = days + 719468;
  // For 1970-01-01, z is 719468, which gives era 4 and doe 135080.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 stays within 0 to 399; doe 135080 gives 369.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, putting the leap day last: doy 306 gives mp 10, so January 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so 1969 becomes 1970 here.
  if (month <= 2) ++year;
  return {year, month, day, sod / 3600, sod % 3600 / 60, sod % 60, millis};
}

}  // namespace

std::string format_iso8601(std::chrono::system_clock::time_point t) {
  Utc u = to_utc(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", u.year, u.month, u.day, u.hour, u.minute,
                     u.second, u.millis);
}

// Milliseconds are dropped, not rounded, so times within one second give equal text.
std::string format_compact_utc(std::chrono::system_clock::time_point t) {
  Utc u = to_utc(t);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", u.year, u.month, u.day, u.hour, u.minute, u.second);
}

std::string format_utc_seconds(std::chrono::system_clock::time_point t) {
  Utc u = to_utc(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", u.year, u.month, u.day, u.hour, u.minute, u.second);
}

std::string format_utc_date(std::chrono::system_clock::time_point t) {
  Utc u = to_utc(t);
  return fmt::format("{:04}-{:02}-{:02}", u.year, u.month, u.day);
}

}  // namespace zw::pkg_detail
