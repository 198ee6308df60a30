#pragma once
// The guide view: a few aligned lines of an owner's brand-guide reply, and the UTC time stamp
// that a confirmation records.
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw::brand {

// The view's lines (without line ends) of GET /api/owners/{owner}/brand's reply. Never fails:
// missing or mistyped keys fall back ("?", "(system)", empty) or leave their line out.
std::vector<std::string> print_brand_guide(const Json& reply);

// The text under `key` of the reply's `brand` object; empty when absent or not text.
std::string brand_text_at(const Json& reply, std::string_view key);

// Now, as YYYY-MM-DDTHH:MM:SSZ.
std::string format_utc_timestamp();

}  // namespace zw::brand
