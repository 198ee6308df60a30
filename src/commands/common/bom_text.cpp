#include "commands/common/bom_text.h"

#include <algorithm>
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

std::string or_dash(std::string text) { return text.empty() ? std::string("-") : text; }

std::uint64_t total(const Json& reply, std::string_view key) {
  return json::non_negative_integer(json::at_pointer(reply, fmt::format("/totals/{}", key))).value_or(0);
}

bool is_true(const Json& line, std::string_view key) {
  const Json* v = json::find(line, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string part_text(const Json& line) {
  for (std::string_view key : {"mpn", "value", "role"}) {
    std::string text = json_str_field(line, key);
    if (!text.empty()) return text;
  }
  return "-";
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

std::vector<std::string> print_bom_table(std::string_view page_ref, const Json& reply, const Json& lines) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"REFS", "QTY", "PART", "MAKER", "PACKAGE", "ZPN", "EACH"});
  if (lines.is_array()) {
    rows.reserve(lines.size() + 1);
    for (const Json& line : lines) {
      std::string part = table::truncate_cell(part_text(line), 32);
      if (is_true(line, "do_not_populate")) part += "  (not fitted)";
      const Json* price = json::find(line, "unit_price");
      rows.push_back({
          or_dash(table::truncate_cell(references_text(line), 28)),
          or_dash(number_text(json::find(line, "quantity"))),
          std::move(part),
          or_dash(table::truncate_cell(json_str_field(line, "manufacturer"), 22)),
          or_dash(table::truncate_cell(json_str_field(line, "package"), 24)),
          or_dash(json_str_field(line, "zorv_number")),
          price != nullptr && price->is_number() ? table::format_price(price->get<double>()) : std::string("-"),
      });
    }
  }
  std::vector<std::string> out;
  out.reserve(rows.size() + 2);
  out.push_back(fmt::format("{}  {}", page_ref, json_str_field(reply, "path")));
  for (std::string& l : table::format_table_rows(rows)) out.push_back(std::move(l));

  std::string totals = fmt::format("{} lines, {} parts, {} of the lines on the wiki", total(reply, "lines"),
                                   total(reply, "parts"), total(reply, "on_wiki"));
  if (const Json* cost = json::at_pointer(reply, "/totals/cost"); cost != nullptr && cost->is_number())
    totals += fmt::format("; ${} for the {} of {} lines with a price on file", numbers::fixed(cost->get<double>(), 2),
                          total(reply, "priced_lines"), total(reply, "placed_lines"));
  out.push_back(std::move(totals));
  return out;
}

std::vector<std::string> write_bom_csv(const Json& lines) {
  std::vector<std::string> out;
  out.emplace_back("Reference,Quantity,Value,Package,Manufacturer,MPN,ZPN,Role,Source,Vendor PN,Unit Price,Price From,DNP");
  if (!lines.is_array()) return out;
  out.reserve(lines.size() + 1);
  const Json empty_object = Json::object();
  for (const Json& line : lines) {
    std::string refs = joined_references(line);
    if (refs.empty()) refs = references_text(line);
    const Json* source = json::find(line, "source");
    const Json& src = source != nullptr && source->is_object() ? *source : empty_object;
    const std::string cells[13] = {
        refs,
        number_text(json::find(line, "quantity")),
        json_str_field(line, "value"),
        json_str_field(line, "package"),
        json_str_field(line, "manufacturer"),
        json_str_field(line, "mpn"),
        json_str_field(line, "zorv_number"),
        json_str_field(line, "role"),
        json_str_field(src, "vendor"),
        json_str_field(src, "part_number"),
        number_text(json::find(line, "unit_price")),
        json_str_field(line, "price_from"),
        is_true(line, "do_not_populate") ? std::string("DNP") : std::string(),
    };
    std::string text;
    for (std::size_t i = 0; i < 13; ++i) {
      if (i != 0) text += ',';
      append_csv_cell(text, cells[i]);
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace zw
