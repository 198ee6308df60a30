#pragma once
// The "<page>#<n>" form of an issue or pull-request address, shared by both address readers.
#include <optional>
#include <string_view>

#include "client/page_ref.h"

namespace zw {

// True when `text` is one or more ASCII digits (other Unicode digits do not count).
bool is_ascii_digits(std::string_view text);

// Splits `text` (already trimmed) at its last "#": the page is all text before it, taken as it is,
// the number the ASCII digits after it. Nothing when there is no "#", when it comes first, or when
// what follows it is not one or more digits.
std::optional<ThreadRef> split_hash_address(std::string_view text);

}  // namespace zw
