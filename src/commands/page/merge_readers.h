#pragma once
// Small readers shared by the single and the batch page merge: the reference a user pasted,
// a reply field as text, and the one-line note on what follows the redirect.
#include <string>
#include <string_view>

#include "support/json.h"

namespace zw {

// Trimmed, leading "@" dropped; a pasted address ("https://wiki/acme/keep/") keeps only the path
// after its host, without outer "/".
std::string normalize_page_ref(std::string_view text);

// The member's text when it is a string, a number as written out, otherwise "".
std::string field_text_or_empty(const Json& value, std::string_view key);

// "part number {} listed on the kept page" (when `mpn` is set), then how many dependents follow
// the redirect, joined by "; ".
std::string merge_dependents_note(const Json& reply);

}  // namespace zw
