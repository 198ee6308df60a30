#pragma once
// Strict number text for command-line values and number text for output.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zw::numbers {

enum class ParseError { not_a_whole_number, too_large, not_a_number };

// Optional "+", ASCII digits only (leading zeros fine), no overflow.
std::expected<std::uint64_t, ParseError> parse_whole(std::string_view text);
// The same, into a signed 64-bit value (still no "-").
std::expected<std::int64_t, ParseError> parse_whole_i64(std::string_view text);
// Optional "+" or "-", ASCII digits (leading zeros fine), within the signed 64-bit range; "-0" is 0.
std::expected<std::int64_t, ParseError> parse_signed_i64(std::string_view text);

// Optional sign, digits with optional fraction (".5", "5.") and exponent, or inf/infinity/nan in any case.
std::expected<double, ParseError> parse_float(std::string_view text);

// Shortest round-trip digits without an exponent (1e21 -> "1000000000000000000000", 0.5 -> "0.5", 3.0 -> "3").
std::string shortest(double value);
// Fixed number of decimals, rounded half to even as printf does.
std::string fixed(double value, int decimals);

// A byte size for people: "{n} KB" (the size divided by 1024, rounded up) below 1 MiB, else
// "{x.y} MB" (the size divided by 1048576, one decimal).
std::string format_byte_size(std::uint64_t bytes);

}  // namespace zw::numbers
