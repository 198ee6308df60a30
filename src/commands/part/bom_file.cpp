#include "commands/part/bom_file.h"

#include <algorithm>
#include <array>

#include "commands/common/bom_text.h"
#include "commands/common/input_text.h"
#include "commands/part/part_display.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

constexpr std::array<std::string_view, 8> kPartNumberNames = {
    "mpn", "mfr part", "partnumber", "part number", "mfr part number", "mfg part number", "manufacturer part",
    "manufacturer part number"};
constexpr std::array<std::string_view, 5> kManufacturerNames = {"mfr", "mfg", "mfr name", "manufacturer",
                                                                "manufacturer name"};
constexpr std::array<std::string_view, 4> kDatasheetNames = {"datasheet", "data sheet", "datasheet url",
                                                             "datasheet link"};

template <std::size_t N>
bool names_column(const std::array<std::string_view, N>& names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

std::string_view strip_outer_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// utf8::trim, without the call for the common cell that has no blank at either end.
std::string_view trim_cell(std::string_view cell) {
  auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!cell.empty() && plain(cell.front()) && plain(cell.back())) return cell;
  return utf8::trim(cell);
}

// Trimmed, outer quotes removed, trimmed again.
std::string_view clean_cell(std::string_view cell) { return trim_cell(strip_outer_quotes(trim_cell(cell))); }

// Adds the part number's upper-case key to `taken`; false when it was there already. A part
// number already in upper-case ASCII (nearly all) is looked up as it stands, without a copy.
bool take_part_number(PartNumberSet& taken, std::string_view part) {
  for (char c : part)
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z'))
      return taken.insert(utf8::to_upper(part)).second;
  if (taken.contains(part)) return false;
  taken.emplace(part);
  return true;
}

Result<void> add_json_rows(const Json& list, BomRows& rows) {
  if (!list.is_array()) return {};
  for (const Json& element : list) {
    if (element.is_string()) {
      ZW_TRY_VOID(make_bom_row(rows, element.get_ref<const std::string&>(), std::nullopt, std::nullopt));
    } else if (element.is_object()) {
      const std::string mpn = field_text(element, "mpn");
      const Json* manufacturer = json::find(element, "manufacturer");
      const Json* datasheet = json::find(element, "datasheet_url");
      if (datasheet == nullptr) datasheet = json::find(element, "datasheet");
      auto text_of = [](const Json* v) -> std::optional<std::string_view> {
        if (v == nullptr || !v->is_string()) return std::nullopt;
        return std::string_view(v->get_ref<const std::string&>());
      };
      ZW_TRY_VOID(make_bom_row(rows, mpn, text_of(manufacturer), text_of(datasheet)));
    }
  }
  return {};
}

Result<void> add_table_rows(std::string_view text, BomRows& rows) {
  const std::string_view first_line = first_record_line(text, true);
  if (first_line.empty()) return {};
  // Cells are handed over one by one and only the few a row needs are kept, so a line of
  // millions of cells holds no copy of them.
  DelimitedReader reader(text, {vote_delimiter(first_line), true});
  std::optional<std::size_t> mpn_col;
  std::optional<std::size_t> manufacturer_col;
  std::optional<std::size_t> datasheet_col;
  std::size_t header_cells = 0;
  std::string first_cell;
  const bool any = reader.next_each([&](std::size_t i, std::string_view cell) {
    ++header_cells;
    if (i == 0) first_cell.assign(cell);
    if (trim_cell(cell).empty()) return;
    const std::string key = normalize_bom_header(cell);
    if (!mpn_col && names_column(kPartNumberNames, key)) mpn_col = i;
    if (!manufacturer_col && names_column(kManufacturerNames, key)) manufacturer_col = i;
    if (!datasheet_col && names_column(kDatasheetNames, key)) datasheet_col = i;
  });
  if (!any) return {};
  if (!mpn_col) {
    // A table whose header names no part-number column would send its header and its first
    // column (references, a tool's preamble) as part numbers.
    if (header_cells > 1)
      return Error(
          "the BOM's first line names no part-number column: a table of more than one column needs a header cell "
          "such as MPN, Part Number or Mfr. Part #");
    // Without a part-number column, each line is one part number, the first line too.
    ZW_TRY_VOID(make_bom_row(rows, first_cell, std::nullopt, std::nullopt));
  }
  const std::size_t part_col = mpn_col.value_or(0);
  if (!mpn_col) manufacturer_col = datasheet_col = std::nullopt;
  // Only the cells up to the last column a row needs are held.
  const std::size_t keep = std::max({part_col, manufacturer_col.value_or(0), datasheet_col.value_or(0)}) + 1;
  while (reader.next(keep)) {
    if (part_col >= reader.size()) continue;
    auto cell_at = [&](std::optional<std::size_t> col) -> std::optional<std::string_view> {
      if (!col || *col >= reader.size()) return std::nullopt;
      return reader.cell(*col);
    };
    ZW_TRY_VOID(make_bom_row(rows, reader.cell(part_col), cell_at(manufacturer_col), cell_at(datasheet_col)));
  }
  return {};
}

// The first characters of a part number as a message shows it, control characters left out.
std::string printable_prefix(std::string_view part) {
  std::string out;
  for (char c : part.substr(0, 40))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

// A part number the wiki can file: no control character, at most kMaxPartNumberChars characters.
Result<void> check_part_number(std::string_view part) {
  std::size_t characters = 0;
  std::size_t pos = 0;
  while (pos < part.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = utf8::next_scalar(part, pos);
    if (pos == at) ++pos;
    ++characters;
    if (c && (*c < 0x20 || (*c >= 0x7f && *c < 0xa0)))
      return Error::format("the part number \"{}\" holds a control character (U+{:04X}); nothing was sent",
                           utf8::decode_lossy(printable_prefix(part)), static_cast<std::uint32_t>(*c));
  }
  if (characters > kMaxPartNumberChars)
    return Error::format("the part number \"{}...\" is {} characters; a part number holds at most {}; nothing was sent",
                         utf8::decode_lossy(printable_prefix(part)), characters, kMaxPartNumberChars);
  return {};
}

}  // namespace

std::vector<std::string> split_delimited_line(std::string_view line, char delimiter) {
  DelimitedReader reader(line, {delimiter, false});
  if (!reader.next()) {
    // A blank line gives the reader no record: its cells are the blanks between delimiters.
    std::vector<std::string> cells(1);
    for (char c : line) {
      if (c == delimiter)
        cells.emplace_back();
      else
        cells.back() += c;
    }
    return cells;
  }
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < reader.size(); ++i) cells.emplace_back(reader.cell(i));
  return cells;
}

std::string normalize_bom_header(std::string_view cell) {
  std::string lower = utf8::to_lower(strip_outer_quotes(utf8::trim(cell)));
  for (char& c : lower)
    if (c == '#' || c == '-' || c == '.' || c == '_') c = ' ';
  std::string out;
  std::string_view rest = lower;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  auto end_word = [&](std::size_t end) {
    if (!out.empty()) out += ' ';
    out.append(rest.substr(word_start, end - word_start));
  };
  while (pos < rest.size()) {
    const std::size_t at = pos;
    const std::optional<char32_t> c = utf8::next_scalar(rest, pos);
    const bool blank = c && utf8::is_white_space(*c);
    if (blank && in_word) {
      end_word(at);
      in_word = false;
    } else if (!blank && !in_word) {
      word_start = at;
      in_word = true;
    }
    if (pos == at) ++pos;  // never stand still on a broken sequence
  }
  if (in_word) end_word(rest.size());
  return out;
}

Result<void> make_bom_row(BomRows& rows, std::string_view mpn, std::optional<std::string_view> manufacturer,
                          std::optional<std::string_view> datasheet) {
  const std::string_view part = clean_cell(mpn);
  if (part.empty()) return {};
  // A repeat was checked when it was first taken.
  if (!take_part_number(rows.taken, part)) return {};
  ZW_TRY_VOID(check_part_number(part));
  std::optional<std::string_view> maker = manufacturer ? std::optional(clean_cell(*manufacturer)) : std::nullopt;
  std::optional<std::string_view> link = datasheet ? std::optional(clean_cell(*datasheet)) : std::nullopt;
  if (maker && maker->empty()) maker.reset();
  // KiCad writes "~" for a symbol without a datasheet.
  if (link && (link->empty() || *link == "~")) link.reset();
  if (!maker && !link) {
    rows.rows.emplace_back(std::string(part));
    return {};
  }
  Json row = Json::object();
  row["mpn"] = std::string(part);
  if (maker) row["manufacturer"] = std::string(*maker);
  if (link) row["datasheet_url"] = std::string(*link);
  rows.rows.push_back(std::move(row));
  return {};
}

Result<std::vector<BomRow>> parse_bom_text(std::string_view text) {
  // A file saved as "CSV UTF-8" starts with a byte-order mark: it is not part of the first cell.
  text = skip_byte_order_mark(text);
  BomRows rows;
  const std::string_view rest = utf8::trim_start(text);
  if (rest.starts_with('[')) {
    const Json list = ZW_TRY(json::parse(rest).context("the BOM looks like JSON but does not parse"));
    ZW_TRY_VOID(add_json_rows(list, rows));
  } else {
    ZW_TRY_VOID(add_table_rows(text, rows));
  }
  return std::move(rows.rows);
}

Result<std::vector<BomRow>> parse_bom(const std::string& path) {
  InputTextOptions options;
  options.dash_reads_stdin = false;
  const std::string shown = platform::path_text(std::filesystem::path(path));
  const std::string text = ZW_TRY(wrap_cannot_read(read_input_text(path, kBomCap, options), shown));
  return parse_bom_text(text);
}

}  // namespace zw::part
