#pragma once
// How long ago a server time stamp was, as a listing shows it: "just now", "{}m ago",
// "{}h ago" or "{}d ago". Text that is not a date and time comes back unchanged.
#include <chrono>
#include <string>
#include <string_view>

namespace zw::core {

// The age of `stamp` at `now`.
std::string timestamp_age(std::string_view stamp, std::chrono::system_clock::time_point now);

// The age of `stamp` now, by the platform clock.
std::string parse_iso_datetime(std::string_view stamp);

}  // namespace zw::core
