#pragma once
#include <string>
#include <string_view>

namespace zw {

// The one percent-encoder: RFC 3986 unreserved characters pass, every other byte becomes
// "%" and two upper-case hex digits.
std::string percent_encode(std::string_view bytes);

// A repository path as a request path: each "/"-separated piece percent-encoded, the "/" kept.
std::string percent_encode_path(std::string_view path);

// Decodes %XX escapes (any case); a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace zw
