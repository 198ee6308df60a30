/*
 * Strips the README texts from a page reply in place and returns a hint with the command that
 * reads the README. The source path comes from the top level of the reply, the texts from its page
 * object. Each text is counted before its removal.
 */
#include "commands/common/pick_readme.h"

#include <cstdint>

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

std::optional<Hint> pick_readme(Json& reply, std::string_view reference) {
  std::string source = json::string_field(reply, "readme_source_path").value_or("");
  if (source.empty()) source = "README.md";
  if (!reply.is_object()) return std::nullopt;
  auto page = reply.find("page");
  if (page == reply.end() || !page->is_object()) return std::nullopt;

  std::uint64_t total = 0;
  // The counts add up: 100 characters in readme and 300 in readme_html report 400. A value that is
  // not a string is removed uncounted.
  for (std::string_view key : {"readme", "readme_md", "readme_html"}) {
    if (const Json* v = json::find(*page, key); v != nullptr && v->is_string())
      total += utf8::char_count(v->get_ref<const std::string&>());
    json::swap_remove(*page, key);
  }
  if (total == 0) return std::nullopt;
  Hint h = hints::make_info_hint(
      "README_OMITTED",
      fmt::format("the README ({} characters) is left out of this output; read it on purpose with repo show", total));
  h.cmd = fmt::format("zorv-wiki repo show {} {}", reference, hints::quote_cmd_value(source));
  return h;
}

}  // namespace zw
