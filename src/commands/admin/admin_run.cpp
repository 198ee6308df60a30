/*
 * Carries out a parsed `admin` command. run_admin_command visits the variant, and the `run`
 * overload for the held struct builds the path and body, sends the request and prints the reply.
 * Simple reads and posts go through admin_get_and_print and admin_send_and_print, which both end
 * in print_checked; client telemetry and the backfills are handed to functions declared in other
 * headers. The score list and featuring first test for a route the server does not have, and then
 * print an "unavailable" envelope and succeed. Errors come back as a Result through ZW_TRY, so a
 * failed step stops the ones after it.
 */
#include "commands/admin/admin_run.h"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/admin/backfill.h"
#include "commands/admin/drain_gate.h"
#include "commands/common/hard_delete.h"
#include "commands/common/query_string.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/numbers.h"
#include "support/percent.h"

namespace zw::admin {

namespace {

// The success envelope is printed just for a 2xx status; any other status goes to http_failure
// together with the body.
Result<void> print_checked(const JsonReply& reply) {
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(reply.body);
  return {};
}

// A 404 without a `code` is a route the wiki has not deployed yet, which is no failure here.
bool route_not_deployed(const JsonReply& reply) {
  // The `code` key tells a missing route from a 404 about the requested thing itself. A 404 with a
  // `code` falls through to print_checked and is reported as an error; a body that is not an
  // object counts as having none.
  return reply.status == 404 && !(reply.body.is_object() && reply.body.contains("code"));
}

// Goes to standard output, and both callers return success after it, so a script sees a normal
// result with the status "unavailable".
void print_unavailable(Json data, std::string_view message, std::string_view action) {
  Hints hints{hints::not_deployed_hint(std::string(message), action)};
  output::print_envelope("unavailable", std::move(data), std::move(hints), /*to_stderr=*/false);
}

Result<void> run(const PageStats&, const ApiClient& client) {
  return admin_get_and_print(client, "/api/admin/page-stats");
}

Result<void> run(const Score& a, const ApiClient& client) {
  const PageRef ref = split_page_ref(a.reference);
  // The path holds just the slug. If the reference names an owner, it travels in the body, as does
  // the reason; a field that was not given is left out and not sent as null.
  const RequestPath path =
      ZW_TRY(request_path("POST", {"/api/admin/pages/", value_segment(ref.slug), "/score"}));
  Json body = Json::object();
  // JSON has no notation for infinity or NaN, so such a delta is sent as an explicit null.
  body["adjustment"] = std::isfinite(a.adjust) ? Json(a.adjust) : Json(nullptr);
  if (a.reason) body["reason"] = *a.reason;
  if (ref.owner) body["owner"] = *ref.owner;
  const JsonReply reply = ZW_TRY(send_request(client, path, body));
  return output::print_reply(reply.status, reply.body);
}

Result<void> run(const HardDelete& a, const ApiClient& client) {
  // Comes first, so without the flag the reference is not parsed and confirm_hard_delete is not
  // reached.
  if (!a.confirm) return Error("refusing to hard-delete without --confirm");
  const HardDeleteTarget page = ZW_TRY(HardDeleteTarget::of(a.reference));
  const JsonReply reply = ZW_TRY(confirm_hard_delete(client, page, a.confirm_hard));
  return output::print_reply(reply.status, reply.body);
}

Result<void> run(const Clients& a, const ApiClient& client) { return run_admin_clients(client, a); }

Result<void> run(const Crawl&, const ApiClient& client) {
  return admin_send_and_print(client, "POST", "/api/admin/crawl");
}

Result<void> run(const Health&, const ApiClient& client) { return admin_get_and_print(client, "/api/admin/health"); }

Result<void> run(const DuplicateSlugs&, const ApiClient& client) {
  return admin_get_and_print(client, "/api/admin/duplicate-slugs");
}

Result<void> run(const OwnersAudit&, const ApiClient& client) {
  return admin_get_and_print(client, "/api/admin/owners/audit");
}

Result<void> run(const MaterializeRepos& a, const ApiClient& client) {
  // Built with request_path and not passed as a bare literal, because the backfill adds its query
  // to a RequestPath.
  return run_admin_backfill(client, ZW_TRY(request_path("POST", {"/api/admin/materialize-repos"})), a.execute, a.limit);
}

Result<void> run(const ReattributeCommits& a, const ApiClient& client) {
  return run_admin_backfill(client, ZW_TRY(request_path("POST", {"/api/admin/reattribute-commits"})), a.execute, a.limit);
}

Result<void> run(const Reindex& a, const ApiClient& client) {
  // Takes what follows the last slash, so `owner/slug` and a bare `slug` both reindex `slug`.
  // `last` is a view into `a.reference` and copies nothing.
  const std::size_t slash = a.reference.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(a.reference) : std::string_view(a.reference).substr(slash + 1);
  const RequestPath path = ZW_TRY(request_path("POST", {"/api/admin/reindex/", value_segment(last)}));
  return admin_send_and_print(client, path.method(), path);
}

Result<void> run(const Lint& a, const ApiClient& client) {
  return admin_get_and_print(client, ZW_TRY(request_path("GET", {"/api/pages/", page_segments(a.reference), "/health"})));
}

Result<void> run(const ScoreList& a, const ApiClient& client) {
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/admin/score"}))
                               .with_query(build_query_string({{"sort", a.sort}, {"filter", a.filter}}));
  const JsonReply reply = ZW_TRY(send_request(client, path));
  // Has to run before print_checked, which would report the same 404 as a failure.
  if (route_not_deployed(reply)) {
    print_unavailable(Json{{"endpoint", "/api/admin/score"}},
                      "the scoring dashboard (GET /api/admin/score) is not live yet",
                      "use `zorv-wiki admin score <slug> --adjust N` to set a manual score; the list/sort view is "
                      "server-pending");
    return {};
  }
  return print_checked(reply);
}

Result<void> run(const Scoring& a, const ApiClient& client) {
  // No pairs means show the config; with pairs the same address is sent a PUT.
  if (a.set.empty()) return admin_get_and_print(client, "/api/admin/scoring");
  Json body = Json::object();
  body["weights"] = ZW_TRY(scoring_weights(a.set));
  const JsonReply reply = ZW_TRY(client.request("PUT", "/api/admin/scoring", body));
  return output::print_reply(reply.status, reply.body);
}

Result<void> run(const Feature& a, const ApiClient& client) {
  // The flags are counted as integers: `--boost --clear` gives 2 and is refused before a request
  // is built, while 0 and 1 pass.
  if (int(a.boost) + int(a.suppress) + int(a.clear) > 1)
    return Error("pass only one of --boost / --suppress / --clear");
  // With no flag set the chain ends at "boost", so a bare `admin feature owner/slug` features the
  // page.
  const std::string_view action = a.clear ? "clear" : a.suppress ? "suppress" : "boost";
  const RequestPath path = ZW_TRY(request_path("POST", {"/api/pages/", page_segments(a.reference), "/feature"}));
  const JsonReply reply = ZW_TRY(send_request(client, path, Json{{"action", action}}));
  if (route_not_deployed(reply)) {
    print_unavailable(Json{{"reference", a.reference}}, "featuring (POST /api/pages/:owner/:slug/feature) is not live yet",
                      "use `zorv-wiki admin score` to nudge ranking via the manual score adjustment for now");
    return {};
  }
  return print_checked(reply);
}

Result<void> run(const ActionLog& a, const ApiClient& client) {
  // The page filter is called `reference` on the command line but `target` in the query. The limit
  // is a plain number and is passed in every request.
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/admin/action-log"}))
                               .with_query(build_query_string({{"limit", fmt::format("{}", a.limit)}, {"target", a.reference}}));
  return admin_get_and_print(client, path);
}

}  // namespace

Result<void> admin_get_and_print(const ApiClient& client, ApiPath path) {
  return print_checked(ZW_TRY(client.request("GET", path)));
}

Result<void> admin_send_and_print(const ApiClient& client, std::string_view method, ApiPath path) {
  return print_checked(ZW_TRY(client.request_by_method_name(method, path, Json::object())));
}

Result<Json> scoring_weights(const std::vector<std::string>& items) {
  Json weights = Json::object();
  for (const std::string& item : items) {
    // Splits at the first '='. `stars=3` gives the key `stars` and the value `3`; `a=b=3` gives
    // `a` and `b=3`, which is no number and is refused below.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return Error::format("--set expects key=value, got '{}'", item);
    const std::string key = item.substr(0, eq);
    const std::string_view value = std::string_view(item).substr(eq + 1);
    // Whole numbers are tried first so that `3` goes out as the integer 3 and not as 3.0; `0.5`
    // fails here and is taken by parse_float. A key given twice keeps its last value, because the
    // assignment replaces the earlier one.
    if (const auto whole = numbers::parse_signed_i64(value)) {
      weights[key] = *whole;
    } else if (const auto real = numbers::parse_float(value)) {
      // As with the score delta, a value JSON cannot express becomes null.
      weights[key] = std::isfinite(*real) ? Json(*real) : Json(nullptr);
    } else {
      return Error::format("weight '{}' must be a number, got '{}'", key, value);
    }
  }
  return weights;
}

Result<int> run_admin_command(const AdminCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  // Overload resolution on the held struct picks the handler at compile time, so a new alternative
  // in AdminCommand needs its own `run` overload before this line compiles.
  ZW_TRY_VOID(std::visit([&](const auto& a) { return run(a, client); }, command));
  return 0;
}

}  // namespace zw::admin
