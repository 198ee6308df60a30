/*
 * Splits an address such as "owner/page#12" into the text before the last "#" and its number,
 * which stays text and so keeps leading zeros.
 */
#include "commands/common/thread_address.h"

#include <string>

namespace zw {

bool is_ascii_digits(std::string_view text) {
  // Without this, "page#" would pass as an address with an empty number.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<ThreadRef> split_hash_address(std::string_view text) {
  const auto hash = text.rfind('#');
  if (hash == std::string_view::npos || hash == 0) return std::nullopt;
  const std::string_view number = text.substr(hash + 1);
  if (!is_ascii_digits(number)) return std::nullopt;
  return ThreadRef{std::string(text.substr(0, hash)), std::string(number)};
}

}  // namespace zw
