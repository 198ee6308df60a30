/*
 * Provides string helpers that work at two levels. Edit distance and quoting decode UTF-8 and put
 * U+FFFD in place of ill-formed input, while case folding and comparison touch only ASCII letters
 * and leave other bytes alone. The join functions share one template, and none of the helpers
 * keeps state between calls.
 */
#include "support/text.h"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "support/utf8.h"

namespace zw {

namespace {

std::u32string scalars(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound, since each decoding step consumes at least one byte.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out += utf8::next_scalar(s, pos).value_or(U'\uFFFD');
  return out;
}

template <typename Text>
std::string join_texts(std::span<const Text> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string join(std::span<const std::string> items, std::string_view separator) {
  return join_texts(items, separator);
}
std::string join(std::span<const std::string_view> items, std::string_view separator) {
  return join_texts(items, separator);
}
std::string join_first(std::span<const std::string> items, std::string_view separator, std::size_t limit) {
  // The clamp is required: asking a span for more items than it holds is undefined behaviour.
  return join(items.first(std::min(limit, items.size())), separator);
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  const std::u32string x = scalars(a);
  const std::u32string y = scalars(b);
  // One row of the classic table, over the shorter word.
  const std::u32string& shorter = x.size() <= y.size() ? x : y;
  const std::u32string& longer = x.size() <= y.size() ? y : x;
  // After round i, row[j] is the distance between the first i characters of the longer word and
  // the first j of the shorter. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the
  // answer is 1. An empty shorter word leaves one entry, which ends as the longer word's length.
  std::vector<std::size_t> row(shorter.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= longer.size(); ++i) {
    // Keeps the previous round's left neighbour, which the next assignment overwrites; a
    // substitution or match builds on it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= shorter.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = longer[i - 1] == shorter[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row.back();
}

std::string_view skip_byte_order_mark(std::string_view text) {
  // The result is a view into the caller's text, so that text must outlive it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string normalize_page_kind(std::string_view kind) {
  static constexpr std::string_view kLegacy = "hardware";
  // Equal length is checked first, which keeps the index within both strings; a longer word that
  // merely starts the same is left unchanged.
  if (kind.size() == kLegacy.size()) {
    bool same = true;
    for (std::size_t i = 0; i < kind.size() && same; ++i) {
      char c = kind[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = c == kLegacy[i];
    }
    if (same) return "component";
  }
  return std::string(kind);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = utf8::next_scalar(text, pos);
    char32_t ch = c.value_or(U'\uFFFD');
    switch (ch) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(ch));
        } else {
          utf8::append_scalar(out, ch);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zw
