#pragma once
// Request and reply headers, and the rules that turn a reply into the program's JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace zw {

// Request headers in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sets `name` once: an existing entry (any case) is replaced in place, else it is appended.
void set_header(HeaderList& headers, std::string_view name, std::string value);
// Removes every entry of `name` (any case).
void remove_header(HeaderList& headers, std::string_view name);

// Whether a value may travel in a header: no byte 0x00-0x08, 0x0A-0x1F or 0x7F.
bool header_safe(std::string_view value);

// Reply headers as received, in order; names compared without regard to ASCII case.
class ReplyHeaders {
 public:
  void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  void clear() { entries_.clear(); }
  // The first occurrence of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first occurrence, only when every byte of it is TAB or 0x20-0x7E.
  std::optional<std::string_view> captured(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Retry-After: trimmed, an optional "+", decimal digits, no overflow.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The JSON value of a reply body: the parsed document, {"raw": text} for anything else, and
// {"status": N} for an empty body. Invalid UTF-8 is read lossily.
Json reply_body_value(std::uint16_t status, std::string_view body);

// Adds retry_after, request_id and cf_ray from the headers to an object value of a reply whose
// status lies outside 200-299.
void add_captured_members(std::uint16_t status, const ReplyHeaders& headers, Json& value);

}  // namespace zw
