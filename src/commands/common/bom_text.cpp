#include "commands/common/bom_text.h"

#include <cstdint>
#include <optional>

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/table.h"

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

}  // namespace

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
