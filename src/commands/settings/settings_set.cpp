/*
 * Builds one integration's settings document, stamps it, screens it for secrets and commits it to
 * the owner's settings page. The starting point is a local JSON file, the file now on the page, or
 * a fresh document; edits are then applied in the order given. Screening comes after every change
 * to the document and before the POST, so a refused document is not sent. Local errors return
 * early, while HTTP failures and refusals go through the output functions.
 */
#include "commands/settings/settings_set.h"

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/common/input_text.h"
#include "commands/settings/integration.h"
#include "core/dot_path.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::settings_cmd {

Result<int> set_integration_settings(const ApiClient& client, const Set& set) {
  const std::string file = ZW_TRY(integration_file_name(set.integration));
  const std::string name = integration_name_of(file);
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(set.owner + "/" + std::string(SETTINGS_PAGE), "POST"));
  // Checked before any request or file read, so an empty call costs nothing.
  if (set.edits.empty() && !set.file)
    return Error(
        "nothing to set: give <dot.path>=<value> edits (e.g. clientId=... kind=public-pkce-client-id) or --file "
        "<json>");

  Json document;
  if (set.file) {
    InputTextOptions options;
    options.dash_reads_stdin = false;
    const std::string text = ZW_TRY(wrap_reading_settings_file(read_input_text(*set.file, kJsonInputCap, options), *set.file));
    document = ZW_TRY(wrap_parsing_as_json(json::parse(text), *set.file));
  } else {
    JsonReply current = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", file_segments(file)}))));
    // Only "no such file" starts afresh: any other failure would replace a file that is there.
    if (current.status != 404 && !is_2xx(current.status)) return output::http_failure(current.status, current.body);
    document = is_2xx(current.status) && current.body.is_object() ? std::move(current.body)
                                                                   : build_integration_document(set.owner, name);
  }

  for (const std::string& edit : set.edits) {
    // Only the first "=" splits, so a value may contain more: "url=a=b" sets `url` to the text
    // after the first sign, "a=b". The path is trimmed but the value keeps its spaces. The loop
    // also runs over a document read with --file.
    const std::size_t eq = edit.find('=');
    if (eq == std::string::npos) return Error(fmt::format("edit {} is not <dot.path>=<value>", debug_quoted(edit)));
    ZW_TRY_VOID(set_json_dot_path(document, utf8::trim(std::string_view(edit).substr(0, eq)),
                                  std::string_view(edit).substr(eq + 1)));
  }
  // A file given with --file may hold an array or a bare value; this must stop it before the
  // stamps below write by key.
  if (!document.is_object()) return Error("the settings document must be a JSON object");

  // These three are filled only when absent, so existing values survive. `owner` and `updated` are
  // overwritten each time, which makes a document copied from another owner carry the right one.
  if (!document.contains("schema")) document["schema"] = std::string(INTEGRATION_SCHEMA);
  if (!document.contains("integration")) document["integration"] = name;
  if (!document.contains("secret")) document["secret"] = false;
  document["owner"] = set.owner;
  document["updated"] = today_utc_date();

  // Looks at the whole document, so a secret already in the current or local file is refused just
  // like one typed as an edit.
  if (const std::optional<std::string> refusal = refuse_secret_setting(document)) {
    Json data = Json::object();
    data["owner"] = set.owner;
    data["integration"] = name;
    data["file"] = file;
    Hint hint = hints::make_error_hint("SETTINGS_SECRET_REFUSED", *refusal);
    hint = hints::add_hint_action(std::move(hint), "put the secret in page secrets instead; keep only the public identifier here");
    hint.cmd = fmt::format("zorv-wiki secret set {}/{} <NAME> <value>", hints::quote_cmd_value(set.owner), SETTINGS_PAGE);
    return output::failure(std::move(data), {std::move(hint)});
  }

  Json entry = Json::object();
  entry["path"] = file;
  // The file travels as text inside the request's JSON, not as a nested object, and ends with a
  // newline.
  entry["content"] = json::pretty(document) + "\n";
  Json body = Json::object();
  body["files"] = Json::array({std::move(entry)});
  body["message"] = set.message ? *set.message : "settings: " + name;
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/files"})), body));
  if (reply.status == 404) {
    Json data = Json::object();
    data["owner"] = set.owner;
    data["integration"] = name;
    return output::failure(std::move(data), {settings_not_found_hint(set.owner)});
  }
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  Json data = Json::object();
  data["owner"] = set.owner;
  data["integration"] = name;
  data["file"] = file;
  const Json* commit = reply.body.is_object() ? json::find(reply.body, "commit") : nullptr;
  // `commit` is null when the reply does not name one, so the key is present in each success
  // output.
  data["commit"] = commit != nullptr ? *commit : Json(nullptr);
  data["document"] = std::move(document);
  Hint written = hints::make_info_hint(
      "SETTINGS_WRITTEN",
      fmt::format("{}/{}/{} written; members read it with their own token, anyone else gets 404", set.owner,
                  SETTINGS_PAGE, file));
  written.cmd = fmt::format("zorv-wiki settings get {} {}", hints::quote_cmd_value(set.owner), hints::quote_cmd_value(name));
  output::print_ok(std::move(data), {std::move(written)});
  return 0;
}

}  // namespace zw::settings_cmd
