#pragma once
// Bills of materials as text. Reading: the one reader of the CSV and TSV files a user hands in
// (BOM and ZPN files), as spreadsheets and KiCad write them. Writing: the text of a page's bill
// of materials as the wiki reads it, the aligned table with its totals line and the CSV under the
// column names the wiki reads back (the JSON read leniently: a missing member or one of another
// kind reads as empty). Pure; nothing fails.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace zw {

// The delimiter of a delimited file, voted by the first line: the most frequent of tab, semicolon
// and comma (each counted, quoted or not); on a tie the later of the three wins, so a line with
// none of them gives comma.
char vote_delimiter(std::string_view first_line);

// The records of a delimited text, one after another. A cell that begins with a double quote
// (after blanks) is quoted: up to the closing quote it holds delimiters and line breaks, and two
// double quotes in it stand for one. A quote anywhere else is an ordinary character. A quote that
// is never closed runs to the end of its line only. Records end at a line break outside quotes: a
// line feed, a carriage return and a line feed, or a carriage return alone; blank lines give no
// record. Cells are not trimmed. next() holds a record as 8 bytes per cell (offsets into the
// text), or only its first few cells when asked; next_each() hands each cell to the caller and
// holds none. So a line of millions of cells takes no more memory than a short one.
class DelimitedReader {
 public:
  struct Options {
    char delimiter = ',';
    bool skip_comment_lines = false;  // lines whose first non-blank character is "#" give no record
  };
  DelimitedReader(std::string_view text, Options options);

  // Reads the next record; false at the end. The cells stay valid until the next call. Only the
  // first `keep` cells are held (size() is at most that); cells_seen() counts them all.
  bool next(std::size_t keep = static_cast<std::size_t>(-1));
  // Reads the next record, handing each cell (its column from 0 and its text, valid during the
  // call) to `visit` instead of holding it; false at the end.
  using CellVisitor = std::function<void(std::size_t column, std::string_view cell)>;
  bool next_each(const CellVisitor& visit);
  std::size_t size() const { return spans_.size(); }
  std::size_t cells_seen() const { return visited_; }
  // Cell `i` (below size()) of the current record.
  std::string_view cell(std::size_t i) const;

 private:
  // Texts are read up to 2 GiB; every caller's input is capped far below that.
  static constexpr std::size_t kMaxText = 0x7fffffff;
  static constexpr std::uint32_t kScratchBit = 0x80000000u;
  static constexpr std::uint32_t kSizeMask = 0x7fffffffu;
  // Where a cell's text is: in the input, or (kScratchBit) in the scratch text when quotes had to go.
  struct Span {
    std::uint32_t at;
    std::uint32_t size_and_scratch;
  };
  bool read_record();
  void push_span(std::size_t at, std::size_t size, bool scratch);
  std::size_t read_quoted(std::size_t open);
  void skip_ignored_lines();

  std::string_view text_;
  Options options_;
  std::size_t pos_ = 0;
  std::vector<Span> spans_;
  std::string scratch_;
  const CellVisitor* visit_ = nullptr;
  std::size_t keep_ = static_cast<std::size_t>(-1);
  std::size_t visited_ = 0;
};

// The first line of `text` a reader with these options gives a record for (its raw text), or "".
std::string_view first_record_line(std::string_view text, bool skip_comment_lines);

// The member's text, or "" when it is missing or not a text.
std::string json_str_field(const Json& object, std::string_view key);

// `references_text` when it is a non-empty text, else the text items of `references` joined by ", ".
std::string references_text(const Json& line);

// One BOM line as the two writers read it. A text is empty when the member is missing or of
// another kind; a number's text is its JSON text, empty when it is not a number.
struct BomLineView {
  std::string_view references_text;
  std::string_view references;  // the text items of "references" joined by ", "
  std::string_view quantity;
  std::string_view value, package, manufacturer, mpn, zorv_number, role, price_from;
  std::string_view vendor, part_number;  // of "source"
  std::string_view unit_price_text;
  std::optional<double> unit_price;
  bool do_not_populate = false;
};

// What the writers and the page command read of a BOM reply. The views point into the reply
// (its text or its value) or into `texts`; either must outlive the view.
struct BomView {
  std::string_view path;
  std::vector<BomLineView> lines;
  // The totals: "/totals/{key}" as unsigned integers (0 when missing or of another kind).
  std::uint64_t total_lines = 0, total_parts = 0, on_wiki = 0, priced_lines = 0, placed_lines = 0;
  std::optional<double> cost;
  std::uint64_t truncated = 0;  // "truncated" as an unsigned integer, 0 otherwise
  std::string other_files;      // the text items of "other_files" joined by ", "
  std::deque<std::string> texts;
};

// The view of a reply value and its lines (the page command passes the reply's "lines").
void read_bom_view(const Json& reply, const Json& lines, BomView& view);

// The reference and BOM path, the table of lines, and the totals line; each line ended by a line feed.
std::string bom_table_text(std::string_view page_ref, const BomView& view);
// The header line, then one line per BOM line; each line ended by a line feed.
std::string bom_csv_text(const BomView& view);

// The same as lines without their terminators.
std::vector<std::string> print_bom_table(std::string_view page_ref, const Json& reply, const Json& lines);
std::vector<std::string> write_bom_csv(const Json& lines);

}  // namespace zw
