// Cutting cells, writing prices and laying out rows by characters.
#include "support/table.h"

#include <gtest/gtest.h>

namespace zw::table {
namespace {

TEST(Table, TruncateCellCountsCharacters) {
  EXPECT_EQ(truncate_cell("ABCDEFGHIJ", 8), "ABCDE...");
  EXPECT_EQ(truncate_cell("ABCDEFGHIJ", 10), "ABCDEFGHIJ");
  EXPECT_EQ(truncate_cell("ABCDEFGHIJ", 32), "ABCDEFGHIJ");
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xC3\xA9";  // é, two bytes each
  std::string want;
  for (int i = 0; i < 25; ++i) want += "\xC3\xA9";
  EXPECT_EQ(truncate_cell(wide, 28), want + "...");
  EXPECT_EQ(truncate_cell(wide, 30), wide);
}

TEST(Table, FormatPrice) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "$0.10"},       {5, "$5.00"},           {100, "$100.00"},    {0.012, "$0.012"},
      {1.23456, "$1.23456"}, {2.50001, "$2.50001"}, {12.3456789, "$12.34568"}, {0.000004, "$0.00"},
      {-0.5, "$-0.50"},     {0.0123, "$0.0123"},    {0, "$0.00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_price(value), text) << value;
}

TEST(Table, FormatTableRows) {
  EXPECT_TRUE(format_table_rows({}).empty());
  EXPECT_EQ(format_table_rows({{"a", "b  ", "c"}}), std::vector<std::string>{"a  b    c"});
  EXPECT_EQ(format_table_rows({{"ZPN", "PART"}, {"pg_1", "not found"}}),
            (std::vector<std::string>{"ZPN   PART", "pg_1  not found"}));
  // A short row ends after its own last cell; a last cell's own trailing blanks (any Unicode
  // white space) go; widths count characters, not bytes.
  EXPECT_EQ(format_table_rows({{"\xC3\xA9\xC3\xA9", "x", "long cell"}, {"a", "yy \xE3\x80\x80"}, {"b"}}),
            (std::vector<std::string>{"\xC3\xA9\xC3\xA9  x     long cell", "a   yy", "b"}));
}

}  // namespace
}  // namespace zw::table
