#pragma once
// Small text algorithms shared by several modules.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zw {

// The items with `separator` between each two; "" when there are none.
std::string join(std::span<const std::string> items, std::string_view separator);
std::string join(std::span<const std::string_view> items, std::string_view separator);
// The first `limit` items (all when there are fewer), joined.
std::string join_first(std::span<const std::string> items, std::string_view separator, std::size_t limit);

// Edit distance (insertions, deletions, substitutions) counted by characters (Unicode scalar
// values; an ill-formed byte sequence counts as the one U+FFFD it decodes to).
std::size_t levenshtein(std::string_view a, std::string_view b);

// `s` with A-Z folded to a-z; every other byte kept as it is.
std::string ascii_lower(std::string_view s);
// Equal when ASCII letters are compared without their case; other bytes compare as they are.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` without one leading UTF-8 byte-order mark (spreadsheets and some editors write one at
// the start of a text file); a second mark is content and stays.
std::string_view skip_byte_order_mark(std::string_view text);

// "hardware" in any ASCII case becomes "component"; everything else is unchanged.
std::string normalize_page_kind(std::string_view kind);

// Rust-style quoting of a value inside an error message: between double quotes, with `"`, `\`,
// line feed, carriage return, tab and NUL escaped by a backslash, other controls as \u{XX}.
std::string debug_quoted(std::string_view text);

}  // namespace zw
