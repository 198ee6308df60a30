#include "support/table.h"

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

}  // namespace zw::table
