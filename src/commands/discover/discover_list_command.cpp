/*
 * Rebuilds a search's filters as a `discover list` command line. Key:value tokens in the query are
 * gathered first, then the separate filters fill in the keys still absent, so a filter written in
 * the query wins.
 */
#include "commands/discover/discover_list_command.h"

#include <vector>

#include "support/text.h"
#include "support/utf8.h"

namespace zw {

std::string discover_list_command_for_filters(std::string_view query, std::span<const ListFilter> filters) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Looks at pairs as it grows, so a filter added below also blocks a later one with the same key.
  const auto has_key = [&](std::string_view key) {
    for (const auto& [k, v] : pairs)
      if (k == key) return true;
    return false;
  };
  for (std::string_view token : utf8::split_white_space(query)) {
    const std::size_t colon = token.find(':');
    // Skips plain words and tokens such as ":app" that have no key before the colon.
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string key = ascii_lower(token.substr(0, colon));
    std::string_view value = token.substr(colon + 1);
    if (value.empty()) continue;
    if (key != "org" && key != "type" && key != "owner" && key != "kind" && key != "author") continue;
    while (value.starts_with('@')) value.remove_prefix(1);
    pairs.emplace_back(std::move(key), std::string(value));
  }
  for (const auto& [key, value] : filters) {
    if (!value) continue;
    const std::string_view v = utf8::trim(*value);
    if (v.empty() || has_key(key)) continue;
    pairs.emplace_back(std::string(key), std::string(v));
  }
  std::string out = "zorv-wiki discover list";
  for (const auto& [k, v] : pairs) out += " --" + k + " " + v;
  out += " --limit 500";
  return out;
}

}  // namespace zw
