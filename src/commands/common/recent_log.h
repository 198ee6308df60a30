#pragma once
// The recent-action logs: lines of "{unix seconds} {text}" of which only the young ones count.
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace zw {

// The entries of a recent-action log ("{unix seconds} {text}" lines) younger than 600 seconds.
std::vector<std::pair<std::uint64_t, std::string>> recent_log_entries(std::istream& log, std::uint64_t now);

}  // namespace zw
