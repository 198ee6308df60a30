#pragma once
// The meaningful lines of a batch file of the page commands: trimmed, without empty lines and "#"
// comments.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"

namespace zw {

// The lines of `text`, trimmed, without empty lines and lines beginning with "#".
std::vector<std::string> non_comment_lines(std::string_view text);
// The same lines handed to `fn` in order, as views into `text` (nothing copied).
template <class Fn>
void for_each_non_comment_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = utf8::trim(text.substr(0, end));
    if (!line.empty() && !line.starts_with('#')) fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace zw
