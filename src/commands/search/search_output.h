#pragma once
// The text rows of a registry search reply and of a search inside one page's documents. Pure:
// a missing or mistyped field reads as its default, and nothing here fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw::search {

std::vector<std::string> print_search_results(const Json& reply);
std::vector<std::string> print_in_page_search(const Json& reply);

// The first non-blank line of `text`, trimmed, cut to `width` characters with "..." after a cut.
std::string first_line_cell(std::string_view text, std::size_t width);

// The values of `keys` in `object` that are non-empty strings, in the order of the keys.
std::vector<std::string_view> collect_string_fields(std::span<const std::string_view> keys, const Json& object);

// "s" unless n is 1.
inline std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace zw::search
