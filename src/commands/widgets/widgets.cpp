/*
 * Fetches the widget catalog with one request and shows it as rows, or as the whole reply in JSON
 * mode. The lists passed between the helpers hold pointers into the reply body, not copies, so
 * that body has to stay alive and unmoved until the last row is built. A given name narrows the
 * list first, and a name that matches nothing ends the run before either output, with the
 * registered names in a warning.
 */
#include "commands/widgets/widgets.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/process_settings.h"
#include "support/text.h"

namespace zw::commands {

std::vector<const Json*> widget_list(const Json& reply) {
  const Json* chosen = nullptr;
  // The fallback depends on presence, not type: a data object without widgets leads to the
  // top-level member, but a data.widgets that is a string, say, is kept and gives an empty list.
  if (const Json* data = json::find(reply, "data"); data != nullptr) chosen = json::find(*data, "widgets");
  if (chosen == nullptr) chosen = json::find(reply, "widgets");
  std::vector<const Json*> out;
  if (chosen == nullptr || !chosen->is_array()) return out;
  for (const Json& entry : *chosen) out.push_back(&entry);
  return out;
}

std::vector<const Json*> select_widgets_by_name(const std::vector<const Json*>& list, std::string_view name) {
  std::vector<const Json*> out;
  for (const Json* entry : list) {
    const Json* n = json::find(*entry, "name");
    if (n != nullptr && n->is_string() && n->get_ref<const std::string&>() == name) out.push_back(entry);
  }
  return out;
}

std::vector<std::string> widget_names(const std::vector<const Json*>& list) {
  std::vector<std::string> out;
  for (const Json* entry : list) {
    const Json* n = json::find(*entry, "name");
    if (n != nullptr && n->is_string()) out.push_back(n->get<std::string>());
  }
  return out;
}

namespace {

// A missing or non-text name shows as "?", and attrs that are not text are dropped: name "a" with
// attrs ["x", 3, "y"] gives "a  (attrs: x, y)".
std::string row_line(const Json& entry) {
  const Json* name = json::find(entry, "name");
  std::vector<std::string> attrs;
  if (const Json* list = json::find(entry, "attrs"); list != nullptr && list->is_array())
    for (const Json& a : *list)
      if (a.is_string()) attrs.push_back(a.get<std::string>());
  return fmt::format("{}  (attrs: {})", name != nullptr && name->is_string() ? name->get<std::string>() : "?",
                     join(attrs, ", "));
}

}  // namespace

Result<int> run_widgets(const cli::Widgets& args, const ApiClient& client, output::Printer& printer, bool json_mode) {
  JsonReply reply = ZW_TRY(client.request("GET", "/api/widgets"));
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  const std::vector<const Json*> all = widget_list(reply.body);
  const std::vector<const Json*> selected = args.name ? select_widgets_by_name(all, *args.name) : all;

  // Only a name without a match lands here, and it still exits with 0; an empty catalog with no
  // name given prints as a normal listing of 0 widgets.
  if (args.name && selected.empty()) {
    const std::vector<std::string> names = widget_names(all);
    Hint hint = hints::add_hint_cmd(
        hints::make_warn_hint("WIDGET_NOT_FOUND",
                              fmt::format("no registered widget named '{}'; registered: {}", *args.name,
                                          names.empty() ? "(none)" : join(names, ", "))),
        "zorv-wiki widgets");
    printer.envelope("unavailable", Json{{"name", *args.name}}, {std::move(hint)}, false);
    return 0;
  }

  Hint tags = hints::make_info_hint(
      "WIDGET_TAGS",
      fmt::format("{} registered widget(s). Embed one in any README.md by putting its tag on its own line; src paths "
                  "are repo-relative to a page (/<owner>/<slug>/render/...). Registration lives on zorv/widgets",
                  selected.size()));
  if (json_mode) {
    // Moving the body ends the use of the pointers in both lists, so the hint takes its count
    // beforehand and this branch returns at once.
    printer.ok(std::move(reply.body), {std::move(tags)});
    return 0;
  }
  std::vector<std::string> lines;
  for (const Json* entry : selected) {
    lines.push_back(row_line(*entry));
    // The tag gets an indented line of its own under the row; when it is missing, empty or not
    // text, the widget shows its row alone.
    if (const Json* tag = json::find(*entry, "tag");
        tag != nullptr && tag->is_string() && !tag->get_ref<const std::string&>().empty())
      lines.push_back("  " + tag->get<std::string>());
  }
  // The rows only: the reply itself is not printed and carries no hints into this listing.
  printer.ok_lines(lines, Json(), {std::move(tags)});
  return 0;
}

Result<int> run_widgets_command(const cli::Widgets& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_widgets(args, client, printer, settings::json_mode());
}

}  // namespace zw::commands
