/*
 * Reads a log line by line and keeps the time and text of the young entries in file order,
 * skipping malformed lines silently.
 */
#include "commands/common/recent_log.h"

#include <string_view>

#include "support/numbers.h"

namespace zw {

std::vector<std::pair<std::uint64_t, std::string>> recent_log_entries(std::istream& log, std::uint64_t now) {
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  std::string line;
  while (std::getline(log, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // parse_whole takes one leading "+" and digits only, so "", "+" and "-5" are refused.
    const auto seconds = numbers::parse_whole(std::string_view(line).substr(0, space));
    if (!seconds) continue;
    // A time ahead of `now` would wrap in unsigned subtraction, so it gets age 0 and is kept.
    const std::uint64_t age = now > *seconds ? now - *seconds : 0;
    if (age < 600) kept.emplace_back(*seconds, line.substr(space + 1));
  }
  return kept;
}

}  // namespace zw
