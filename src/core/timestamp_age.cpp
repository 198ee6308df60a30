#include "core/timestamp_age.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>


#include "platform/clock.h"

namespace zw::core {

namespace {

// Wide enough that no 64-bit field can overflow the day and second arithmetic.
__extension__ typedef __int128 Wide;

// A signed 64-bit decimal: an optional sign (only "+" when `plus_only`), then digits only.
std::optional<std::int64_t> read_i64(std::string_view text, bool plus_only) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (!plus_only && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  Wide value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > Wide(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 1970-01-01 to the given civil date, in the proleptic Gregorian calendar. The year
// counts from March, so a leap day falls last; eras are 400 years of 146097 days.
Wide days_from_civil(Wide y, Wide m, Wide d) {
  // Months outside 1..12 shift the year; days outside the month shift from its first day.
  Wide months = m - 1;
  y += floor_div(months, 12);
  m = months - floor_div(months, 12) * 12 + 1;
  if (m <= 2) y -= 1;
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;
  const Wide mp = (m + 9) % 12;  // March = 0
  const Wide doy = (153 * mp + 2) / 5;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

std::string decimal(Wide v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(sep);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Seconds since 1970 of the stamp, or nothing when it is not a date and time.
std::optional<Wide> read_instant(std::string_view stamp) {
  std::size_t sep = stamp.find(' ');
  if (sep == std::string_view::npos) sep = stamp.find('T');
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view date = stamp.substr(0, sep);
  std::string_view time = stamp.substr(sep + 1);

  std::vector<std::string_view> fields = split(date, '-');
  if (fields.size() < 3) return std::nullopt;
  auto year = read_i64(fields[0], true);
  auto month = read_i64(fields[1], true);
  auto day = read_i64(fields[2], true);
  if (!year || !month || !day) return std::nullopt;

  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  std::vector<std::string_view> pieces = split(time, ':');
  if (pieces.size() < 2) return std::nullopt;
  auto hour = read_i64(pieces[0], false);
  auto minute = read_i64(pieces[1], false);
  if (!hour || !minute) return std::nullopt;
  std::int64_t seconds = 0;
  if (pieces.size() >= 3) {
    std::string_view s = pieces[2];
    s = s.substr(0, s.find('.'));
    seconds = read_i64(s, false).value_or(0);
  }
  return days_from_civil(*year, *month, *day) * 86400 + Wide(*hour) * 3600 + Wide(*minute) * 60 + seconds;
}

}  // namespace

std::string timestamp_age(std::string_view stamp, std::chrono::system_clock::time_point now) {
  std::optional<Wide> instant = read_instant(stamp);
  if (!instant) return std::string(stamp);
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before 1970, or a stamp in the future, counts as no time passed.
  Wide elapsed = now_s < 0 ? 0 : Wide(now_s) - *instant;
  if (elapsed < 0) elapsed = 0;
  if (elapsed < 60) return "just now";
  if (elapsed < 3600) return decimal(elapsed / 60) + "m ago";
  if (elapsed < 86400) return decimal(elapsed / 3600) + "h ago";
  return decimal(elapsed / 86400) + "d ago";
}

std::string parse_iso_datetime(std::string_view stamp) { return timestamp_age(stamp, platform::system_clock().now()); }

}  // namespace zw::core
