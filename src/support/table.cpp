/*
 * Lays out text cells as aligned lines and formats prices for them. One renderer takes fixed
 * column widths from its caller, the other measures its rows first; both pad by character count,
 * so multi-byte text does not shift the columns by its extra bytes.
 */
#include "support/table.h"

#include <algorithm>

#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::table {

std::vector<std::string> render_table_rows(const std::vector<std::array<std::string, 6>>& rows,
                                           const std::array<std::size_t, 6>& widths) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < 5; ++i) {
      line += utf8::pad_right(row[i], widths[i]);
      line += "  ";
    }
    line += row[5];
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string truncate_cell(std::string_view text, std::size_t width) {
  if (utf8::char_count(text) <= width) return std::string(text);
  // The three dots count towards the width: ten characters at width 8 keep five. Below 3 the
  // unsigned subtraction would wrap, so nothing is kept but the dots.
  std::string out(utf8::take_chars(text, width < 3 ? 0 : width - 3));
  out += "...";
  return out;
}

std::string format_price(double value) {
  std::string text = numbers::fixed(value, 5);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // Stripping stops at the dot. 0.0123 leaves "0.0123" and passes, while 0.1 leaves "0.1", one
  // decimal, and is formatted again as "0.10".
  const std::size_t dot = text.find('.');
  if (dot != std::string::npos && text.size() - dot - 1 >= 2) return "$" + text;
  return "$" + numbers::fixed(value, 2);
}

std::vector<std::string> format_table_rows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Widths grow to the longest row seen, and shorter rows do not affect the columns they lack.
    if (row.size() > widths.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], utf8::char_count(row[i]));
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) line += "  ";
      line += utf8::pad_right(row[i], widths[i]);
    }
    // trim_end returns a prefix of the line, so its size is the length to keep.
    line.resize(utf8::trim_end(line).size());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace zw::table
