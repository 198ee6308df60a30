/*
 * Fetches replies of the models API, explains the ones that failed and reads single values out of
 * their JSON. get_models_reply passes a reply outside 2xx to explain_models_error, which separates
 * an inactive registry and a hidden source from ordinary errors. The small predicates for 404
 * replies and the page check are shared with the build wait, so both reach the same conclusion
 * from the same reply.
 */
#include "commands/model_build/readers.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::model {

namespace {

}  // namespace

Result<Json> get_models_reply(const ApiClient& client, ApiPath path, std::string_view reference) {
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (is_2xx(reply.status)) return std::move(reply.body);
  return explain_models_error(client, reply.status, reply.body, reference);
}

Error explain_models_error(const ApiClient& client, std::uint16_t status, const Json& body, std::string_view reference,
                           std::chrono::milliseconds page_check_limit) {
  // A 404 is sorted by its `code`: none means the registry is off, PAGE_NOT_FOUND needs the page
  // check below, and anything else falls through to the ordinary error.
  if (is_registry_off(status, body)) {
    Json data = Json::object();
    data["registry"] = "off";
    data["ref"] = std::string(reference);
    data["http_status"] = status;
    data["response"] = body;
    return output::failure(std::move(data),
                           {hints::make_error_hint("MODEL_REGISTRY_OFF", std::string(kRegistryOffMessage))});
  }
  const Result<PathSegment> page = PathSegment::of_page_ref(reference, "GET");
  // The conditions run from cheap to costly, so the request is sent only for a matching code and a
  // reference that parses. A reference that does not parse just gets the ordinary error.
  if (is_page_not_found(status, body) && page && page_exists(client, *page, page_check_limit)) {
    Hints hints = output::collect_error_hints_for_ref(status, body, reference);
    drop_page_not_found_hints(hints);
    hints.insert(hints.begin(), model_source_hidden_hint(HintLevel::error));
    Json data = Json::object();
    data["http_status"] = status;
    data["page_exists"] = true;
    data["response"] = body;
    return output::failure(std::move(data), std::move(hints));
  }
  return output::http_failure_for_ref(status, body, reference);
}

RequestPath page_get_path(const PathSegment& page, PathPart tail, PathPart more) {
  Result<RequestPath> path = request_path("GET", {"/api/pages/", page, tail, more});
  // The result is dereferenced without a test, so callers may pass only fixed text and segments
  // that were checked before.
  return std::move(*path);
}

// A transport error or a timeout counts as false, so a caller then keeps the plain page-not-found
// explanation instead of claiming a hidden source.
bool page_exists(const ApiClient& client, const PathSegment& page, std::chrono::milliseconds limit) {
  auto got = get_within_time_limit(client, page_get_path(page), limit);
  return got && is_2xx(got->status);
}

Hint model_source_hidden_hint(HintLevel level) {
  return hints::add_hint_action(
      hints::make_hint(level, "MODEL_SOURCE_HIDDEN",
                       "the page exists, but the registry answers for it only to callers who can read its source, "
                       "and this caller cannot (the source is hidden, or the page is private)"),
      "ask a page manager, or sign in as one: zorv-wiki auth token --set <TOKEN>");
}

void drop_page_not_found_hints(Hints& hints) {
  std::erase_if(hints, [](const Hint& h) { return h.code == "PAGE_NOT_FOUND"; });
}

bool is_page_not_found(std::uint16_t status, const Json& body) {
  // The comparison is between optionals, so a body without a code does not match.
  return status == 404 && json::string_field(body, "code") == std::optional<std::string>("PAGE_NOT_FOUND");
}

bool is_registry_off(std::uint16_t status, const Json& body) {
  return status == 404 && !json::string_field(body, "code").has_value();
}

std::optional<std::string> reply_page_ref(const Json& reply) {
  const Json* page = json::find(reply, "page");
  if (page == nullptr) return std::nullopt;
  auto owner = json::string_field(*page, "owner");
  auto slug = json::string_field(*page, "slug");
  if (!owner || !slug) return std::nullopt;
  return *owner + "/" + *slug;
}

std::optional<std::string> get_str_field(const Json& value, std::string_view name) {
  return json::string_field(value, name);
}

std::optional<std::uint64_t> get_id_field(const Json& value) { return json::non_negative_integer(json::find(value, "id")); }

std::uint64_t build_id_or_zero(const Json& build) { return get_id_field(build).value_or(0); }

// Lengths are counted in characters, not bytes, so a multi-byte character is not cut. The dots
// come on top of n: "abcdef" with n = 4 gives "abcd...".
std::string truncate_text(std::string_view text, std::size_t n) {
  if (utf8::char_count(text) <= n) return std::string(text);
  return std::string(utf8::take_chars(text, n)) + "...";
}

std::string format_timestamp(std::string_view text) {
  if (text.size() < 19 || text[10] != 'T') return std::string(text);
  // The cuts below are made at fixed byte offsets. With 19 ASCII bytes in front, none of them can
  // land inside a multi-byte character.
  for (std::size_t i = 0; i < 19; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::string(text);
  // Whatever follows the seconds is dropped, and UTC is added only for a closing Z:
  // "2025-03-01T12:34:56+02:00" becomes "2025-03-01 12:34:56".
  return fmt::format("{} {}{}", text.substr(0, 10), text.substr(11, 8), text.back() == 'Z' ? " UTC" : "");
}

}  // namespace zw::model
