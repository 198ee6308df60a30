#pragma once
// Prompt text as the discover commands show it.
#include <string>
#include <string_view>

namespace zw::discover {

// The text as one double-quoted command-line argument: "\", """, "$" and "`" escaped with a
// backslash, so a suggested command never expands what the prompt holds.
std::string quote_prompt(std::string_view text);

}  // namespace zw::discover
