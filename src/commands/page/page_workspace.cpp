// `page workspace`: a project's shared kestane bench, its apps and its named variants.
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/page/page_printers.h"
#include "commands/page/page_writes.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/process_settings.h"

namespace zw::page {

namespace {

struct Variant {
  std::string identity;
  std::string name;
};

// An absent or non-array list gives no variants rather than an error, so the text and the hint
// built from them simply drop out.
std::vector<Variant> variants_of(const Json& reply) {
  std::vector<Variant> out;
  const Json* list = json::find(reply, "workspaces");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& entry : *list) {
    std::optional<std::string> identity = json::string_field(entry, "identity");
    // The main bench is listed too; only the named variants count.
    if (!identity || identity->empty() || identity->ends_with("#kestane/workspace.json")) continue;
    out.push_back({std::move(*identity), json::string_field(entry, "name").value_or("")});
  }
  return out;
}

// A missing key and a value of another type, such as 1 or a string, both read as false. The type
// is tested before get, so an odd reply cannot make the conversion fail.
bool bool_member(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Builds one line per app, with "?" for a missing ref and "-" for a missing latest. The requires
// text begins with its own line feed, so it lands on a second line before the entry's closing one.
std::string apps_text(const Json& apps) {
  std::string text = "apps:\n";
  for (const Json& app : apps) {
    std::string requires_text;
    if (const Json* req = json::find(app, "requires"); req != nullptr && !req->is_null())
      requires_text = "\n requires:" + json::compact(*req);
    text += fmt::format("  {}  declared:{} exists:{} latest:{} launchable:{}{}\n",
                        hints::json_field_text(&app, "ref").value_or("?"), bool_member(app, "declared"),
                        bool_member(app, "exists"), hints::json_field_text(&app, "latest").value_or("-"),
                        bool_member(app, "launchable"), requires_text);
  }
  return text;
}

// The Part's texts end with a line feed; the printer adds that one.
std::string without_last_line_feed(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace

Result<int> run_page_workspace(const Workspace& args, const ApiClient& client) {
  std::string reference = args.reference;
  std::optional<std::string> variant;
  // Splits at the first '#': "a/b#c" gives reference "a/b" and variant "c". With nothing after the
  // '#', as in "a/b#", no variant is set and the whole argument, '#' included, goes on as the
  // reference.
  if (const std::size_t hash = args.reference.find('#');
      hash != std::string::npos && hash + 1 < args.reference.size()) {
    reference = args.reference.substr(0, hash);
    variant = args.reference.substr(hash + 1);
  }
  const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(reference, "GET"));
  JsonReply reply = ZW_TRY(client.request(
      "GET", ZW_TRY(request_path("GET", {"/api/pages/", ref, "/workspace"})).with_query(build_query_string({{"path", variant}}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // This refers into reply.body, so it must not be read after the body is moved into print_ok at
  // the end.
  const Json& ws = reply.body;

  std::vector<Variant> variants;
  if (variant) {
    // A 2xx reply may describe another bench than the one asked for, so the path it reports is
    // compared with the request. A reply without a path passes as a match.
    if (std::optional<std::string> resolved = json::string_field(ws, "path"); resolved && *resolved != *variant) {
      Json data = Json::object();
      data["requested"] = *variant;
      data["resolved"] = *resolved;
      Hint h = hints::make_error_hint(
          "WORKSPACE_VARIANT_NOT_FOUND",
          fmt::format("'{}' does not exist on {} (the server resolved '{}' instead)", *variant, reference, *resolved));
      h.action = fmt::format(
          "list what the project carries with `zorv-wiki page workspace {}`, or check the path under "
          "kestane/workspaces/",
          reference);
      return output::failure(std::move(data), {std::move(h)});
    }
  } else if (Result<JsonReply> listed = client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", ref, "/workspaces"})));
             listed && listed->status == 200) {
    // The list is extra information: if its request fails or the status is not 200, it stays empty
    // and the command still succeeds.
    variants = variants_of(listed->body);
  }

  // The readable text is skipped in JSON mode, while the hints and the final print_ok run in both
  // modes.
  if (!settings::json_mode()) {
    output::Printer printer = output::process_printer();
    if (const Json* workspace = json::find(ws, "workspace")) {
      std::string tree;
      if (const Json* root = json::find(*workspace, "root")) print_workspace_tree(*root, 0, tree);
      printer.line(fmt::format("workspace '{}':\n{}", json::string_field(*workspace, "name").value_or("?"), tree),
                   true);
    }
    if (const Json* apps = json::find(ws, "apps"); apps != nullptr && apps->is_array())
      printer.line(without_last_line_feed(apps_text(*apps)), true);
    // Stays empty when a variant was asked for, because the list is requested only for a plain
    // reference.
    if (!variants.empty()) {
      std::string text = "variants:\n";
      for (const Variant& v : variants)
        text += v.name.empty() ? fmt::format("  {}\n", v.identity) : fmt::format("  {}  ({})\n", v.identity, v.name);
      printer.line(without_last_line_feed(std::move(text)), true);
    }
  }

  Hints hints;
  // The server's own command wins. Without it, a command is built only when a variant was asked
  // for and the reply has an identity, which is quoted for the shell. In the remaining cases no
  // apply hint is added.
  std::optional<std::string> apply;
  if (const Json* command = json::at_pointer(ws, "/apply/command"); command != nullptr && command->is_string())
    apply = command->get<std::string>();  // the server's whole command, printed as given
  else if (std::optional<std::string> identity = json::string_field(ws, "identity"); variant && identity)
    apply = fmt::format("zorv-cli kestane workspace apply {}", hints::quote_cmd_value(*identity));
  if (apply) {
    Hint h = hints::make_info_hint(
        "WORKSPACE_APPLY",
        "materialize this bench in Kestane (installs and launches the apps; the VS Code pane is preserved)");
    h.cmd = std::move(*apply);
    hints.push_back(std::move(h));
  }
  if (!variants.empty()) {
    // Joins the identities with ", ". The hint's plural follows the count: 1 gives "1 named bench"
    // and 2 gives "2 named benches".
    std::string identities;
    for (const Variant& v : variants) {
      if (!identities.empty()) identities += ", ";
      identities += v.identity;
    }
    hints.push_back(hints::make_info_hint(
        "WORKSPACE_VARIANTS",
        fmt::format("this project also carries {} named bench{}: {}. Inspect one with `zorv-wiki page workspace "
                    "<identity>`; apply with `zorv-cli kestane workspace apply <identity>` (Kestane Cloud / Windows "
                    "today; the macOS backend for shared workspaces is pending)",
                    variants.size(), variants.size() == 1 ? "" : "es", identities)));
  }
  // The body goes out whole in the result. Moving it has to come last, since the text, the apply
  // command and the hints above are all read from it.
  output::print_ok(std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::page
