#pragma once
// The text of a page's bill of materials as the wiki reads it: the aligned table with its
// totals line, and the CSV under the column names the wiki reads back. Pure: the JSON is read
// leniently (a missing member or one of another kind reads as empty) and nothing fails.
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw {

// The member's text, or "" when it is missing or not a text.
std::string json_str_field(const Json& object, std::string_view key);

// `references_text` when it is a non-empty text, else the text items of `references` joined by ", ".
std::string references_text(const Json& line);

// The reference and BOM path, the table of lines, and the totals line.
std::vector<std::string> print_bom_table(std::string_view page_ref, const Json& reply, const Json& lines);

// The header line, then one line per BOM line; no line terminators.
std::vector<std::string> write_bom_csv(const Json& lines);

}  // namespace zw
