#include "commands/discover/auto.h"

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

}  // namespace zw::discover
