// `page stats`: the page reply enriched with its links, model size, body summary and layouts.
#include <string>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/common/body_text.h"
#include "commands/common/pick_readme.h"
#include "commands/page/page_layouts.h"
#include "commands/page/page_printers.h"
#include "commands/page/page_writes.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

namespace {

// Adds the client-side members; assignment keeps the place of a member the reply already has.
void enrich(Json& result, const ApiClient& client) {
  if (!result.is_object()) return;
  // Members are read into copies first: adding a member may move the others in memory.
  if (const Json* id = json::at_pointer(result, "/page/public_id"); id != nullptr && id->is_string()) {
    const std::string public_id = id->get<std::string>();
    result["public_id"] = public_id;
    result["permalink"] = fmt::format("{}/p/{}", client.base_url(), public_id);
  }
  if (const Json* thumb = json::at_pointer(result, "/page/thumbnail"); thumb != nullptr && thumb->is_string()) {
    // Only an address the client itself would fetch is shown; another origin is left out.
    if (Result<BuiltUrl> built = build_url(client.base_url(), thumb->get<std::string>())) {
      const Json* kind = json::at_pointer(result, "/page/thumbnail_kind");
      Json kind_copy = kind != nullptr ? *kind : Json(nullptr);
      result["thumbnail_url"] = built->url.text();
      result["thumbnail_kind"] = std::move(kind_copy);
    }
  }
  if (const Json* bounds = json::find(result, "model_bounds"))
    if (std::optional<std::string> size = format_model_size(*bounds)) result["size"] = *size;
  if (const Json* body = json::find(result, "body"))
    if (std::optional<std::string> summary = body_summary_text(*body)) result["body_summary"] = *summary;

  const Json* type = json::at_pointer(result, "/page/type");
  const Json* owner = json::at_pointer(result, "/page/owner");
  const Json* slug = json::at_pointer(result, "/page/slug");
  if (type != nullptr && type->is_string() && type->get<std::string>() == "hardware" && owner != nullptr &&
      owner->is_string() && slug != nullptr && slug->is_string()) {
    // The summary is a bonus: any failure of this request is left out silently.
    const Result<RequestPath> path = request_path(
        "GET", {"/api/pages/",
                page_segments(fmt::format("{}/{}", owner->get<std::string>(), slug->get<std::string>()),
                              SegmentSource::reply),
                "/layouts"});
    if (path) {
      if (Result<JsonReply> layouts = client.request("GET", *path);
          layouts && is_2xx(layouts->status))
        if (std::optional<std::string> summary = summarize_layout_statuses(layouts->body))
          result["layouts"] = *summary;
    }
  }
}

}  // namespace

Result<int> run_page_stats(const Stats& args, const ApiClient& client) {
  JsonReply reply =
      ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(args.reference)}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Json result = std::move(reply.body);
  enrich(result, client);

  Hints hints = hints::hints_from_response(result, args.reference);
  // The merged names live on the page record.
  if (const Json* page = json::find(result, "page"))
    if (std::optional<Hint> merged = print_merged_from_note(*page)) hints.push_back(std::move(*merged));
  for (Hint& h : hints::make_fork_hints(result, args.reference)) hints.push_back(std::move(h));
  if (std::optional<Hint> readme = pick_readme(result, args.reference)) hints.push_back(std::move(*readme));
  output::print_ok(std::move(result), std::move(hints));
  return 0;
}

}  // namespace zw::page
