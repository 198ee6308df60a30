#pragma once
// Small text algorithms shared by several modules.
#include <cstddef>
#include <string_view>

namespace zw {

// Edit distance (insertions, deletions, substitutions) counted by characters (Unicode scalar
// values; an ill-formed byte sequence counts as the one U+FFFD it decodes to).
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace zw
