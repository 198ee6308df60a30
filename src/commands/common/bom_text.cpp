#include "commands/common/bom_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/table.h"
#include "support/utf8.h"

namespace zw {

namespace {

// The text items of `references` joined by ", " (empty when there are none).
std::string joined_references(const Json& line) {
  std::string out;
  const Json* refs = json::find(line, "references");
  if (refs == nullptr || !refs->is_array()) return out;
  for (const Json& r : *refs) {
    if (!r.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += r.get_ref<const std::string&>();
  }
  return out;
}

// A number as the JSON writer writes it; "" for anything else.
std::string number_text(const Json* value) {
  if (value == nullptr || !value->is_number()) return {};
  return hints::json_value_text(value).value_or(std::string());
}

bool is_true(const Json& line, std::string_view key) {
  const Json* v = json::find(line, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Quoted when it holds a comma, a double quote, CR or LF; inner quotes doubled.
void append_csv_cell(std::string& out, std::string_view cell) {
  if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Where the line ending at or after `at` ends: a line feed, a carriage return and a line feed,
// or a carriage return alone (as old Mac spreadsheets write them).
std::size_t line_break_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // Two memchr calls: the line feed, then a carriage return before it.
  const char* base = text.data();
  const void* lf = std::memchr(base + at, '\n', text.size() - at);
  const std::size_t lf_at = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : text.size();
  const void* cr = std::memchr(base + at, '\r', lf_at - at);
  return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : lf_at;
}

// The first byte after the line break at `at` (the end when there is none).
std::size_t past_line_break(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return at + 2;
  return at + 1;
}

// The line starting at `at`, without its line break.
std::string_view line_at(std::string_view text, std::size_t at) {
  return text.substr(at, line_break_at(text, at) - at);
}

bool is_ignored_line(std::string_view line, bool skip_comment_lines) {
  const std::string_view trimmed = utf8::trim(line);
  return trimmed.empty() || (skip_comment_lines && trimmed.front() == '#');
}

}  // namespace

char vote_delimiter(std::string_view first) {
  const auto tabs = std::count(first.begin(), first.end(), '\t');
  const auto semicolons = std::count(first.begin(), first.end(), ';');
  const auto commas = std::count(first.begin(), first.end(), ',');
  if (commas >= tabs && commas >= semicolons) return ',';
  if (semicolons >= tabs) return ';';
  return '\t';
}

std::string_view first_record_line(std::string_view text, bool skip_comment_lines) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::string_view line = line_at(text, at);
    if (!is_ignored_line(line, skip_comment_lines)) return line;
    at = past_line_break(text, line_break_at(text, at));
  }
  return {};
}

DelimitedReader::DelimitedReader(std::string_view text, Options options)
    : text_(text.substr(0, kMaxText)), options_(options) {}

std::string_view DelimitedReader::cell(std::size_t i) const {
  const Span span = spans_[i];
  const std::size_t size = span.size_and_scratch & kSizeMask;
  if ((span.size_and_scratch & kScratchBit) != 0) return std::string_view(scratch_).substr(span.at, size);
  return text_.substr(span.at, size);
}

void DelimitedReader::push_span(std::size_t at, std::size_t size, bool scratch) {
  const std::size_t column = visited_++;
  if (visit_ != nullptr || column >= keep_) {
    if (visit_ != nullptr)
      (*visit_)(column, scratch ? std::string_view(scratch_).substr(at, size) : text_.substr(at, size));
    if (scratch) scratch_.resize(at);  // the next cell's copy starts afresh
    return;
  }
  // Every input is capped far below kMaxText, so offsets and sizes fit their 32 bits.
  spans_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size) | (scratch ? kScratchBit : 0u)});
}

void DelimitedReader::skip_ignored_lines() {
  while (pos_ < text_.size()) {
    // Most records start with a printable byte: no need to look at the whole line.
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c > ' ' && c < 0x80 && !(options_.skip_comment_lines && c == '#')) return;
    if (!is_ignored_line(line_at(text_, pos_), options_.skip_comment_lines)) return;
    pos_ = past_line_break(text_, line_break_at(text_, pos_));
  }
}

std::size_t DelimitedReader::read_quoted(std::size_t open) {
  const std::size_t n = text_.size();
  const char delimiter = options_.delimiter;
  const std::size_t mark = scratch_.size();
  bool copied = false;
  std::size_t k = open + 1;
  std::size_t close = std::string_view::npos;
  while (true) {
    const std::size_t quote = text_.find('"', k);
    if (quote == std::string_view::npos) break;
    if (quote + 1 < n && text_[quote + 1] == '"') {
      scratch_.append(text_.substr(k, quote + 1 - k));
      copied = true;
      k = quote + 2;
      continue;
    }
    close = quote;
    break;
  }
  if (close == std::string_view::npos) {
    // Never closed: the cell is the rest of its line, so one stray quote cannot swallow the file.
    scratch_.resize(mark);
    const std::string_view rest = line_at(text_, open + 1);
    for (std::size_t i = 0; i < rest.size(); ++i) {
      scratch_ += rest[i];
      if (rest[i] == '"' && i + 1 < rest.size() && rest[i + 1] == '"') ++i;
    }
    push_span(mark, scratch_.size() - mark, true);
    return line_break_at(text_, open);
  }
  if (copied) scratch_.append(text_.substr(k, close - k));
  // What follows the closing quote up to the next delimiter belongs to the cell; blanks alone do not.
  std::size_t end = close + 1;
  while (end < n && text_[end] != delimiter && text_[end] != '\n' && text_[end] != '\r') ++end;
  const std::string_view tail = text_.substr(close + 1, end - close - 1);
  if (!utf8::trim(tail).empty()) {
    if (!copied) scratch_.append(text_.substr(open + 1, close - open - 1));
    copied = true;
    scratch_.append(tail);
  }
  if (copied)
    push_span(mark, scratch_.size() - mark, true);
  else
    push_span(open + 1, close - open - 1, false);
  return end;
}

bool DelimitedReader::next(std::size_t keep) {
  visit_ = nullptr;
  keep_ = keep;
  return read_record();
}

bool DelimitedReader::next_each(const CellVisitor& visit) {
  visit_ = &visit;
  const bool read = read_record();
  visit_ = nullptr;
  return read;
}

bool DelimitedReader::read_record() {
  skip_ignored_lines();
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  spans_.clear();
  scratch_.clear();
  visited_ = 0;
  const char delimiter = options_.delimiter;
  std::size_t i = pos_;
  // The record's line ends here unless a quoted cell runs past it.
  std::size_t line_end = line_break_at(text_, i);
  while (true) {
    std::size_t j = i;
    while (j < line_end && (text_[j] == ' ' || (text_[j] == '\t' && delimiter != '\t'))) ++j;
    if (j < line_end && text_[j] == '"') {
      i = read_quoted(j);
      if (i > line_end) line_end = line_break_at(text_, i);
    } else {
      const void* found = std::memchr(text_.data() + i, delimiter, line_end - i);
      const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data())
                                               : line_end;
      push_span(i, end - i, false);
      i = end;
    }
    if (i < n && text_[i] == delimiter) {
      ++i;
      continue;
    }
    i = past_line_break(text_, i);
    break;
  }
  pos_ = i;
  return true;
}

std::string json_str_field(const Json& object, std::string_view key) {
  return json::string_field(object, key).value_or(std::string());
}

std::string references_text(const Json& line) {
  std::string text = json_str_field(line, "references_text");
  if (!text.empty()) return text;
  return joined_references(line);
}

namespace {

// The text being written, and where each line ends when the caller wants the lines apart (a cell
// may hold a line feed of its own).
struct LinesOut {
  std::string text;
  std::vector<std::size_t>* ends = nullptr;
  void end_line() {
    if (ends != nullptr) ends->push_back(text.size());
    text += '\n';
  }
};

std::vector<std::string> cut_lines(const std::string& text, const std::vector<std::size_t>& ends) {
  std::vector<std::string> out;
  out.reserve(ends.size());
  std::size_t at = 0;
  for (std::size_t end : ends) {
    out.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return out;
}

std::string_view text_of(const Json& object, std::string_view key) {
  const std::string* text = json::string_ref(&object, key);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::string_view kept(std::deque<std::string>& texts, std::string text) {
  if (text.empty()) return {};
  return texts.emplace_back(std::move(text));
}

std::optional<double> number_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

constexpr std::size_t kColumns = 7;

// A table cell and its length in characters.
struct Cell {
  std::string_view text;
  std::size_t chars = 0;
};

// The length in characters; an ASCII text (nearly every cell) is counted here, inline.
std::size_t chars_of(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return utf8::char_count(text);
  return text.size();
}

Cell cell_of(std::string_view text) { return {text, chars_of(text)}; }

// The seven cells of a line. Texts that are not the line's own (a cut text, a price) are written
// into `scratch`, one text per cell, so the cells stay valid until the next line's.
class RowCells {
 public:
  std::array<Cell, kColumns> of(const BomLineView& line) {
    std::string_view part = !line.mpn.empty() ? line.mpn : !line.value.empty() ? line.value : line.role;
    Cell part_cell = cut_or_dash(scratch_[0], part, 32);
    if (line.do_not_populate) {
      if (part_cell.text.data() != scratch_[0].data()) scratch_[0].assign(part_cell.text);
      scratch_[0] += "  (not fitted)";
      part_cell = cell_of(scratch_[0]);
    }
    Cell price{"-", 1};
    if (line.unit_price) {
      // Prices repeat down a BOM: the last one's text is reused. Compared by bits: 0.0 and -0.0
      // differ in their text.
      if (!last_price_ || std::memcmp(&*last_price_, &*line.unit_price, sizeof(double)) != 0) {
        last_price_ = line.unit_price;
        price_text_ = table::format_price(*line.unit_price);
      }
      price = cell_of(price_text_);
    }
    return {
        cut_or_dash(scratch_[1], !line.references_text.empty() ? line.references_text : line.references, 28),
        line.quantity.empty() ? Cell{"-", 1} : cell_of(line.quantity),
        part_cell,
        cut_or_dash(scratch_[2], line.manufacturer, 22),
        cut_or_dash(scratch_[3], line.package, 24),
        line.zorv_number.empty() ? Cell{"-", 1} : cell_of(line.zorv_number),
        price,
    };
  }

 private:
  // The text cut to `width`, or "-" when it is empty; a cut text is written into `into`.
  static Cell cut_or_dash(std::string& into, std::string_view text, std::size_t width) {
    if (text.empty()) return {"-", 1};
    const std::size_t chars = chars_of(text);
    if (chars <= width) return {text, chars};
    into = table::truncate_cell(text, width);
    return cell_of(into);
  }

  std::array<std::string, 4> scratch_;
  std::optional<double> last_price_;
  std::string price_text_;
};

void write_bom_table(std::string_view page_ref, const BomView& view, LinesOut& out) {
  const std::array<Cell, kColumns> header = {cell_of("REFS"), cell_of("QTY"),  cell_of("PART"), cell_of("MAKER"),
                                             cell_of("PACKAGE"), cell_of("ZPN"), cell_of("EACH")};
  // Two passes over the lines: the widths, then the text; the cells are cheap to make again.
  std::array<std::size_t, kColumns> widths{};
  std::size_t bytes = 0;
  auto measure = [&](const std::array<Cell, kColumns>& row) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      widths[i] = std::max(widths[i], row[i].chars);
      bytes += row[i].text.size();
    }
  };
  measure(header);
  RowCells cells;
  for (const BomLineView& line : view.lines) measure(cells.of(line));
  std::size_t padded = 0;
  for (std::size_t w : widths) padded += w + 2;
  const std::size_t rows = view.lines.size() + 1;
  out.text.reserve(out.text.size() + bytes + rows * (padded + 1) + page_ref.size() + view.path.size() + 160);

  out.text += page_ref;
  out.text += "  ";
  out.text += view.path;
  out.end_line();
  // Each cell padded to its column's width, joined by two spaces, trailing white space removed.
  auto write_row = [&](const std::array<Cell, kColumns>& row) {
    const std::size_t start = out.text.size();
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i != 0) out.text += "  ";
      out.text += row[i].text;
      if (row[i].chars < widths[i]) out.text.append(widths[i] - row[i].chars, ' ');
    }
    out.text.resize(start + utf8::trim_end(std::string_view(out.text).substr(start)).size());
    out.end_line();
  };
  write_row(header);
  for (const BomLineView& line : view.lines) write_row(cells.of(line));

  out.text += fmt::format("{} lines, {} parts, {} of the lines on the wiki", view.total_lines, view.total_parts,
                          view.on_wiki);
  if (view.cost)
    out.text += fmt::format("; ${} for the {} of {} lines with a price on file", numbers::fixed(*view.cost, 2),
                            view.priced_lines, view.placed_lines);
  out.end_line();
}

void write_bom_csv_lines(const BomView& view, LinesOut& out) {
  out.text += "Reference,Quantity,Value,Package,Manufacturer,MPN,ZPN,Role,Source,Vendor PN,Unit Price,Price From,DNP";
  out.end_line();
  for (const BomLineView& line : view.lines) {
    const std::string_view cells[13] = {
        !line.references.empty() ? line.references : line.references_text,
        line.quantity,
        line.value,
        line.package,
        line.manufacturer,
        line.mpn,
        line.zorv_number,
        line.role,
        line.vendor,
        line.part_number,
        line.unit_price_text,
        line.price_from,
        line.do_not_populate ? std::string_view("DNP") : std::string_view(),
    };
    for (std::size_t i = 0; i < 13; ++i) {
      if (i != 0) out.text += ',';
      append_csv_cell(out.text, cells[i]);
    }
    out.end_line();
  }
}

}  // namespace

void read_bom_view(const Json& reply, const Json& lines, BomView& view) {
  view.path = text_of(reply, "path");
  auto total = [&](std::string_view key) {
    return json::non_negative_integer(json::at_pointer(reply, fmt::format("/totals/{}", key))).value_or(0);
  };
  view.total_lines = total("lines");
  view.total_parts = total("parts");
  view.on_wiki = total("on_wiki");
  view.priced_lines = total("priced_lines");
  view.placed_lines = total("placed_lines");
  view.cost = number_of(json::at_pointer(reply, "/totals/cost"));
  view.truncated = json::non_negative_integer(json::find(reply, "truncated")).value_or(0);
  view.other_files.clear();
  if (const Json* files = json::find(reply, "other_files"); files != nullptr && files->is_array())
    for (const Json& f : *files)
      if (f.is_string()) {
        if (!view.other_files.empty()) view.other_files += ", ";
        view.other_files += f.get_ref<const std::string&>();
      }
  view.lines.clear();
  if (!lines.is_array()) return;
  static const Json kNoSource = Json::object();
  for (const Json& line : lines) {
    BomLineView& l = view.lines.emplace_back();
    l.references_text = text_of(line, "references_text");
    l.references = kept(view.texts, joined_references(line));
    l.quantity = kept(view.texts, number_text(json::find(line, "quantity")));
    l.value = text_of(line, "value");
    l.package = text_of(line, "package");
    l.manufacturer = text_of(line, "manufacturer");
    l.mpn = text_of(line, "mpn");
    l.zorv_number = text_of(line, "zorv_number");
    l.role = text_of(line, "role");
    l.price_from = text_of(line, "price_from");
    const Json* source = json::find(line, "source");
    const Json& src = source != nullptr && source->is_object() ? *source : kNoSource;
    l.vendor = text_of(src, "vendor");
    l.part_number = text_of(src, "part_number");
    l.unit_price_text = kept(view.texts, number_text(json::find(line, "unit_price")));
    l.unit_price = number_of(json::find(line, "unit_price"));
    l.do_not_populate = is_true(line, "do_not_populate");
  }
}

std::string bom_table_text(std::string_view page_ref, const BomView& view) {
  LinesOut out;
  write_bom_table(page_ref, view, out);
  return std::move(out.text);
}

std::string bom_csv_text(const BomView& view) {
  LinesOut out;
  write_bom_csv_lines(view, out);
  return std::move(out.text);
}

std::vector<std::string> print_bom_table(std::string_view page_ref, const Json& reply, const Json& lines) {
  BomView view;
  read_bom_view(reply, lines, view);
  std::vector<std::size_t> ends;
  LinesOut out{{}, &ends};
  write_bom_table(page_ref, view, out);
  return cut_lines(out.text, ends);
}

std::vector<std::string> write_bom_csv(const Json& lines) {
  BomView view;
  read_bom_view(Json::object(), lines, view);
  std::vector<std::size_t> ends;
  LinesOut out{{}, &ends};
  write_bom_csv_lines(view, out);
  return cut_lines(out.text, ends);
}

}  // namespace zw
