#pragma once
// The Unicode helpers that need ICU's tables (loaded on first use): letters beyond ASCII, full
// case mapping and international host names. ASCII input takes a fast path without ICU.
#include <optional>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace zw::utf8 {

bool is_alphabetic(char32_t c);  // Unicode Alphabetic
// Alphabetic, or a number of general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// Full case mapping (İ, final sigma, ß to SS); ASCII text never loads ICU.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// NFKC (compatibility forms folded: full-width letters, ligatures); ASCII text is returned as it
// is without loading ICU. Nothing when the text is not valid UTF-8 or ICU cannot be loaded.
std::optional<std::string> nfkc(std::string_view text);

// A letter, mark or format character (general categories L*, M*, Cf). Without ICU every
// character beyond ASCII counts as one, so a screen built on it errs on the side of refusing.
bool is_letter_mark_or_format(char32_t c);

// A host name in its ASCII (IDNA, punycode) form by UTS #46; nothing when it is not a valid
// name. ASCII-only input is returned lower-cased without loading ICU.
std::optional<std::string> host_to_ascii(std::string_view host);

}  // namespace zw::utf8
