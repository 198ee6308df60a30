#pragma once
// The human text of a package body: millimetre numbers, the head lines of `body` and
// `page body`, the measured-dims check and the one-line summary a page shows. Every function
// reads the wiki's JSON leniently (a missing member or one of another kind reads as absent)
// and never fails; lines come without line breaks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw {

// A number of millimetres: rounded to 3 decimals (half away from zero), shortest decimal
// text without exponent or trailing zeros; zero, -0 and anything that is not a number give "0".
std::string format_mm(const Json& value);
std::string format_mm(const Json* value);  // nullptr reads as "0"

// format_mm with "+" in front of a number above 0.
std::string format_delta_mm(const Json* value);

// The first 12 characters of a digest (all of it when shorter).
std::string short_sha(std::string_view sha);

// "{} x {} x {} mm" for an array of exactly three elements; nothing otherwise.
std::optional<std::string> format_box_mm(const Json* value);

// The measured, facts and check lines; nothing at all when `facts` is not an object.
std::vector<std::string> print_dims_check(const Json* facts, const Json* check);

// The lines of `body view` for one body record.
std::vector<std::string> print_body_view(const Json& record);

// The lines of `page body` for the page-body reply; `page_ref` stands in when it names no page.
std::vector<std::string> print_page_body(const Json& reply, std::string_view page_ref);

// "{short sha}{ (source)}, {sharing}"; nothing when `sha256` is not a text.
std::optional<std::string> body_summary_text(const Json& body);

}  // namespace zw
