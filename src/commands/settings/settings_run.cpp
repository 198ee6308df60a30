/*
 * Answers `settings show` and `settings get` from the files of an owner's settings page, and hands
 * `settings set` to set_integration_settings. run_settings_command picks the handler by the
 * variant's type. Both readers build encoded request paths first, then sort the replies into a
 * missing page, another HTTP failure, or success. Showing costs one listing request plus one
 * request per usable file; getting costs one request, and a second only after a 404.
 */
#include "commands/settings/settings_run.h"

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/common/owner.h"
#include "commands/settings/integration.h"
#include "commands/settings/settings_set.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::settings_cmd {
namespace {

// A listed path as a request path, each segment percent-encoded; nothing when a segment could
// move the request elsewhere (empty, ".", "..", "\", NUL or a control) or the path is absolute.
std::optional<PathSegment> listed_path(std::string_view path) {
  if (!is_safe_relative_path(path)) return std::nullopt;
  // The encoder's own error is dropped on purpose: run_show then skips that one entry instead of
  // ending the whole listing.
  auto encoded = PathSegment::of_file_path(path, "GET");
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

Json summary(const std::string& file, const Json& body) {
  Json s = Json::object();
  s["file"] = file;
  for (const char* key : {"integration", "kind", "secret", "updated", "schema"}) {
    // A body that is not an object is treated like one without the key. Each of the five keys is
    // therefore set, with null for what is missing: {"kind":"x"} gives kind "x" and null for the
    // other four.
    const Json* v = body.is_object() ? json::find(body, key) : nullptr;
    s[key] = v != nullptr ? *v : Json(nullptr);
  }
  return s;
}

std::string text_or(const Json& s, const char* key, std::string_view fallback) {
  // Relies on summary() having set the key, since a const object cannot gain one on lookup. Null
  // and other non-text values take the fallback, so a numeric `updated` prints as "-".
  const Json& v = s[key];
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

Result<int> run_show(const Show& show, const ApiClient& client) {
  const std::string owner = ZW_TRY(resolve_brand_owner(show.owner, client));
  const std::string page_ref = owner + "/" + std::string(SETTINGS_PAGE);
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(page_ref, "GET"));
  const JsonReply listing = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/files?path=integrations"}))));
  // A 404 on the listing means the settings page cannot be found, which earns its own hint; other
  // failures pass through with their status and body.
  if (listing.status == 404) {
    Json data = Json::object();
    data["owner"] = owner;
    data["page"] = page_ref;
    return output::failure(std::move(data), {settings_not_found_hint(owner)});
  }
  if (!is_2xx(listing.status)) return output::http_failure(listing.status, listing.body);

  const Json* files = listing.body.is_object() ? json::find(listing.body, "files") : nullptr;
  Json summaries = Json::array();
  for (const std::string& path : files != nullptr ? collect_json_paths(*files) : std::vector<std::string>{}) {
    const std::optional<PathSegment> encoded = listed_path(path);
    // Listed paths come from the server's reply, so one that cannot be encoded as a plain relative
    // path is left out before it can shape a request.
    if (!encoded) continue;
    const JsonReply got = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", *encoded}))));
    // One unreadable file does not spoil the listing. The count printed below covers only files
    // that were read: three listed with one answering 500 gives "2 integration(s)". A transport
    // failure still ends the command through ZW_TRY.
    if (!is_2xx(got.status)) continue;
    summaries.push_back(summary(path, got.body));
  }

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}/{}: {} integration(s)", owner, SETTINGS_PAGE, summaries.size()));
  for (const Json& s : summaries)
    lines.push_back(fmt::format("  {} {} secret={} updated {}", utf8::pad_right(text_or(s, "integration", "?"), 22),
                                utf8::pad_right(text_or(s, "kind", "-"), 26), utf8::pad_right(json::compact(s["secret"]), 6),
                                text_or(s, "updated", "-")));
  Hints out;
  if (summaries.empty()) {
    Hint empty = hints::make_info_hint(
        "SETTINGS_EMPTY", fmt::format("{}/{} exists but holds no integrations/<name>.json yet", owner, SETTINGS_PAGE));
    empty.cmd = fmt::format("zorv-wiki settings set {} <integration> clientId=<public id> kind=<kind>",
                            hints::quote_cmd_value(owner));
    out.push_back(std::move(empty));
  }
  Json data = Json::object();
  data["owner"] = owner;
  data["page"] = page_ref;
  // The move empties `summaries`, so the text lines and the empty check have to come before it.
  data["integrations"] = std::move(summaries);
  output::print_ok_lines(lines, std::move(data), std::move(out));
  return 0;
}

Result<int> run_get(const Get& get, const ApiClient& client) {
  // Checks the name before any request is made, so a malformed one fails locally.
  const std::string file = ZW_TRY(integration_file_name(get.integration));
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(get.owner + "/" + std::string(SETTINGS_PAGE), "GET"));
  JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", *listed_path(file)}))));
  // A 404 here may mean a missing page or a missing file. Listing the page's files tells them
  // apart: a second 404 gives the page hint, while a page that is there leads to the hint with a
  // ready `settings set` command.
  if (reply.status == 404) {
    const JsonReply listing = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/files"}))));
    Json data = Json::object();
    data["owner"] = get.owner;
    data["integration"] = get.integration;
    if (listing.status == 404) return output::failure(std::move(data), {settings_not_found_hint(get.owner)});
    // Added only past the page check, so a failure for a missing page carries no file name.
    data["file"] = file;
    Hint missing = hints::make_error_hint(
        "SETTINGS_INTEGRATION_MISSING",
        fmt::format("{}/{} has no {}; the org has not set this integration up", get.owner, SETTINGS_PAGE, file));
    missing.cmd = fmt::format("zorv-wiki settings set {} {} clientId=<public id> kind=<kind>",
                              hints::quote_cmd_value(get.owner), get.integration);
    return output::failure(std::move(data), {std::move(missing)});
  }
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return 0;
}

}  // namespace

Result<int> run_settings_command(SettingsCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  return std::visit(
      [&](auto& c) -> Result<int> {
        using T = std::decay_t<decltype(c)>;
        // The last branch takes whatever is neither Show nor Get. A fourth record type added to
        // the variant would land there and fail to compile, because set_integration_settings
        // accepts only a Set.
        if constexpr (std::is_same_v<T, Show>) return run_show(c, client);
        else if constexpr (std::is_same_v<T, Get>) return run_get(c, client);
        else return set_integration_settings(client, c);
      },
      command);
}

}  // namespace zw::settings_cmd
