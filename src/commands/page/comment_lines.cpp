/*
 * Copies the line views from the header's filter into strings that outlive `text`.
 */
#include "commands/page/comment_lines.h"

namespace zw {

std::vector<std::string> non_comment_lines(std::string_view text) {
  std::vector<std::string> lines;
  for_each_non_comment_line(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

}  // namespace zw
