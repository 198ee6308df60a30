#include "commands/part/bom_file.h"

#include <algorithm>
#include <array>

#include "commands/common/input_text.h"
#include "commands/common/shared_helpers.h"
#include "commands/part/part_display.h"
#include "platform/fd.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::array<std::string_view, 8> kPartNumberNames = {
    "mpn",           "mfr part",        "partnumber",        "part number",
    "mfr part number", "mfg part number", "manufacturer part", "manufacturer part number"};
constexpr std::array<std::string_view, 5> kManufacturerNames = {"mfr", "mfg", "mfr name", "manufacturer",
                                                                "manufacturer name"};
constexpr std::array<std::string_view, 4> kDatasheetNames = {"datasheet", "data sheet", "datasheet url",
                                                             "datasheet link"};

template <std::size_t N>
std::optional<std::size_t> first_column(const std::vector<std::string>& header,
                                        const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (std::find(names.begin(), names.end(), header[i]) != names.end()) return i;
  return std::nullopt;
}

std::string_view strip_outer_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// Trimmed, outer quotes removed, trimmed again.
std::string_view clean_cell(std::string_view cell) { return utf8::trim(strip_outer_quotes(utf8::trim(cell))); }

// split_delimited_line into a list the caller reuses, so a long file does not allocate per line.
void split_into(std::string_view line, char delimiter, std::vector<std::string>& cells) {
  std::size_t used = 0;
  auto next_cell = [&]() -> std::string& {
    if (used == cells.size()) cells.emplace_back();
    std::string& cell = cells[used++];
    cell.clear();
    return cell;
  };
  std::string* cell = &next_cell();
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cell->push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == delimiter && !quoted) {
      cell = &next_cell();
    } else {
      cell->push_back(c);
    }
  }
  cells.resize(used);
}

void add_json_rows(const Json& list, BomRows& rows) {
  if (!list.is_array()) return;
  for (const Json& element : list) {
    if (element.is_string()) {
      make_bom_row(rows, element.get_ref<const std::string&>(), std::nullopt, std::nullopt);
    } else if (element.is_object()) {
      const std::string mpn = field_text(element, "mpn");
      const Json* manufacturer = json::find(element, "manufacturer");
      const Json* datasheet = json::find(element, "datasheet_url");
      if (datasheet == nullptr) datasheet = json::find(element, "datasheet");
      auto text_of = [](const Json* v) -> std::optional<std::string_view> {
        if (v == nullptr || !v->is_string()) return std::nullopt;
        return std::string_view(v->get_ref<const std::string&>());
      };
      make_bom_row(rows, mpn, text_of(manufacturer), text_of(datasheet));
    }
  }
}

void add_table_rows(std::string_view text, BomRows& rows) {
  const std::vector<std::string> lines = non_comment_lines(text);
  if (lines.empty()) return;
  const char delimiter = lines.front().find('\t') != std::string::npos ? '\t' : ',';

  std::vector<std::string> cells;
  split_into(lines.front(), delimiter, cells);
  std::vector<std::string> header;
  header.reserve(cells.size());
  for (const std::string& cell : cells) header.push_back(normalize_bom_header(cell));

  const std::optional<std::size_t> mpn_col = first_column(header, kPartNumberNames);
  if (!mpn_col) {
    for (const std::string& line : lines) {
      split_into(line, delimiter, cells);
      make_bom_row(rows, cells.front(), std::nullopt, std::nullopt);
    }
    return;
  }
  const std::optional<std::size_t> manufacturer_col = first_column(header, kManufacturerNames);
  const std::optional<std::size_t> datasheet_col = first_column(header, kDatasheetNames);
  auto cell_at = [&](std::optional<std::size_t> col) -> std::optional<std::string_view> {
    if (!col || *col >= cells.size()) return std::nullopt;
    return std::string_view(cells[*col]);
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    split_into(lines[i], delimiter, cells);
    if (*mpn_col >= cells.size()) continue;
    make_bom_row(rows, cells[*mpn_col], cell_at(manufacturer_col), cell_at(datasheet_col));
  }
}

}  // namespace

std::vector<std::string> split_delimited_line(std::string_view line, char delimiter) {
  std::vector<std::string> cells;
  split_into(line, delimiter, cells);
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

void make_bom_row(BomRows& rows, std::string_view mpn, std::optional<std::string_view> manufacturer,
                  std::optional<std::string_view> datasheet) {
  const std::string_view part = clean_cell(mpn);
  if (part.empty()) return;
  if (!rows.taken.insert(utf8::to_upper(part)).second) return;
  std::optional<std::string_view> maker = manufacturer ? std::optional(clean_cell(*manufacturer)) : std::nullopt;
  std::optional<std::string_view> link = datasheet ? std::optional(clean_cell(*datasheet)) : std::nullopt;
  if (maker && maker->empty()) maker.reset();
  if (link && link->empty()) link.reset();
  if (!maker && !link) {
    rows.rows.emplace_back(std::string(part));
    return;
  }
  Json row = Json::object();
  row["mpn"] = std::string(part);
  if (maker) row["manufacturer"] = std::string(*maker);
  if (link) row["datasheet_url"] = std::string(*link);
  rows.rows.push_back(std::move(row));
}

Result<std::vector<BomRow>> parse_bom_text(std::string_view text) {
  // A file saved as "CSV UTF-8" starts with a byte-order mark: it is not part of the first cell.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  BomRows rows;
  const std::string_view rest = utf8::trim_start(text);
  if (rest.starts_with('[')) {
    const Json list = ZW_TRY(json::parse(rest).context("the BOM looks like JSON but does not parse"));
    add_json_rows(list, rows);
  } else {
    add_table_rows(text, rows);
  }
  return std::move(rows.rows);
}

Result<std::vector<BomRow>> parse_bom(const std::string& path) {
  InputTextOptions options;
  options.dash_reads_stdin = false;
  options.max_bytes = kMaxBomBytes;
  options.too_large = "larger than 16 MiB; a BOM of up to 200 parts is far smaller";
  const std::string shown = platform::path_text(std::filesystem::path(path));
  const std::string text = ZW_TRY(wrap_cannot_read(read_input_text(path, options), shown));
  return parse_bom_text(text);
}

}  // namespace zw::part
