#pragma once
// The two UTC forms the store's records use.
#include <chrono>
#include <string>

namespace zw::pkg_detail {

// YYYY-MM-DDTHH:MM:SS.mmmZ (milliseconds rounded down); a time before 1970 reads as the epoch.
std::string format_iso8601(std::chrono::system_clock::time_point t);

// YYYYMMDDTHHMMSSZ, for the names of copies kept aside.
std::string format_compact_utc(std::chrono::system_clock::time_point t);

// YYYY-MM-DDTHH:MM:SSZ (whole seconds); a time before 1970 reads as the epoch.
std::string format_utc_seconds(std::chrono::system_clock::time_point t);

// YYYY-MM-DD; a time before 1970 reads as the epoch.
std::string format_utc_date(std::chrono::system_clock::time_point t);

}  // namespace zw::pkg_detail
