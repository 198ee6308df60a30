#pragma once
// Plain-text tables whose columns are padded by characters (Unicode scalar values), not bytes.
#include <array>
#include <string>
#include <vector>

namespace zw::table {

// One text line per row: the first five cells padded on the right to their column's width, the
// sixth unpadded (no trailing spaces), the cells joined by two spaces.
std::vector<std::string> render_table_rows(const std::vector<std::array<std::string, 6>>& rows,
                                           const std::array<std::size_t, 6>& widths);

}  // namespace zw::table
