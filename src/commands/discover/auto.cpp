#include "commands/discover/auto.h"

#include <algorithm>

#include "support/utf8.h"

namespace zw::discover {

std::string quote_prompt(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool keep_prompt_word(std::string_view word) {
  constexpr std::string_view kWrapping = "\"'(),.<>[]";
  const std::size_t first = word.find_first_not_of(kWrapping);
  if (first == std::string_view::npos) return true;
  word = word.substr(first, word.find_last_not_of(kWrapping) - first + 1);
  if (word.find("://") != std::string_view::npos) return false;
  if (word.size() > 3 && word.starts_with("www.")) return false;
  const std::size_t slash = word.find('/');
  if (slash == std::string_view::npos) return true;
  const std::string_view host = word.substr(0, slash);
  const std::size_t dot = host.rfind('.');
  if (dot == std::string_view::npos || host.front() == '.') return true;
  const std::string_view label = host.substr(dot + 1);
  if (label.size() <= 1) return true;
  const bool letters = std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return !letters;
}

std::string normalize_prompt(std::string_view prompt) {
  std::string out;
  for (std::string_view word : utf8::split_white_space(prompt)) {
    if (!keep_prompt_word(word)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace zw::discover
