// Small text helpers of the command layer: query strings, comment-free lines, supported
// scaffold refs, file-read errors and the recent-action logs.
#include <fmt/core.h>

#include "commands/common/shared_helpers.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw {

std::string build_query_string(const std::vector<QueryItem>& items) {
  std::string query;
  for (const QueryItem& item : items) {
    if (!item.value) continue;
    query += query.empty() ? '?' : '&';
    query += item.key;
    query += '=';
    query += query_value(*item.value);
  }
  return query;
}

std::string query_value(std::string_view value) { return percent_encode(value); }

std::vector<std::string> non_comment_lines(std::string_view text) {
  std::vector<std::string> lines;
  for_each_non_comment_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::vector<std::string> supported_scaffold_refs(std::span<const Json> entries) {
  std::vector<std::string> refs;
  for (const Json& e : entries) {
    const Json* supported = json::find(e, "supported");
    if (supported == nullptr || !supported->is_boolean() || !supported->get<bool>()) continue;
    refs.push_back(json::string_field(e, "ref").value_or(""));
  }
  return refs;
}

Error reading_file_error(const std::filesystem::path& path, std::error_code error) {
  Error e(error.message());
  if (error.category() == std::system_category()) e.set_sys_errno(error.value());
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

Error reading_file_error(const std::filesystem::path& path, const Error& error) {
  Error e = error;
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

std::vector<std::pair<std::uint64_t, std::string>> recent_log_entries(std::istream& log, std::uint64_t now) {
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  std::string line;
  while (std::getline(log, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // parse_whole takes one leading "+" and digits only, so "", "+" and "-5" are refused.
    const auto seconds = numbers::parse_whole(std::string_view(line).substr(0, space));
    if (!seconds) continue;
    const std::uint64_t age = now > *seconds ? now - *seconds : 0;
    if (age < 600) kept.emplace_back(*seconds, line.substr(space + 1));
  }
  return kept;
}

}  // namespace zw
