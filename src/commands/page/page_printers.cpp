/*
 * Words parts of a page reply as hints and text for the terminal. The type change, the merged
 * names and the reply's own hints become Hint values that the caller prints, while the pane tree
 * is appended to a string the caller owns and passes down through the recursion. Nothing is stored
 * between calls, and missing fields fall back to a default or leave their part out.
 */
#include "commands/page/page_printers.h"

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"

namespace zw::page {

namespace {

// Goes by the first letter alone, and only lowercase vowels count: "assembly" takes "an", "board"
// takes "a". The empty case comes first because front() on an empty view is undefined.
std::string_view article(std::string_view word) {
  if (word.empty()) return "a";
  switch (word.front()) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u': return "an";
    default: return "a";
  }
}

}  // namespace

Hint print_page_type_change(const Json& reply, std::string_view reference, std::string_view requested_type,
                            bool dry_run) {
  const std::string from = json::string_or(reply, "from");
  std::string to = json::string_or(reply, "to");
  // A reply that does not name the new type falls back to the type the user asked for.
  if (to.empty()) to = std::string(requested_type);
  const Json* unchanged = json::find(reply, "unchanged");

  // Tested before the dry run, so a dry run that would change nothing also reports
  // PAGE_TYPE_UNCHANGED.
  if (unchanged != nullptr && unchanged->is_boolean() && unchanged->get<bool>())
    return hints::make_info_hint("PAGE_TYPE_UNCHANGED",
                                 fmt::format("{} is already {} {}; nothing changed", reference, article(to), to));
  if (!dry_run) {
    Hint h = hints::make_info_hint(
        "PAGE_TYPE_CHANGED",
        fmt::format("{} is now {} {} (was {}); it kept its id, stars, installs, issues, releases, hero and history. "
                    "Listings, search and badges follow on the next load",
                    reference, article(to), to, from));
    // The values come from the reply, so the reverse command quotes them for the shell.
    h.action = fmt::format(
        "set \"type\": \"{}\" in your local package.json and page.json too (or `repo pull` the page), or the next "
        "publish warns PAGE_TYPE_MISMATCH. To reverse it: zorv-wiki page edit {} --type {}",
        to, reference, hints::quote_cmd_value(from));
    return h;
  }
  Hint h = hints::make_info_hint(
      "PAGE_TYPE_DRY_RUN",
      fmt::format("dry run: {} would change from {} to {}, keeping its id, stars, installs, issues, releases, hero "
                  "and history. Nothing changed",
                  reference, from, to));
  // The command to run for real goes in `cmd`; a finished change puts its follow-up in `action`
  // instead, as that is advice in prose.
  h.cmd = fmt::format("zorv-wiki page edit {} --type {}", reference, hints::quote_cmd_value(to));
  return h;
}

std::optional<Hint> print_merged_from_note(const Json& page_reply) {
  const Json* merged = json::find(page_reply, "merged_from");
  // An empty list means the same as no list: there is no hint.
  if (merged == nullptr || !merged->is_array() || merged->empty()) return std::nullopt;
  std::string joined;
  for (const Json& e : *merged) {
    if (!joined.empty()) joined += ", ";
    const std::string ref = json::string_or(e, "ref");
    const std::string mpn = json::string_or(e, "mpn");
    // An entry with mpn "AB1" and ref "x/y" reads "AB1 (x/y)"; without an mpn the ref stands
    // alone.
    joined += mpn.empty() ? ref : fmt::format("{} ({})", mpn, ref);
  }
  Hint h = hints::make_info_hint("MERGED_FROM", "Also listed as " + joined);
  h.action =
      "these pages were merged into this one; their addresses redirect here, and `zorv-wiki repo undelete "
      "<owner>/<slug>` reverses a merge";
  // Carries the whole array, including entry fields that the sentence leaves out.
  h.data = Json{{"merged_from", *merged}};
  return h;
}

// Each level adds two spaces, so a split at depth 0 starts at the margin and its panes are
// indented by two. A node that is neither "split" nor "leaf" adds no text.
void print_workspace_tree(const Json& node, std::size_t depth, std::string& out) {
  const std::string indent(depth * 2, ' ');
  const std::string type = json::string_or(node, "type");
  if (type == "split") {
    const std::optional<std::string> direction = json::string_field(node, "direction");
    const Json* ratio = json::find(node, "ratio");
    // A missing or non-numeric ratio is shown as an even split.
    const double r = ratio != nullptr && ratio->is_number() ? ratio->get<double>() : 0.5;
    out += fmt::format("{}split {} (ratio {})\n", indent, direction.value_or("?"), numbers::shortest(r));
    for (std::string_view side : {"first", "second"})
      if (const Json* child = json::find(node, side)) print_workspace_tree(*child, depth + 1, out);
    return;
  }
  if (type != "leaf") return;
  out += indent + "pane\n";
  const Json* tabs = json::find(node, "tabs");
  if (tabs == nullptr || !tabs->is_array()) return;
  // Without a usable index the first tab gets the star; an index past the last tab stars none.
  const std::uint64_t active = json::non_negative_integer(json::find(node, "activeTabIndex")).value_or(0);
  std::uint64_t position = 0;
  for (const Json& tab : *tabs) {
    const std::optional<std::string> panel = json::string_field(tab, "panel");
    std::string label = panel.value_or("");
    // The first key that is present ends the search, even when its value is not text. A tab with a
    // null displayName and a url therefore keeps its panel name as the label.
    for (std::string_view key : {"displayName", "app", "url"})
      if (const Json* v = json::find(tab, key)) {
        if (v->is_string()) label = v->get<std::string>();
        break;
      }
    out += fmt::format("{} {} [{}] {}\n", indent, position == active ? "*" : " ", panel.value_or("?"), label);
    ++position;
  }
}

Hints page_reply_hints(const Json& reply) {
  Hints out = hints::server_hints(reply);
  // An empty hint text is dropped, so it does not print as a bare SERVER_HINT.
  if (auto text = json::string_field(reply, "hint"); text && !text->empty())
    out.push_back(hints::make_info_hint("SERVER_HINT", std::move(*text)));
  return out;
}

}  // namespace zw::page
