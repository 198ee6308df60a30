// Small text helpers several commands share: query strings, file-read errors and the
// recent-action logs.
#include <fmt/core.h>

#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/common/read_errors.h"
#include "commands/common/recent_log.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw {

// Joins the items in order: a=1, b without a value and c=2 give "?a=1&c=2". When no item has a
// value the text stays empty, without a "?".
PathQuery build_query_string(const std::vector<QueryItem>& items) {
  std::string query;
  for (const QueryItem& item : items) {
    if (!item.value) continue;
    // The text is empty only until the first item is written, so leading items that were skipped
    // do not disturb the "?".
    query += query.empty() ? '?' : '&';
    query += item.key;
    query += '=';
    query += query_value(*item.value);
  }
  return PathQuery::from_query_gate(std::move(query));
}

std::string query_value(std::string_view value) { return percent_encode(value); }

Error reading_file_error(const std::filesystem::path& path, std::error_code error) {
  Error e(error.message());
  // The number is kept as an errno only for the system category; other categories may use their
  // own numbering.
  if (error.category() == std::system_category()) e.set_sys_errno(error.value());
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

Error reading_file_error(const std::filesystem::path& path, const Error& error) {
  // The context is pushed onto a copy, so the caller's error is left unchanged.
  Error e = error;
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

std::vector<std::pair<std::uint64_t, std::string>> recent_log_entries(std::istream& log, std::uint64_t now) {
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  std::string line;
  while (std::getline(log, line)) {
    // Only the first space separates, so "100 a b" gives 100 and "a b".
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // parse_whole takes one leading "+" and digits only, so "", "+" and "-5" are refused.
    const auto seconds = numbers::parse_whole(std::string_view(line).substr(0, space));
    if (!seconds) continue;
    const std::uint64_t age = now > *seconds ? now - *seconds : 0;
    // The limit is exclusive: with `now` 1000, an entry at 401 has age 599 and stays, while one at
    // 400 is dropped.
    if (age < 600) kept.emplace_back(*seconds, line.substr(space + 1));
  }
  return kept;
}

}  // namespace zw
