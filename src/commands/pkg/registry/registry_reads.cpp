/*
 * Runs read-only queries against the registry and prints each result as one JSON value with
 * optional hints. Each command follows the same path: check the arguments and build the request
 * path, send, turn a status outside 2xx into a failure, then derive hints from the reply and
 * print. Info differs by combining up to three replies, of which just the first must succeed.
 * Manifest paths are built in one helper shared by info and view, so both treat "latest" alike.
 */
#include "commands/pkg/registry/registry_reads.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/common/kind_filter.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// The manifest path of a version: "latest" (exactly) has no version segment.
Result<RequestPath> manifest_path(std::string_view name, std::string_view version) {
  // For example, version "1.2.0" ends the path in "/1.2.0/manifest" and "latest" ends it in
  // "/manifest". The comparison is case-sensitive, so "Latest" is sent as a version segment.
  if (version == "latest") return request_path("GET", {"/api/packages/", page_segments(name), "/manifest"});
  return request_path("GET", {"/api/packages/", page_segments(name), "/", value_segment(version), "/manifest"});
}

// "{n} commit(s) ahead of v{version}" from the first SOURCE_AHEAD_OF_RELEASE hint of a reply.
std::optional<std::string> source_lag(const Json& reply) {
  const Json* list = json::find(reply, "hints");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const Json& h : *list) {
    const Json* code = json::find(h, "code");
    // The first hint with this code decides the result: if its data is incomplete the function
    // gives up and does not try later ones. With commits_ahead 1 and version "1.4.0" the text is
    // "1 commit ahead of v1.4.0"; with 3 it starts "3 commits".
    if (code == nullptr || !code->is_string() || *code != "SOURCE_AHEAD_OF_RELEASE") continue;
    const Json* data = json::find(h, "data");
    if (data == nullptr) return std::nullopt;
    auto ahead = json::non_negative_integer(json::find(*data, "commits_ahead"));
    auto version = json::string_field(*data, "version");
    if (!ahead || !version) return std::nullopt;
    return fmt::format("{} {} ahead of v{}", *ahead, *ahead == 1 ? "commit" : "commits", *version);
  }
  return std::nullopt;
}

}  // namespace

Result<int> cmd_pkg_search(const Search& search, const ApiClient& client) {
  // Checked before the request is built, so an unacceptable kind costs no round trip.
  if (search.kind) ZW_TRY_VOID(check_hardware_kind(*search.kind));
  std::vector<QueryItem> items{{"q", search.query}};
  // `type` carries the page kind in its display spelling and `kind` the hardware kind checked
  // above; they are separate filters. An unset filter is passed as nullopt, not as empty text.
  items.push_back({"type", search.type_filter ? std::optional(display_page_kind(*search.type_filter)) : std::nullopt});
  items.push_back({"kind", search.kind});
  items.push_back({"sort", search.sort});
  items.push_back({"limit", search.limit ? std::optional(std::to_string(*search.limit)) : std::nullopt});
  const JsonReply reply = ZW_TRY(get_with_queue_retry(client, ZW_TRY(request_path("GET", {"/api/search"})).with_query(build_query_string(items))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hints;
  if (auto h = hints::make_sort_hint(reply.body, search.sort.has_value())) hints.push_back(std::move(*h));
  if (auto h = hints::make_deprecated_results_hint(reply.body)) hints.push_back(std::move(*h));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<int> cmd_pkg_info(const Info& info, const ApiClient& client) {
  const PackageSpec spec = split_package_spec(info.reference);
  const PathSegment name = ZW_TRY(PathSegment::of_page_ref(spec.name, "GET"));
  // Built ahead of the first request although it is sent last, so a reference or version that
  // cannot form a path ends the command before anything goes out.
  const RequestPath manifest = ZW_TRY(manifest_path(spec.name, spec.version));

  const JsonReply versions = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/packages/", name, "/versions"}))));
  if (!is_2xx(versions.status)) return output::http_failure(versions.status, versions.body);

  // Dist-tags and the manifest are extras: their failures leave their members out.
  Json dist_tags = nullptr;
  if (auto tags = client.get_ok(ZW_TRY(request_path("GET", {"/api/packages/", name, "/dist-tags"}))))
    if (const Json* member = json::find(*tags, "dist_tags")) dist_tags = *member;

  Json result = Json::object();
  result["reference"] = spec.name;
  const Json* listed = json::find(versions.body, "versions");
  // A reply without a `versions` member is shown whole under that key.
  result["versions"] = listed != nullptr ? *listed : versions.body;
  // This member is printed in every successful run. It stays null when the request gave no good
  // reply or the reply has no `dist_tags`.
  result["dist_tags"] = std::move(dist_tags);
  if (auto lag = source_lag(versions.body)) result["source"] = *lag;
  // A transport error and a bad status are both passed over here, because the versions reply is
  // enough to print. `deps_pinned` appears just for a non-empty object, so its absence does not
  // prove that the package has no dependencies.
  if (auto reply = send_request(client, manifest); reply && is_2xx(reply->status))
    if (const Json* deps = json::find(reply->body, "deps_resolved"); deps != nullptr && deps->is_object() && !deps->empty())
      result["deps_pinned"] = *deps;

  output::print_ok(std::move(result), hints::hints_from_response(versions.body, spec.name));
  return 0;
}

Result<int> cmd_pkg_changelog(const Changelog& changelog, const ApiClient& client) {
  // The reference is used whole; unlike info and view, no version is split off it.
  const PathSegment name = ZW_TRY(PathSegment::of_page_ref(changelog.reference, "GET"));
  const PathQuery query = build_query_string(
      {{"since", changelog.since},
       {"limit", changelog.limit ? std::optional(std::to_string(*changelog.limit)) : std::nullopt}});
  const JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/packages/", name, "/changelog"})).with_query(query)));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hints;
  if (auto h = hints::make_deprecated_versions_hint(reply.body)) hints.push_back(std::move(*h));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<int> cmd_pkg_view(const View& view, const ApiClient& client) {
  const PackageSpec spec = split_package_spec(view.reference);
  // The segment is not read again. Creating it lets a bad page reference end the command before
  // the manifest path is built.
  const PathSegment name = ZW_TRY(PathSegment::of_page_ref(spec.name, "GET"));
  const JsonReply reply = ZW_TRY(send_request(client, ZW_TRY(manifest_path(spec.name, spec.version))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(reply.body);
  return 0;
}

}  // namespace zw::pkg
