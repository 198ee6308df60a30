#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace zw::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// The valid sequence or the ill-formed subpart starting at `pos`, counted as one character.
void skip_char(std::string_view text, std::size_t& pos) { (void)next_scalar(text, pos); }

}  // namespace

std::optional<char32_t> next_scalar(std::string_view text, std::size_t& pos) {
  const auto n = text.size();
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Well-formed sequences (Unicode Table 3-7): the lead byte fixes the length and the range of
  // the second byte; later bytes are 80..BF.
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;  // a continuation byte or a byte that never starts a sequence
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= n) {
      pos = n;
      return std::nullopt;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (!in(b, lo, hi)) {
      pos = i;  // the maximal subpart ends before the offending byte
      return std::nullopt;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

void append_scalar(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Eight ASCII bytes at a time, the usual case.
    while (bytes.size() - pos >= 8) {
      std::uint64_t v;
      std::memcpy(&v, bytes.data() + pos, 8);
      if ((v & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    if (pos == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next_scalar(bytes, pos)) return false;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (next_scalar(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      append_scalar(out, kReplacement);
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
    } else {
      skip_char(text, pos);
    }
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < text.size(); ++k) skip_char(text, pos);
  return text.substr(0, pos);
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t count = char_count(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t count = char_count(text);
  std::string out;
  if (count < width) out.assign(width - count, ' ');
  out.append(text);
  return out;
}

bool is_white_space(char32_t c) {
  // Unicode White_Space (PropList.txt); U+200B ZERO WIDTH SPACE is not in it.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// The ASCII White_Space characters: tab to carriage return, and space.
bool ascii_non_blank(char c) { return static_cast<unsigned char>(c) < 0x80 && c != ' ' && (c < '\t' || c > '\r'); }
}  // namespace

std::string_view trim_start(std::string_view text) {
  if (!text.empty() && ascii_non_blank(text.front())) return text;  // the common case, without decoding
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    auto c = next_scalar(text, next);
    if (!c || !is_white_space(*c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Backwards: every White_Space character is at most three bytes, and the nearest lead byte
  // before the end always starts a character in a forward decoding too.
  if (!text.empty() && ascii_non_blank(text.back())) return text;
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    auto c = next_scalar(text.substr(0, end), pos);
    if (!c || pos != end || !is_white_space(*c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = next_scalar(text, pos);
    const bool blank = c && is_white_space(*c);
    if (blank && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace zw::utf8
