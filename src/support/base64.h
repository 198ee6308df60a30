#pragma once
// Base64 with the standard alphabet: encoding, and a strict decoder (OpenSSL's accepts
// white space and loose padding, which signatures and keys must not).
#include <optional>
#include <string>
#include <string_view>

namespace zw {

// Standard alphabet with "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict Base64 (standard alphabet, canonical padding, no white space).
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace zw
