/*
 * Converts number text to values and back, with failures returned as ParseError values. The
 * integer parsers share one digit loop that takes its upper bound as a parameter, so the signed
 * variants differ only in the bound they pass and how they handle the sign. The float parser
 * checks the grammar itself and then leaves the conversion to std::from_chars. In the other
 * direction, text comes from std::to_chars, with infinities and NaN diverted first to a shared
 * helper. No state is kept between calls.
 */
#include "support/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zw::numbers {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks every character before doing any arithmetic, so a long text with a stray letter reports
// not_a_whole_number rather than too_large. A lone "+" is empty once the sign is gone and fails
// the same way.
std::expected<std::uint64_t, ParseError> parse_bounded(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::unexpected(ParseError::not_a_whole_number);
  for (char c : text)
    if (!is_digit(c)) return std::unexpected(ParseError::not_a_whole_number);
  // Judged by value: leading zeros never make a number too large.
  std::uint64_t value = 0;
  for (char c : text) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because value * 10 + d could wrap. With the unsigned 64-bit
    // maximum 18446744073709551615 and value 1844674407370955161, a next digit of 5 still fits but
    // 6 is too large.
    if (value > (max - d) / 10) return std::unexpected(ParseError::too_large);
    value = value * 10 + d;
  }
  return value;
}

// `lower` must already be lowercase, since only `a` is folded. Folding covers ASCII letters alone
// and doesn't depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string non_finite(double value) {
  // NaN has to be tested first: it compares false with 0 and would otherwise come out as "inf".
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::expected<std::uint64_t, ParseError> parse_whole(std::string_view text) {
  return parse_bounded(text, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::int64_t, ParseError> parse_whole_i64(std::string_view text) {
  auto v = parse_bounded(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int64_t>(*v);
}

std::expected<std::int64_t, ParseError> parse_signed_i64(std::string_view text) {
  if (!text.starts_with('-')) return parse_whole_i64(text);
  text.remove_prefix(1);
  // parse_bounded accepts a leading "+" of its own, so it must be ruled out here.
  if (text.starts_with('+')) return std::unexpected(ParseError::not_a_whole_number);  // "-+1"
  // The magnitude may reach 2^63, one more than the largest positive value.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  auto v = parse_bounded(text, limit);
  if (!v) return std::unexpected(v.error());
  // 2^63 has no positive signed counterpart, so the minimum is returned directly instead of being
  // cast and negated.
  if (*v == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*v);
}

std::expected<double, ParseError> parse_float(std::string_view text) {
  const auto fail = std::unexpected(ParseError::not_a_number);
  bool negative = false;
  std::string_view body = text;
  if (body.starts_with('+') || body.starts_with('-')) {
    negative = body.front() == '-';
    // The sign is taken off here because std::from_chars rejects a leading "+". It is put back on
    // the result at the end, so "-0" gives negative zero.
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with at least one mantissa digit.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // Where the first non-zero mantissa digit sits relative to the point (for out-of-range values).
  long first_nonzero_exp = 0;
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (!seen_nonzero && body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++first_nonzero_exp;
    ++i;
    ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (!seen_nonzero) {
        --first_nonzero_exp;
        if (body[i] != '0') seen_nonzero = true;
      }
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return fail;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    std::size_t exp_start = i;
    while (i < body.size() && is_digit(body[i])) {
      // Stops accumulating once the exponent reaches six digits, which prevents overflow while the
      // remaining digits are still consumed. Such an exponent is already far outside what a double
      // holds.
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == exp_start) return fail;
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return fail;

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a decimal reader rounds them.
    bool huge = seen_nonzero && first_nonzero_exp + exponent > 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return fail;
  }
  return negative ? -value : value;
}

std::string shortest(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  char buf[64];
  // Without a precision argument, to_chars emits the fewest digits that read back as the same
  // double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (s.starts_with('-')) {
    out += '-';
    s.remove_prefix(1);
  }
  // s is "d[.ddd]e[+-]xx": gather the digits and move the point by the exponent.
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars doesn't accept "+", and `exp` would stay 0.
  if (es.starts_with('+')) es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  const long n = static_cast<long>(digits.size());
  const long point = 1 + exp;  // digits before the decimal point
  // The three cases by example: 0.00025 is "2.5e-04", so point is -3 and three zeros go before
  // "25"; 1e21 has one digit and point 22, so 21 zeros follow; 1234.5 has five digits and point 4,
  // so the point falls inside them.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits.
  std::string buf(330 + static_cast<std::size_t>(decimals), '\0');
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  buf.resize(static_cast<std::size_t>(end - buf.data()));
  return buf;
}

std::string format_byte_size(std::uint64_t bytes) {
  // Any remainder adds one, so 1 byte shows as "1 KB", 1025 as "2 KB" and 0 as "0 KB". Just below
  // the switch, 1048575 shows as "1024 KB".
  if (bytes < 1048576) return std::to_string(bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0)) + " KB";
  return fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

}  // namespace zw::numbers
