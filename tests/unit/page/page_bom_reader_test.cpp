// The BOM reply read from its text prints what the reply's value printed before the text was read
// directly: the table, the CSV, the hints' inputs and the reply's own hints, over replies with every
// corner a wiki or a hand-made BOM file can give.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "commands/common/bom_text.h"
#include "commands/page/page_bom_reader.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/table.h"

namespace zw::page {
namespace {

// ---- The table and CSV as they were written from the reply's value, kept as the reference. ----

std::string str_field(const Json& object, std::string_view key) {
  // A key with no text reads as empty text here, so the callers below need one check only, for an
  // empty string, whether the member is absent or really holds "".
  return json::string_field(object, key).value_or(std::string());
}

// Joins the string items of the reference list and passes over items of other kinds. The separator
// depends on the text gathered so far, not on the item's place: ["", "x"] gives "x", while ["x",
// ""] gives "x, " with the separator left at the end. The reader has to match both.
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

// Only a JSON number gives text. A quantity sent as the string "3" comes back empty, which the
// table turns into a dash and the CSV into an empty cell.
std::string number_text(const Json* value) {
  if (value == nullptr || !value->is_number()) return {};
  return hints::json_value_text(value).value_or(std::string());
}

std::string or_dash(std::string text) { return text.empty() ? std::string("-") : text; }

// Looks the key up under /totals by JSON pointer, so a reply without totals, or with a total that
// is no usable count, prints 0 and not a blank.
std::uint64_t total(const Json& reply, std::string_view key) {
  return json::non_negative_integer(json::at_pointer(reply, fmt::format("/totals/{}", key))).value_or(0);
}

// Only the boolean true counts. The text "true", a null and an absent key all read as false, so
// such a line prints as fitted.
bool flag(const Json& line, std::string_view key) {
  const Json* v = json::find(line, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// The table prefers the ready-made references_text and joins the list only when that text is
// empty. The CSV prefers them the other way round.
std::string refs_text(const Json& line) {
  std::string text = str_field(line, "references_text");
  return text.empty() ? joined_references(line) : text;
}

// Takes the first of the three keys that holds non-empty text. An empty mpn falls through to value
// and then to role, so {"mpn": "", "value": "10k"} prints 10k; the dash is left for a line with
// none of them.
std::string part_text(const Json& line) {
  for (std::string_view key : {"mpn", "value", "role"}) {
    std::string text = str_field(line, key);
    if (!text.empty()) return text;
  }
  return "-";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Builds the expected table in three parts: a heading with the page and path, the aligned rows,
// and the totals line. The lines come as their own argument because the caller puts an empty array
// in place of a "lines" member that isn't a list.
std::string reference_table(std::string_view page_ref, const Json& reply, const Json& lines) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"REFS", "QTY", "PART", "MAKER", "PACKAGE", "ZPN", "EACH"});
  if (lines.is_array())
    for (const Json& line : lines) {
      // The part is cut before the note is added, so the note is never cut itself. A 40-character
      // part loses its tail and still ends in "(not fitted)".
      std::string part = table::truncate_cell(part_text(line), 32);
      if (flag(line, "do_not_populate")) part += "  (not fitted)";
      const Json* price = json::find(line, "unit_price");
      // The cells follow the order of the seven headings pushed above; a change to one list needs
      // the same change in the other.
      rows.push_back({
          or_dash(table::truncate_cell(refs_text(line), 28)),
          or_dash(number_text(json::find(line, "quantity"))),
          std::move(part),
          or_dash(table::truncate_cell(str_field(line, "manufacturer"), 22)),
          or_dash(table::truncate_cell(str_field(line, "package"), 24)),
          or_dash(str_field(line, "zorv_number")),
          price != nullptr && price->is_number() ? table::format_price(price->get<double>()) : std::string("-"),
      });
    }
  std::vector<std::string> out;
  out.push_back(fmt::format("{}  {}", page_ref, str_field(reply, "path")));
  for (std::string& l : table::format_table_rows(rows)) out.push_back(std::move(l));
  // These counts come from the reply's own totals and are not counted from the rows, so they can
  // differ from the number of rows printed above them.
  std::string totals = fmt::format("{} lines, {} parts, {} of the lines on the wiki", total(reply, "lines"),
                                   total(reply, "parts"), total(reply, "on_wiki"));
  // The cost clause appears only when the cost is a JSON number. With {"totals": {"cost": 12}} and
  // nothing else, it is printed with "0 of 0 lines", since both counts fall back to 0.
  if (const Json* cost = json::at_pointer(reply, "/totals/cost"); cost != nullptr && cost->is_number())
    totals += fmt::format("; ${} for the {} of {} lines with a price on file", numbers::fixed(cost->get<double>(), 2),
                          total(reply, "priced_lines"), total(reply, "placed_lines"));
  out.push_back(std::move(totals));
  return joined(out);
}

// Appends one cell, quoted only when it holds a comma, a quote or a line break. Inside quotes each
// quote is doubled, so say "hi" is written as "say ""hi""".
void csv_cell(std::string& out, std::string_view cell) {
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

// Builds the expected CSV. The header row is written even when there are no lines, so an empty BOM
// still gives one row.
std::string reference_csv(const Json& lines) {
  std::vector<std::string> out;
  out.emplace_back("Reference,Quantity,Value,Package,Manufacturer,MPN,ZPN,Role,Source,Vendor PN,Unit Price,Price From,DNP");
  const Json empty_object = Json::object();
  if (lines.is_array())
    for (const Json& line : lines) {
      // The CSV wants the single references first and takes references_text only when the list
      // gives nothing. For ["R1", "R2"] with the text "R1-R2", the CSV has "R1, R2" in quotes and
      // the table has R1-R2.
      std::string refs = joined_references(line);
      if (refs.empty()) refs = refs_text(line);
      const Json* source = json::find(line, "source");
      // A source that is no object, such as the text "lcsc", is read as an empty object, which
      // leaves the vendor and part number cells empty. Both sides are const Json objects, so this
      // binds without a copy, and empty_object has to outlive the loop.
      const Json& src = source != nullptr && source->is_object() ? *source : empty_object;
      // Thirteen cells in the order of the thirteen names in the header row. The loop below uses
      // the same count.
      const std::string cells[13] = {
          refs,
          number_text(json::find(line, "quantity")),
          str_field(line, "value"),
          str_field(line, "package"),
          str_field(line, "manufacturer"),
          str_field(line, "mpn"),
          str_field(line, "zorv_number"),
          str_field(line, "role"),
          str_field(src, "vendor"),
          str_field(src, "part_number"),
          number_text(json::find(line, "unit_price")),
          str_field(line, "price_from"),
          flag(line, "do_not_populate") ? std::string("DNP") : std::string(),
      };
      std::string text;
      for (std::size_t i = 0; i < 13; ++i) {
        if (i != 0) text += ',';
        csv_cell(text, cells[i]);
      }
      out.push_back(std::move(text));
    }
  return joined(out);
}

std::vector<std::string> rendered_hints(const Json& reply) {
  std::vector<std::string> out;
  for (const Hint& h : hints::hints_from_response(reply)) out.push_back(hints::render_hint(h));
  return out;
}

// What the page command reads for its own hints.
std::string hint_inputs(const BomView& view) {
  std::size_t unmatched = 0;
  for (const BomLineView& l : view.lines) unmatched += l.zorv_number.empty() ? 1 : 0;
  return fmt::format("{}|{}|{}|{}|{}", view.lines.size(), unmatched, view.truncated, view.path, view.other_files);
}

// Works out the same five values from the parsed reply. It takes the size of lines and loops over
// it without a check, so the caller must pass an array.
std::string expected_hint_inputs(const Json& reply, const Json& lines) {
  std::size_t unmatched = 0;
  for (const Json& l : lines) {
    const Json* z = json::find(l, "zorv_number");
    // The whole "or" chain is the condition of the ?:, so a line adds 1 if any part holds. The
    // type test has to come before get_ref, which needs a string. A zorv_number of 12 counts as
    // unmatched.
    unmatched += z == nullptr || !z->is_string() || z->get_ref<const std::string&>().empty() ? 1 : 0;
  }
  std::string others;
  if (const Json* files = json::find(reply, "other_files"); files != nullptr && files->is_array())
    for (const Json& f : *files)
      if (f.is_string()) others += (others.empty() ? "" : ", ") + f.get<std::string>();
  return fmt::format("{}|{}|{}|{}|{}", lines.size(), unmatched,
                     json::non_negative_integer(json::find(reply, "truncated")).value_or(0), str_field(reply, "path"),
                     others);
}

// The reply read from its text against the reference over its value.
void expect_same_as_value(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto value = json::parse(text);
  // An assert and not an expect, because the lines below dereference the value and look up its
  // members.
  ASSERT_TRUE(value.has_value() && value->is_object());
  static const Json kNoLines = Json::array();
  const Json* found = json::find(*value, "lines");
  const Json& lines = found != nullptr && found->is_array() ? *found : kNoLines;

  auto read = read_bom_reply(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(bom_table_text("acme/board", read->view), reference_table("acme/board", *value, lines));
  EXPECT_EQ(bom_csv_text(read->view), reference_csv(lines));
  EXPECT_EQ(hint_inputs(read->view), expected_hint_inputs(*value, lines));
  // The reader hands back facts beside the view. The hints made from them must render like those
  // made from the whole reply, so facts has to keep every member that the hints draw on.
  EXPECT_EQ(rendered_hints(read->facts), rendered_hints(*value));

  // The value's own road gives the same.
  BomView from_value;
  // Fills a view from the parsed value and holds it to the same reference. If this half passes and
  // the half above fails, the difference lies in reading the text.
  read_bom_view(*value, lines, from_value);
  EXPECT_EQ(bom_table_text("acme/board", from_value), reference_table("acme/board", *value, lines));
  EXPECT_EQ(bom_csv_text(from_value), reference_csv(lines));
  EXPECT_EQ(hint_inputs(from_value), expected_hint_inputs(*value, lines));
}

// No expected output is written by hand here. Each reply is run through the reference functions
// above, so a new corner case needs only its JSON text.
TEST(BomReplyText, PrintsWhatTheValuePrinted) {
  const std::string long_part(40, 'X');
  const char* cases[] = {
      // Empty, missing and null members.
      R"({})",
      R"({"lines": []})",
      R"({"lines": [{}], "totals": {}})",
      R"({"path": null, "lines": [{"mpn": null, "quantity": null, "unit_price": null, "references": null,
          "references_text": null, "source": null, "zorv_number": null, "do_not_populate": null}], "totals": null})",
      // Numbers as texts, texts as numbers, other kinds.
      R"({"path": 5, "truncated": "3", "lines": [{"quantity": "3", "unit_price": "1.00", "mpn": 7, "value": true,
          "role": ["r"], "zorv_number": 12, "do_not_populate": "true", "source": "lcsc"}],
          "totals": {"lines": "5", "parts": 2.0, "on_wiki": -1, "cost": "5", "priced_lines": null}})",
      R"({"lines": {"mpn": "x"}, "totals": [1, 2], "other_files": "b.csv"})",
      R"({"lines": [1, "x", null, [], true, {"mpn": "M"}]})",
      // Huge, tiny, negative and odd numbers.
      R"({"lines": [{"quantity": 18446744073709551615, "unit_price": 1e300}, {"quantity": -9223372036854775808,
          "unit_price": -0.0}, {"quantity": -0, "unit_price": -0}, {"quantity": 0.0, "unit_price": 0},
          {"quantity": 1E2, "unit_price": 1.5e-7}, {"quantity": 2.50, "unit_price": 12.3456789},
{"quantity": 123456789012345678, "unit_price": 0.005}],
          "truncated": 12, "totals": {"lines": 18446744073709551615, "parts": -0, "on_wiki": 1.0,
          "cost": 1.005, "priced_lines": 3, "placed_lines": 9223372036854775807}})",
      R"({"totals": {"cost": 12}, "truncated": -4})",
      R"({"totals": {"cost": -0.004, "cost": 2}, "truncated": 0})",
      // Unicode: wide and combining characters, escapes, surrogate pairs, long texts cut by characters.
      R"({"path": "b\u00f6m/\ud83d\ude00.csv", "lines": [{"references_text": "電阻器電阻器電阻器電阻器電阻器電阻器電阻器電阻器電阻器電阻器",
          "mpn": "e\u0301e\u0301", "manufacturer": "Müller & Söhne GmbH und Kompanie KG", "package": "\u3000wide\u3000",
          "zorv_number": "Z-\u00e9", "value": "10k"}, {"mpn": "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀",
          "do_not_populate": true}, {"role": "tab\there", "package": "a\"b\\c\/d\b\f\n\r"}]})",
      // Reference lists: mixed items, empty items, both forms on one line.
      R"({"lines": [{"references": ["A", 7, "", "B"]}, {"references": [""]}, {"references": ["", "x"]},
          {"references": ["x", ""]}, {"references": ["R1", "R2"], "references_text": "R1-R2"},
          {"references": [], "references_text": "C1\nC2"}, {"references": [null, {"a": 1}, ["b"]]},
          {"references": ["R1,R2", "say \"hi\""]}]})",
      // Repeated keys keep the last value; escaped keys read as their text.
      R"({"lines": [{"mpn": "first"}], "lines": [{"mpn": "A", "mpn": 5, "value": "v", "source": {"vendor": "x"},
          "source": 3, "unit_price": 1, "unit_price": "2", "quantity": 1, "quantity": 2,
          "references": ["R1"], "references": "R2", "do_not_populate": true, "do_not_populate": false},
          {"\u006dpn": "escaped", "source": {"vendor": "a", "vendor": "b", "part_number": 9}}],
          "path": "a.csv", "path": "b.csv", "other_files": ["x"], "other_files": ["", "y", 3, "z"]})",
      // Not-fitted lines whose part is cut, and the part's fallbacks.
      R"({"lines": [{"mpn": "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ", "do_not_populate": true},
          {"value": "", "role": "connector"}, {"mpn": "", "value": "", "role": ""}, {"do_not_populate": true}]})",
      // The reply's own hints: a hint, a code with data, server hints.
      R"({"hint": "the BOM was read today", "lines": []})",
      R"({"code": "BOM_STALE", "hint": "old", "data": {"age": 3}, "hints": [{"code": "X_Y", "message": "m",
          "level": "warn"}, 5], "lines": [{"zorv_number": "Z-1"}]})",
      R"({"hints": "not a list", "code": 5, "data": [1]})",
      // White space everywhere.
      " \t\r\n{ \"lines\" : [ { \"mpn\" : \"M\" , \"quantity\" : 1 } ] , \"path\" : \"p\" } \n",
  };
  for (const char* c : cases) expect_same_as_value(c);
  expect_same_as_value(R"({"lines": [{"mpn": ")" + long_part + R"(", "do_not_populate": true}]})");
}

// Each of these must give no value at all, not a half-filled view: a root that is no object, text
// before or after the reply, a lone surrogate, numbers beyond their range, bytes that are not
// UTF-8 and a raw tab inside a string.
TEST(BomReplyText, GivesUpWhereTheValueIsNeeded) {
  const char* cases[] = {
      "",
      "[]",
      "null",
      "\xEF\xBB\xBF{}",
      R"({"lines": [1,]})",
      R"({"lines": []} x)",
      R"({"lines": [{"mpn": "\ud800"}]})",
      R"({"lines": [{"quantity": 123456789012345678901234567890}]})",
      R"({"lines": [{"unit_price": 1e400}]})",
      "{\"path\": \"a\xFF\"}",
      "{\"path\": \"tab\tinside\"}",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(read_bom_reply(c).has_value());
  }
  // The length is given so that the NUL stays in the text: the object takes 13 characters and the
  // NUL is the 14th. Without the length the view would end before it and hold a good reply.
  EXPECT_FALSE(read_bom_reply(std::string_view("{\"lines\": []}\0", 14)).has_value());
  // Nesting as deep as the JSON layer takes is read; one level more gives up.
  const auto nested = [](int depth) {
    // The outer object counts as one level, so only depth - 1 arrays go inside it: a depth of 3
    // gives {"x":[[]]}.
    return "{\"x\":" + std::string(static_cast<std::size_t>(depth - 1), '[') + std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // Both readers are tried at the limit and one past it, which ties the text reader's limit to
  // that of json::parse.
  EXPECT_TRUE(read_bom_reply(nested(json::kMaxDepth)).has_value());
  EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).has_value());
  EXPECT_FALSE(read_bom_reply(nested(json::kMaxDepth + 1)).has_value());
  EXPECT_FALSE(json::parse(nested(json::kMaxDepth + 1)).has_value());
}

// A BOM as the wiki sends one: a long list whose prices repeat.
TEST(BomReplyText, LongListWithRepeatedPrices) {
  std::string text = R"({"path":"bom.csv","lines":[)";
  for (int i = 0; i < 500; ++i) {
    if (i != 0) text += ',';
    // Doubled braces are literal ones in the format. Prices come in pairs, two of 0.0021 and then
    // two of -0.0, so the same price follows itself and also returns later. Every fifth line has
    // an empty zorv_number, which makes 100 unmatched lines of 500.
    text += fmt::format(R"({{"references":["R{}"],"quantity":{},"mpn":"M{}","zorv_number":"{}","unit_price":{}}})", i,
                        i % 7, i % 3, i % 5 == 0 ? "" : "Z", i % 4 == 0 ? "0.0021" : i % 4 == 1 ? "0.0021" : "-0.0");
  }
  text += R"(],"totals":{"lines":500,"cost":1.05}})";
  expect_same_as_value(text);
}

}  // namespace
}  // namespace zw::page
