// `repo log`, `repo contributors` and `repo status`: reads of the page and its history, with the
// advice `status` adds from the pending breadcrumbs.
#include <fmt/format.h>

#include "client/deployment.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/common/pick_readme.h"
#include "commands/repo/repo_files.h"
#include "commands/repo/repo_handlers.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::repo {

using namespace hints;

namespace {

// Shared by the log and contributors commands: a 2xx body is printed as it came, and any other
// status becomes an error carrying the status and body.
Result<int> get_and_print(const ApiClient& client, const RequestPath& path) {
  JsonReply reply = ZW_TRY(client.get_json(path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return 0;
}

// The first pending breadcrumb's `id` (else `_id`) as a command argument, when it is a number or
// a text.
std::optional<std::string> breadcrumb_id(const Json& crumb) {
  // A key whose value is neither text nor number falls through to the next, so {"id": null, "_id":
  // 7} gives "7". Text is quoted because the result is pasted into a suggested command line.
  for (std::string_view key : {"id", "_id"}) {
    const Json* id = json::find(crumb, key);
    if (id == nullptr) continue;
    if (id->is_string()) return quote_cmd_value(id->get_ref<const std::string&>());
    if (id->is_number()) return json::compact(*id);
  }
  return std::nullopt;
}

// Prefers the page's own `url`, with its trailing slashes removed so that one ending in "/p//"
// gives "/p/breadcrumbs". Without a text `url`, the link is built from the public base and the
// reference as typed.
std::string breadcrumbs_link(const Json& page, std::string_view reference) {
  if (auto url = json::string_field(page, "url")) {
    std::string_view u = *url;
    while (u.ends_with('/')) u.remove_suffix(1);
    return fmt::format("{}/breadcrumbs", u);
  }
  return fmt::format("{}/{}/breadcrumbs", deployment::kPublicBaseUrl, reference);
}

}  // namespace

Result<int> run_log(const Log& log, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(log.reference, "GET"));
  std::optional<std::string> limit;
  // An unset limit stays an empty optional; no default is chosen here.
  if (log.limit) limit = fmt::format("{}", *log.limit);
  return get_and_print(client, ZW_TRY(request_path("GET", {"/api/pages/", page_ref, "/log"}))
                                   .with_query(build_query_string({{"limit", limit}})));
}

Result<int> run_contributors(const Contributors& contributors, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(contributors.reference, "GET"));
  return get_and_print(client, ZW_TRY(request_path("GET", {"/api/pages/", page_ref, "/contributors"})));
}

// The page reply decides whether the command succeeds. Advice is gathered in a fixed order, from
// the response, its fork data, the readme and then the breadcrumbs, and is printed together with
// the page at the end.
Result<int> run_status(const Status& status, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(status.reference, "GET"));
  JsonReply page = ZW_TRY(client.get_json(ZW_TRY(request_path("GET", {"/api/pages/", page_ref}))));
  if (!is_2xx(page.status)) return output::http_failure(page.status, page.body);
  Hints hints = hints_from_response(page.body, status.reference);
  for (Hint& h : make_fork_hints(page.body, status.reference)) hints.push_back(std::move(h));
  if (auto readme = pick_readme(page.body, status.reference)) hints.push_back(std::move(*readme));

  // Older wikis have no breadcrumbs route; any failure here only leaves the advice out.
  const RequestPath crumbs_path =
      ZW_TRY(request_path("GET", {"/api/pages/", page_ref, "/breadcrumbs"})).with_query(PathQuery("?state=pending"));
  // Kept as a result and not unwrapped with ZW_TRY, which would return a transport error from the
  // whole command.
  auto crumbs = client.get_json(crumbs_path);
  if (crumbs && is_2xx(crumbs->status)) {
    const Json* list = json::find(crumbs->body, "breadcrumbs");
    // These pointers lead into the body held by `crumbs`, so that reply must stay in place until
    // the first entry's id has been read.
    const std::vector<const Json*> pending = list ? pending_entries(*list) : std::vector<const Json*>{};
    if (!pending.empty()) {
      // The count covers every pending entry, but the suggested command names only the first: with
      // three pending, the text says 3 and the command approves one. When that entry has no usable
      // id, the warning goes out without a command.
      Hint h = make_warn_hint("BREADCRUMBS_PENDING_APPROVAL",
                              fmt::format("{} breadcrumb(s) pending your approval: {}", pending.size(),
                                          breadcrumbs_link(page.body, status.reference)));
      if (auto id = breadcrumb_id(*pending.front()))
        h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki breadcrumb approve {}", *id));
      hints.push_back(std::move(h));
    }
  }
  // The page body is moved out only here, because the hints and the breadcrumbs link above all
  // read from it.
  output::print_ok(std::move(page.body), std::move(hints));
  return 0;
}

}  // namespace zw::repo
