#pragma once
// JSON helpers over nlohmann's ordered_json, closing its gaps: no exceptions, a nesting
// limit, BOM detection, strict equality, swap-removal, and writers that never throw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace zw::json {

inline constexpr int kMaxDepth = 256;

bool has_bom(std::string_view bytes);

// Parses without exceptions; nesting deeper than kMaxDepth is an error. A BOM is an error
// (callers that accept one strip it first). Errors carry the reader's message.
Result<Json> parse(std::string_view text);

// 5 and 5.0 differ; objects compare key by key regardless of order.
bool strict_equal(const Json& a, const Json& b);

// Two-space indentation; invalid UTF-8 is replaced, never thrown.
std::string pretty(const Json& value);
std::string compact(const Json& value);

// Removes `key` from an object by moving the last member into its place (order of the rest kept).
bool swap_remove(Json& object, std::string_view key);

// Lenient reads: integers, whole floats and digit strings count as numbers where sensible.
std::optional<std::int64_t> as_i64(const Json& value);
std::optional<std::uint64_t> as_u64(const Json& value);
std::optional<double> as_f64(const Json& value);

// A JSON integer that is not negative: never a float (5.0), a text ("5") or a negative number.
// Null when `value` is null.
std::optional<std::uint64_t> non_negative_integer(const Json* value);

// Member access without throwing: nullptr when `value` is not an object or lacks `key`.
const Json* find(const Json& value, std::string_view key);
// The same through a pointer: nullptr also when `value` is null.
const Json* find(const Json* value, std::string_view key);
// The text of a string member, nothing otherwise.
std::optional<std::string> string_field(const Json& value, std::string_view key);
// The same through a pointer: nothing also when `object` is null.
std::optional<std::string> string_field(const Json* object, std::string_view key);
// The text of a string member that is not empty: an empty text counts as nothing.
std::optional<std::string> non_empty_string_field(const Json& value, std::string_view key);
// The same text in place: nullptr when `object` is null, not an object, lacks `key` or holds another type.
const std::string* string_ref(const Json* object, std::string_view key);
// The text of a string member, `fallback` otherwise.
std::string string_or(const Json& value, std::string_view key, std::string_view fallback = "");
// The same through a pointer: `fallback` also when `object` is null.
std::string string_or(const Json* object, std::string_view key, std::string_view fallback = "");
// The text at a JSON Pointer (see at_pointer), "" when it names nothing or no string.
std::string string_at_pointer(const Json& value, std::string_view pointer);
// The boolean true only: false for null, false, any other type.
bool is_true(const Json* value);
// The string elements of an array in order, other elements skipped; empty when not an array.
std::vector<std::string> string_elements(const Json* array);

// Array entry access without throwing: nullptr when `value` is not an array or is too short.
const Json* element(const Json& value, std::uint64_t index);
Json* element(Json& value, std::uint64_t index);

// Files the user owns (package.json, a coding agent's settings.json): the one reader and writer
// for every edit of one. A number that a 64-bit integer or a double would not write back as it
// came (digits beyond what either holds, "1.50", "1E3", "-0", "1e400") is read as a raw number that
// keeps its text; everything else reads as parse() reads it, with parse()'s errors.
// pretty_user_file() writes pretty()'s layout with each raw number's text as it came, so an edit
// never changes a value the user wrote.
Result<Json> parse_user_file(std::string_view text);
std::string pretty_user_file(const Json& value);
// The text of a raw number read by parse_user_file(); nothing for any other value.
std::optional<std::string_view> raw_number_text(const Json& value);

// A JSON Pointer lookup (RFC 6901: "~0" and "~1" escapes, array indices in plain decimal) that
// never throws: nullptr when the pointer is malformed or names nothing. "" names `value` itself.
const Json* at_pointer(const Json& value, std::string_view pointer);
Json* at_pointer(Json& value, std::string_view pointer);

}  // namespace zw::json
