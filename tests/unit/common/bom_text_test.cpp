// The BOM table and CSV over one reply that carries every column's corner.
#include <gtest/gtest.h>

#include "commands/common/bom_text.h"
#include "support/json_util.h"

namespace zw {
namespace {

using Lines = std::vector<std::string>;

// The first line is complete. The second has only references_text, an mpn of 40 characters and a
// null number. The third holds values of the wrong type: a number among the references, and text
// for quantity, price and source. In the totals, placed_lines is negative. The raw string keeps
// the backslash in 2\" for the JSON parser, which turns it into a plain quote.
const Json kReply = Json::parse(R"({
  "path": "hw/bom.csv",
  "lines": [
    {"references": ["R1", "R2"], "references_text": "R1-R2", "quantity": 2, "value": "10k", "package": "0603",
     "manufacturer": "Yageo", "mpn": "RC0603FR-0710KL", "zorv_number": "Z-100", "unit_price": 0.5,
     "source": {"vendor": "lcsc", "part_number": "C25804"}, "price_from": "lcsc", "role": "pull-up"},
    {"references_text": "U1", "quantity": 1, "mpn": "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ",
     "do_not_populate": true, "zorv_number": null},
    {"references": ["J1", 7], "quantity": "3", "role": "connector", "manufacturer": "Acme, Inc.",
     "package": "2\" pitch", "unit_price": "1.00", "source": "lcsc"}
  ],
  "totals": {"lines": 3, "parts": 3, "on_wiki": 1, "cost": 1.005, "priced_lines": 1, "placed_lines": -2}
})");

TEST(BomText, TableLaysOutEveryColumn) {
  // The long mpn is cut to 29 characters plus "...", 32 in all, and "(not fitted)" is added after
  // the cut so that it cannot be lost. With no mpn the role stands in, as for J1. Quantity "3" and
  // price "1.00" are text and print as "-". The cost 1.005 shows as $1.00 because the nearest
  // double lies just below it, and placed_lines -2 reads as 0.
  EXPECT_EQ(print_bom_table("acme/board", kReply, kReply["lines"]),
            (Lines{
                "acme/board  hw/bom.csv",
                "REFS   QTY  PART                                            MAKER       PACKAGE   ZPN    EACH",
                "R1-R2  2    RC0603FR-0710KL                                 Yageo       0603      Z-100  $0.50",
                "U1     1    ABCDEFGHIJABCDEFGHIJABCDEFGHI...  (not fitted)  -           -         -      -",
                "J1     -    connector                                       Acme, Inc.  2\" pitch  -      -",
                "3 lines, 3 parts, 1 of the lines on the wiki; $1.00 for the 1 of 0 lines with a price on file",
            }));
}

// With no rows the columns are as wide as their headings, and the missing path still leaves its
// two separating spaces.
TEST(BomText, TableWithoutLinesPathOrTotals) {
  const Json bare = Json::object();
  EXPECT_EQ(print_bom_table("acme/board", bare, Json::array()),
            (Lines{"acme/board  ", "REFS  QTY  PART  MAKER  PACKAGE  ZPN  EACH",
                   "0 lines, 0 parts, 0 of the lines on the wiki"}));
  // The cost alone decides whether the price clause appears; the counts it mentions fall back to
  // 0.
  const Json cost_only = Json::parse(R"({"totals": {"cost": 12}})");
  EXPECT_EQ(print_bom_table("a/b", cost_only, Json::array()).back(),
            "0 lines, 0 parts, 0 of the lines on the wiki; $12.00 for the 0 of 0 lines with a price on file");
}

TEST(BomText, CsvKeepsFullTextsAndQuotes) {
  // The CSV is for other programs, so the mpn is not cut and the price stays 0.5 with no dollar
  // sign. The references come from the list, "R1, R2", where the table shows "R1-R2"; only U1,
  // which has no list, uses its text. Cells with a comma or a quote are quoted, and inner quotes
  // are doubled.
  EXPECT_EQ(write_bom_csv(kReply["lines"]),
            (Lines{
                "Reference,Quantity,Value,Package,Manufacturer,MPN,ZPN,Role,Source,Vendor PN,Unit Price,Price From,DNP",
                "\"R1, R2\",2,10k,0603,Yageo,RC0603FR-0710KL,Z-100,pull-up,lcsc,C25804,0.5,lcsc,",
                "U1,1,,,,ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ,,,,,,,DNP",
                "J1,,,\"2\"\" pitch\",\"Acme, Inc.\",,,connector,,,,,",
            }));
  EXPECT_EQ(write_bom_csv(Json::array()).size(), 1u);
  // A line break inside a cell stays in the same element of the result, so one element can span
  // two lines of the written file.
  EXPECT_EQ(write_bom_csv(Json::parse(R"([{"references_text": "C1\nC2"}])"))[1], "\"C1\nC2\",,,,,,,,,,,,");
}

TEST(BomText, ReferencesTextAndStringFields) {
  // An empty references_text falls through to the list, where entries that are not text are
  // skipped: "A", null, "B" gives "A, B".
  EXPECT_EQ(references_text(Json::parse(R"({"references_text": "", "references": ["A", null, "B"]})")), "A, B");
  EXPECT_EQ(references_text(Json::parse(R"({"references": "A"})")), "");
  EXPECT_EQ(json_str_field(Json::parse(R"({"k": 5})"), "k"), "");
  EXPECT_EQ(json_str_field(Json::array(), "k"), "");
}

// Every record of `text`, read with next(): the cells as the reader holds them.
std::vector<Lines> held_records(std::string_view text, char delimiter) {
  DelimitedReader reader(text, {delimiter, false});
  std::vector<Lines> out;
  while (reader.next()) {
    Lines cells;
    for (std::size_t i = 0; i < reader.size(); ++i) cells.emplace_back(reader.cell(i));
    out.push_back(std::move(cells));
  }
  return out;
}

// Line breaks: LF, CR LF and a lone CR each end a record outside quotes, and stay text inside
// them; the cells come out the same whether the reader holds them or hands them over.
TEST(DelimitedReader, EveryLineBreakEndsARecordAndBothReadsAgree) {
  // Records with nothing in them are dropped, so the third text yields only "x", yet a lone "," is
  // a record of two empty cells. A closed quote keeps its line break, as in "one\rtwo", while a
  // quote that never closes ends at the first one: "open,d" keeps its comma and "e" starts a new
  // record. Text after a closing quote joins the cell, giving "ytail".
  const struct {
    std::string text;
    std::vector<Lines> records;
  } cases[] = {
      {"MPN\rLM358DR\rNE555DR\r", {{"MPN"}, {"LM358DR"}, {"NE555DR"}}},
      {"a,b\r\nc,d\ne,f\rg", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}},
      {"\r\r\n\rx\r\r", {{"x"}}},
      {"\"one\rtwo\",3\r4", {{"one\rtwo", "3"}, {"4"}}},
      {"\"a\"\"b\" ,c\r\"open,d\re", {{"a\"b", "c"}, {"open,d"}, {"e"}}},
      {"x,\"y\"tail\r,", {{"x", "ytail"}, {"", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(held_records(c.text, ','), c.records);
    DelimitedReader handed(c.text, {',', false});
    std::vector<Lines> out;
    // next_each() appends to cells through the callback, so they have to be emptied after each
    // record is stored, or the next record would start with the cells of the last. The index check
    // makes sure that cells arrive in order from 0.
    for (Lines cells; handed.next_each([&](std::size_t i, std::string_view cell) {
           EXPECT_EQ(i, cells.size());
           cells.emplace_back(cell);
         });
         cells.clear())
      out.push_back(cells);
    EXPECT_EQ(out, c.records);
  }
}

}  // namespace
}  // namespace zw
