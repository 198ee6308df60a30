#pragma once
// Prompt text as the discover commands show it.
#include <string>
#include <string_view>

namespace zw::discover {

// The text as one double-quoted command-line argument: "\", """, "$" and "`" escaped with a
// backslash, so a suggested command never expands what the prompt holds.
std::string quote_prompt(std::string_view text);

// The prompt's words (split at White_Space runs) joined by single spaces, without the words
// that look like web addresses or a host name followed by a path.
std::string normalize_prompt(std::string_view prompt);
// Whether `word` stays in the normalised prompt: not a URL, a "www." name or "host.tld/path".
bool keep_prompt_word(std::string_view word);

}  // namespace zw::discover
