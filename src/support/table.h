#pragma once
// Plain-text tables whose columns are padded by characters (Unicode scalar values), not bytes.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zw::table {

// One text line per row: the first five cells padded on the right to their column's width, the
// sixth unpadded (no trailing spaces), the cells joined by two spaces.
std::vector<std::string> render_table_rows(const std::vector<std::array<std::string, 6>>& rows,
                                           const std::array<std::size_t, 6>& widths);

// The text whole when it has at most `width` characters (width at least 3), else its first
// width - 3 characters and "...".
std::string truncate_cell(std::string_view text, std::size_t width);

// A unit price in dollars: up to five decimals without trailing zeros, never fewer than two
// ("$0.10", "$0.0123", "$100.00").
std::string format_price(double value);

// One line per row: each cell padded to its column's widest cell, cells joined by two spaces,
// trailing white space removed. Rows may have fewer cells than others.
std::vector<std::string> format_table_rows(const std::vector<std::vector<std::string>>& rows);

}  // namespace zw::table
