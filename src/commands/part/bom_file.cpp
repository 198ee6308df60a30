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
    "mpn", "mfr part", "partnumber", "part number", "mfr part number", "mfg part number", "manufacturer part",
    "manufacturer part number"};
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

// utf8::trim, without the call for the common cell that has no blank at either end.
std::string_view trim_cell(std::string_view cell) {
  auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (!cell.empty() && plain(cell.front()) && plain(cell.back())) return cell;
  return utf8::trim(cell);
}

// Trimmed, outer quotes removed, trimmed again.
std::string_view clean_cell(std::string_view cell) { return trim_cell(strip_outer_quotes(trim_cell(cell))); }

// Splits lines into cells without allocating per line: a line without quotes, or with whole
// cells quoted, gives views into itself; any other line has its cells written, quotes removed,
// into a scratch text. Splitting stops once `max_cells` cells are started, since the caller
// reads no cell past those.
class CellSplitter {
 public:
  const std::vector<std::string_view>& split(std::string_view line, char delimiter,
                                             std::size_t max_cells = std::string_view::npos) {
    if (split_plainly(line, delimiter, max_cells)) return cells_;
    cells_.clear();
    // Cells only lose characters, so the scratch text never outgrows the line: the views stay valid.
    scratch_.resize(line.size());
    std::size_t out = 0;
    auto copy = [&](std::size_t from, std::size_t to) {
      line.copy(scratch_.data() + out, to - from, from);
      out += to - from;
    };
    starts_.clear();
    starts_.push_back(0);
    bool quoted = false;
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
      if (quoted) {
        const std::size_t quote = std::min(line.find('"', i), n);
        copy(i, quote);
        if (quote == n) break;
        if (quote + 1 < n && line[quote + 1] == '"') {
          scratch_[out++] = '"';
          i = quote + 2;
        } else {
          quoted = false;
          i = quote + 1;
        }
        continue;
      }
      std::size_t stop = i;
      while (stop < n && line[stop] != '"' && line[stop] != delimiter) ++stop;
      copy(i, stop);
      if (stop == n) break;
      if (line[stop] == '"') {
        quoted = true;
      } else {
        if (starts_.size() == max_cells) break;
        starts_.push_back(out);
      }
      i = stop + 1;
    }
    scratch_.resize(out);
    const std::string_view text = scratch_;
    for (std::size_t k = 0; k < starts_.size(); ++k) {
      const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : text.size();
      cells_.push_back(text.substr(starts_[k], end - starts_[k]));
    }
    return cells_;
  }

 private:
  // The common forms without copying: unquoted cells, and cells quoted whole with no quote inside
  // ("a,b",c). False for anything else, which the general walk then handles.
  bool split_plainly(std::string_view line, char delimiter, std::size_t max_cells) {
    cells_.clear();
    const std::size_t n = line.size();
    std::size_t next_quote = std::min(line.find('"'), n);
    std::size_t i = 0;
    while (true) {
      std::size_t next;  // where the next cell starts, or n + 1 after the last
      if (i < n && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        if (close + 1 < n && line[close + 1] != delimiter) return false;
        cells_.push_back(line.substr(i + 1, close - i - 1));
        next = close + 2;
        if (next <= n) next_quote = std::min(line.find('"', next), n);
      } else {
        const std::size_t end = std::min(line.find(delimiter, i), n);
        if (next_quote < end) return false;
        cells_.push_back(line.substr(i, end - i));
        next = end + 1;
      }
      if (next > n || cells_.size() == max_cells) return true;
      i = next;
    }
  }

  std::string scratch_;
  std::vector<std::size_t> starts_;
  std::vector<std::string_view> cells_;
};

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
  CellSplitter splitter;
  bool first = true;
  char delimiter = ',';
  std::optional<std::size_t> mpn_col;
  std::optional<std::size_t> manufacturer_col;
  std::optional<std::size_t> datasheet_col;
  std::size_t needed = 1;
  for_each_non_comment_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      delimiter = line.find('\t') != std::string_view::npos ? '\t' : ',';
      std::vector<std::string> header;
      for (std::string_view cell : splitter.split(line, delimiter)) header.push_back(normalize_bom_header(cell));
      mpn_col = first_column(header, kPartNumberNames);
      if (mpn_col) {
        manufacturer_col = first_column(header, kManufacturerNames);
        datasheet_col = first_column(header, kDatasheetNames);
        needed = std::max({*mpn_col, manufacturer_col.value_or(0), datasheet_col.value_or(0)}) + 1;
        return;  // the header itself gives no row
      }
    }
    // Without a part-number column, each line's first cell is a part number.
    const std::vector<std::string_view>& cells = splitter.split(line, delimiter, needed);
    if (!mpn_col) {
      make_bom_row(rows, cells.front(), std::nullopt, std::nullopt);
      return;
    }
    if (*mpn_col >= cells.size()) return;
    auto cell_at = [&](std::optional<std::size_t> col) -> std::optional<std::string_view> {
      if (!col || *col >= cells.size()) return std::nullopt;
      return cells[*col];
    };
    make_bom_row(rows, cells[*mpn_col], cell_at(manufacturer_col), cell_at(datasheet_col));
  });
}

}  // namespace

std::vector<std::string> split_delimited_line(std::string_view line, char delimiter) {
  CellSplitter splitter;
  const std::vector<std::string_view>& cells = splitter.split(line, delimiter);
  return std::vector<std::string>(cells.begin(), cells.end());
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
  if (!take_part_number(rows.taken, part)) return;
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
