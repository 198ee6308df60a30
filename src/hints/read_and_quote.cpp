/*
 * Reads loosely typed reply values and prepares text for hints and suggested commands. The readers
 * answer a missing or wrongly typed value with nullptr or nullopt, so lookups can be chained
 * without checks between them. The two quoting functions pass plain text through and hand the rest
 * to the escape helpers, adding the outer quotes themselves.
 */
#include <fmt/core.h>

#include "hints/hints.h"
#include "hints/read.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::hints {

namespace detail {

// The result points into value and lives no longer than it does. An empty path gives value itself,
// and the walk stops at the first key that is not found.
const Json* at_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* cur = &value;
  for (std::string_view k : keys) {
    cur = member(cur, k);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

std::optional<std::string> text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> unsigned_int(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned storage is tested first because a number above the int64 range would not survive the
  // signed read below. A signed 5 is accepted there, -1 is not, and 3.0 is no integer at all.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<std::string> json_value_text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Strings are taken with get because dump would put JSON quotes around them.
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::optional<std::string> json_field_text(const Json* data, std::string_view key) {
  return json_value_text(detail::member(data, key));
}

std::optional<std::string> join_string_array(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::string joined = join(json::string_elements(value), ", ");
  // An array holding just an empty string also ends here, as its joined text is empty.
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::string join_with_and(std::span<const std::string> items) {
  if (items.empty()) return {};
  if (items.size() == 1) return items.front();
  std::string out;
  // Stops before the last item, which follows " and ". For a, b, c the loop builds "a, b" and the
  // end adds " and c".
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  out += " and ";
  out += items.back();
  return out;
}

namespace {
// Fixed ASCII ranges keep the answer independent of the locale. Bytes of non-ASCII UTF-8
// characters fail, so text containing them gets quoted.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

std::string shell_quote(std::string_view text) {
  // Empty text is never plain: it becomes a pair of quotes, so the command keeps the argument.
  bool plain = !text.empty();
  for (char c : text) {
    if (ascii_alnum(c)) continue;
    if (std::string_view("._-/+@%:,").find(c) != std::string_view::npos) continue;
    plain = false;
    break;
  }
  if (plain) return std::string(text);
  return "\"" + escape_in_double_quotes(text) + "\"";
}

std::string quote_cmd_value(std::string_view value) {
  // A leading dash forces quotes even when every character is allowed. The placeholder
  // <owner>/<slug> is quoted as well, since a shell would read a bare < as a redirection.
  bool plain = !value.empty() && value.front() != '-';
  for (char c : value) {
    if (ascii_alnum(c)) continue;
    if (std::string_view("_./:@%+=,-").find(c) != std::string_view::npos) continue;
    plain = false;
    break;
  }
  if (plain) return std::string(value);
  return "'" + escape_in_single_quotes(value) + "'";
}

// A single-quoted string cannot contain a single quote, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes it'\''s.
std::string escape_in_single_quotes(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string escape_in_double_quotes(std::string_view value) {
  std::string out;
  for (char c : value) {
    // These four keep a special meaning inside double quotes. Each input character is judged once,
    // so an added backslash is not escaped again: a$b becomes a\$b.
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace zw::hints
