/*
 * Imports a wiki page's model into Kestane. The command works out which Kestane to call, makes
 * sure that service reads the same wiki as this client, fetches the page to confirm it serves a
 * model, and only then posts the import. Each failure ends with its own hint and a suggested next
 * step, so the order of the checks decides which explanation the user sees. The small helpers
 * above the main function handle environment values, host names and reply texts.
 */
#include "commands/model/model_import.h"

#include <fmt/core.h>

#include <charconv>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/deployment.h"
#include "client/page_ref.h"
#include "client/url.h"
#include "commands/model_build/readers.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::model {

namespace {

constexpr char kImportPath[] = "/api/molecules/import";

// An unset value, invalid UTF-8 and a value with nothing left after cleaning all count as not set.
// Spaces go before slashes, so " host// " becomes "host"; the slashes are dropped because paths
// are appended with their own.
std::optional<std::string> cleaned(const env::Lookup& lookup, const char* name) {
  std::optional<std::string> raw = lookup(name);
  if (!raw || !utf8::is_valid(*raw)) return std::nullopt;
  std::string_view v = utf8::trim(*raw);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// The length check comes first because the subtraction is unsigned and would wrap for a text
// shorter than the suffix.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The four octets of a dotted quad, nothing for any other text.
std::optional<std::vector<int>> dotted_quad(std::string_view host) {
  std::vector<int> octets;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    int value = -1;
    // An empty part, as between two adjacent dots, or one of more than three characters rules the
    // text out.
    if (part.empty() || part.size() > 3) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must use up the whole part: "12a" parses as 12 but stops early and is rejected,
    // and so is 300 for its size.
    if (ec != std::errc() || end != part.data() + part.size() || value > 255) return std::nullopt;
    octets.push_back(value);
    if (dot == std::string_view::npos) break;
    if (octets.size() == 4) return std::nullopt;  // a fifth part
    start = dot + 1;
  }
  // Shorter forms with two or three numbers are not taken as addresses and go on to the name
  // checks.
  if (octets.size() != 4) return std::nullopt;
  return octets;
}

// Ends the command with one hint; the status is 1 unless the caller gives another, as the check
// for a different wiki does with 2.
[[nodiscard]] Error fail(Json data, Hint hint, int status = 1) {
  return output::failure(std::move(data), {std::move(hint)}, status);
}

}  // namespace

// Tells whether a host lies on this machine or a private network. A dotted quad is judged by its
// number ranges alone and never reaches the name checks. After 172 a second octet of 16 to 31 is
// local, while 32 is not.
bool is_local_host(std::string_view host) {
  if (auto q = dotted_quad(host)) {
    const std::vector<int>& o = *q;
    return o[0] == 10 || o[0] == 127 || (o[0] == 192 && o[1] == 168) || (o[0] == 169 && o[1] == 254) ||
           (o[0] == 172 && o[1] >= 16 && o[1] <= 31);
  }
  // The IPv6 loopback matches only without square brackets, so callers strip them first.
  if (host == "::1" || host == "localhost" || host == "host.docker.internal" || host == "host.containers.internal" ||
      host == "host.lima.internal")
    return true;
  // Matches a whole last label: "printer.local" is local, "mylocal" is not.
  return (host.size() >= 10 && ends_with(host, ".localhost")) || (host.size() >= 6 && ends_with(host, ".local"));
}

// An explicit import URL wins and is used even when it is local. The general deployment URL comes
// second and is skipped when its host is local, in which case the built-in default is used.
std::string import_service_base_url(const env::Lookup& lookup) {
  if (auto custom = cleaned(lookup, "ZORV_KESTANE_IMPORT_URL")) return *custom;
  if (auto deployment = cleaned(lookup, "ZORV_KESTANE_URL")) {
    std::string host = url_host(*deployment);
    std::string_view h = host;
    if (h.starts_with('[')) h.remove_prefix(1);
    if (h.ends_with(']')) h.remove_suffix(1);
    if (!is_local_host(h)) return *deployment;
  }
  return std::string(deployment::kDefaultKestaneImportUrl);
}

// A custom import service is assumed to read the configured wiki, so nothing is compared.
// Otherwise the hosts must be equal, and an address with no readable host counts as another wiki.
bool is_other_wiki(std::string_view registry_base, bool custom_base) {
  if (custom_base) return false;
  const std::string host = url_host(registry_base);
  if (host.empty()) return true;
  return host != url_host(deployment::kPublicBaseUrl);
}

// A 404 that gets here is about the page: the caller has already handled a 404 that means the
// route does not exist.
std::string import_failure_hint(std::uint16_t status) {
  switch (status) {
    case 401:
      return "sign in: zorv-cli login (zorv-wiki then uses its token), or zorv-wiki auth token --set <TOKEN> with a "
             "Kestane session token or the container key";
    case 403:
      return "import under your own username or an org you belong to (--owner); a page whose source is sealed "
             "imports only for its org's members";
    case 404: return "check the reference; a private page imports only for those who can read it";
    case 422: return "the page serves no model yet: wait for its build to pass, then import again";
    default: return "retry; if it fails again, report it with the message above";
  }
}

// Anything but an array gives no hints. A warning that is not a string is kept as its JSON text
// instead of being dropped.
Hints import_warning_hints(const Json& warnings) {
  Hints hints;
  if (!warnings.is_array()) return hints;
  for (const Json& w : warnings)
    hints.push_back(hints::make_warn_hint("KESTANE_IMPORT_WARNING", w.is_string() ? w.get<std::string>() : w.dump()));
  return hints;
}

// The order of `keys` is the order of preference; a key that yields no string is passed over for
// the next.
std::optional<std::string> first_string_of(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto s = get_str_field(object, key)) return s;
  return std::nullopt;
}

Result<int> import_model_into_kestane(const ApiClient& client, const Import& import) {
  const std::string base = import_service_base_url();
  // Decided by comparing values: setting the variable to the default address still counts as not
  // custom, and the wiki check applies.
  const bool custom = base != deployment::kDefaultKestaneImportUrl;
  // Comes before any request, because the service would look the reference up on its own wiki and
  // could import an unrelated page with the same name.
  if (is_other_wiki(client.base_url(), custom)) {
    Json data = Json::object();
    data["ref"] = import.reference;
    data["registry"] = client.base_url();
    data["kestane"] = base;
    Hint hint = hints::make_error_hint(
        "MODEL_IMPORT_OTHER_WIKI",
        fmt::format("Kestane ({}) reads pages from {}, and this CLI points at {}: the import would read another "
                    "server's page",
                    base, deployment::kPublicBaseUrl, client.base_url()));
    hint = hints::add_hint_action(std::move(hint),
                                  "set ZORV_KESTANE_IMPORT_URL to the Kestane that reads this wiki, or unset "
                                  "ZORV_WIKI_REGISTRY");
    return fail(std::move(data), std::move(hint), 2);
  }

  const PathSegment encoded = ZW_TRY(PathSegment::of_page_ref(import.reference, "GET"));
  JsonReply page = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", encoded}))));
  if (!is_2xx(page.status))
    return output::http_failure_for_ref(page.status, page.body, import.reference);
  // The reference from the page reply is preferred over the typed one, and is used from here on in
  // the request and in all output.
  const std::string ref = reply_page_ref(page.body).value_or(import.reference);
  const Json* model_path = json::at_pointer(page.body, "/metadata/model_3d_path");
  // A missing path, a non-string and an empty string all mean there is no model. `model_path`
  // points into page.body and is read again for the success message, so the page reply must not be
  // moved or changed before then.
  if (model_path == nullptr || !model_path->is_string() || model_path->get<std::string>().empty()) {
    Json data = Json::object();
    data["ref"] = ref;
    data["model_3d_path"] = nullptr;
    Hint hint = hints::make_error_hint("MODEL_IMPORT_NO_MODEL",
                                       "the page serves no model yet, so Kestane has nothing to import");
    hint = hints::add_hint_action(std::move(hint), "wait for the page's build to pass, then import again");
    hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki model status {}", ref));
    return fail(std::move(data), std::move(hint));
  }

  Json body = Json::object();
  body["wikiRef"] = ref;
  body["owner"] = import.owner;
  body["includeSource"] = true;
  if (import.name) body["name"] = *import.name;
  JsonReply reply = ZW_TRY(client.post_json_to_service(base, kImportPath, body));

  // The exact text separates two kinds of 404. With it the page could not be read and the general
  // failure below applies; any other 404, or a 405, is taken as a service without this route. If
  // the service changed its wording, page errors would be reported as a missing route.
  const bool page_not_accessible = get_str_field(reply.body, "error") == "Wiki page not accessible";
  if (reply.status == 405 || (reply.status == 404 && !page_not_accessible)) {
    Json data = Json::object();
    data["ref"] = ref;
    data["kestane"] = base;
    data["http_status"] = reply.status;
    data["response"] = reply.body;
    Hint hint = hints::make_error_hint(
        "KESTANE_IMPORT_NO_ENDPOINT",
        fmt::format("{} has no molecule import endpoint, so nothing was imported. The page is not the problem", base));
    hint = hints::add_hint_action(
        std::move(hint), fmt::format("molecules import into {}: unset ZORV_KESTANE_IMPORT_URL, or point it at a "
                                     "Kestane with this route",
                                     deployment::kDefaultKestaneImportUrl));
    return fail(std::move(data), std::move(hint));
  }
  if (!is_2xx(reply.status)) {
    Json data = Json::object();
    data["ref"] = ref;
    data["http_status"] = reply.status;
    data["response"] = reply.body;
    Hint hint = hints::make_error_hint(
        "KESTANE_IMPORT_FAILED",
        fmt::format("Kestane refused the import (HTTP {}): {}", reply.status,
                    first_string_of(reply.body, {"message", "error"}).value_or("no message")));
    hint = hints::add_hint_action(std::move(hint), import_failure_hint(reply.status));
    return fail(std::move(data), std::move(hint));
  }

  // The import has already happened, so a reply without a name or version does not fail the
  // command: the name falls back to the one typed, then to "?".
  const std::string name = get_str_field(reply.body, "name").value_or(import.name.value_or("?"));
  const std::string version = get_str_field(reply.body, "version").value_or("?");
  const std::string url = fmt::format("{}/{}/molecules/{}", base, import.owner, name);
  // The test for an object and for the key comes first because operator[] on a mutable JSON value
  // adds a missing key and throws on a non-object.
  Hints hints = reply.body.is_object() && reply.body.contains("warnings")
                    ? import_warning_hints(reply.body["warnings"])
                    : Hints{};
  std::vector<std::string> lines = {
      fmt::format("{}: imported into Kestane as {}/{}, version {}, from {}", ref, import.owner, name, version,
                  model_path->get<std::string>()),
      url};
  Json data = Json::object();
  data["ref"] = ref;
  data["url"] = url;
  // Moved last: the name, version and warnings above are read from this body.
  data["kestane"] = std::move(reply.body);
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::model
