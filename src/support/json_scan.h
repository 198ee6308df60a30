#pragma once
// The pieces of JSON text as parse()'s quick reader takes them, for readers that walk a text
// themselves: a string's plain runs, a UTF-8 sequence inside a string, an escape, a number. Each
// takes only what the full reader takes and gives up (false, or 0) on anything else.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "support/utf8.h"

namespace zw::json::scan {

// ---- a string's plain runs, eight or sixteen bytes at a time ----

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;
// Non-zero when some byte of `v` is zero (it may also flag a byte above a zero one: callers look
// at the bytes themselves after a hit).
inline std::uint64_t has_zero(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline std::uint64_t has_byte(std::uint64_t v, unsigned char b) { return has_zero(v ^ (kOnes * b)); }
// Non-zero when some byte is below 0x20 (or, as above, flagged beside one).
inline std::uint64_t has_control(std::uint64_t v) { return (v - kOnes * 0x20) & ~v & kHighs; }

// What ends a plain run inside a string: 1 the quote, 2 a backslash, 3 a control character,
// 4 a byte of a multi-byte UTF-8 sequence; 0 a plain byte.
inline constexpr std::array<unsigned char, 256> kStringClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 3;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 4;
  t['"'] = 1;
  t['\\'] = 2;
  return t;
}();

inline unsigned char string_class(char c) { return kStringClass[static_cast<unsigned char>(c)]; }

// The first byte at or after `p` that ends a plain run of a string.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 takes the controls and every byte
  // from 0x80 at once.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space)));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  while (true) {
    while (end - p >= 8) {
      const std::uint64_t v = load8(p);
      if ((has_byte(v, '"') | has_byte(v, '\\') | has_control(v) | (v & kHighs)) != 0) break;
      p += 8;
    }
    const char* stop = std::min(end, p + 8);
    while (p < stop && string_class(*p) == 0) ++p;
    if (p == end || string_class(*p) != 0) return p;
  }
}

// The length a UTF-8 sequence opening with `lead` has, or 0 when no well-formed one opens so.
inline std::ptrdiff_t utf8_sequence_length(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
inline std::ptrdiff_t utf8_sequence(const char* p, const char* end) {
  auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const auto c = at(0);
  const std::ptrdiff_t n = utf8_sequence_length(p[0]);
  if (n == 0 || end - p < n) return 0;
  // The second byte's range shuts out the overlong forms, the surrogates and what lies past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::ptrdiff_t i = 2; i < n; ++i)
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  return n;
}

inline bool hex4(const char*& p, const char* end, unsigned& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char h = *p++;
    unsigned d = 0;
    if (h >= '0' && h <= '9') {
      d = static_cast<unsigned>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      d = static_cast<unsigned>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      d = static_cast<unsigned>(h - 'A' + 10);
    } else {
      return false;
    }
    out = out * 16 + d;
  }
  return true;
}

// The escape at the backslash `p`, its character appended to `out`; `p` moves past it.
inline bool escape(const char*& p, const char* end, std::string& out) {
  ++p;
  if (p == end) return false;
  const char e = *p++;
  switch (e) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return false;
  }
  unsigned cp = 0;
  if (!hex4(p, end, cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate needs its low half at once.
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
    p += 2;
    unsigned low = 0;
    if (!hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  utf8::append_scalar(out, static_cast<char32_t>(cp));
  return true;
}

// A number as the full reader holds it: without a fraction or exponent an integer (signed when
// negative), otherwise a double.
struct Number {
  enum class Kind { signed_integer, unsigned_integer, floating } kind = Kind::unsigned_integer;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? at `p`. Out of range (a huge integer, an
// overflowing or vanishing double) gives up: the full reader words those.
inline bool number(const char*& p, const char* end, Number& out) {
  const char* start = p;
  auto digit = [&] { return p != end && *p >= '0' && *p <= '9'; };
  bool negative = false;
  if (p != end && *p == '-') {
    negative = true;
    ++p;
  }
  if (!digit()) return false;
  if (*p == '0') {
    ++p;
  } else {
    while (digit()) ++p;
  }
  bool is_float = false;
  if (p != end && *p == '.') {
    is_float = true;
    ++p;
    if (!digit()) return false;
    while (digit()) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!digit()) return false;
    while (digit()) ++p;
  }
  if (is_float) {
    out.kind = Number::Kind::floating;
    auto [q, ec] = std::from_chars(start, p, out.d);
    return ec == std::errc() && q == p && std::isfinite(out.d);
  }
  if (negative) {
    out.kind = Number::Kind::signed_integer;
    auto [q, ec] = std::from_chars(start, p, out.i);
    return ec == std::errc() && q == p;
  }
  out.kind = Number::Kind::unsigned_integer;
  auto [q, ec] = std::from_chars(start, p, out.u);
  return ec == std::errc() && q == p;
}

}  // namespace zw::json::scan
