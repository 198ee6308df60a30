/*
 * Cleans pasted page references and reads reply fields as text for the merge commands. Absent
 * fields fall back to empty text or zero, so a sparse reply still gives a printable line.
 */
#include "commands/page/merge_readers.h"

#include <fmt/core.h>

#include "client/page_ref.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

std::string normalize_page_ref(std::string_view text) {
  std::string_view ref = utf8::trim(text);
  while (ref.starts_with('@')) ref.remove_prefix(1);
  if (const std::size_t scheme = ref.find("://"); scheme != std::string_view::npos) {
    // A pasted address: its host runs to the first "/"; a second "://" ends the address.
    std::string_view rest = ref.substr(scheme + 3);
    if (const std::size_t next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
    const std::size_t slash = rest.find('/');
    ref = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return std::string(trim_outer_slashes(ref));
}

std::string field_text_or_empty(const Json& value, std::string_view key) {
  return hints::json_field_text(&value, key).value_or("");
}

std::string merge_dependents_note(const Json& reply) {
  std::string note;
  if (const std::string mpn = field_text_or_empty(reply, "mpn"); !mpn.empty())
    note = fmt::format("part number {} listed on the kept page; ", mpn);
  // A missing or unusable count reads as 0 and so prints as "no dependents".
  const std::uint64_t dependents = json::non_negative_integer(json::find(reply, "dependents")).value_or(0);
  if (dependents == 0)
    note += "no dependents";
  else if (dependents == 1)
    note += "1 dependent follows the redirect";
  else
    note += fmt::format("{} dependents follow the redirect", dependents);
  return note;
}

}  // namespace zw
