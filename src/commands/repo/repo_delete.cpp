/*
 * Both handlers turn the typed reference into a path segment first, send one request, and end by
 * printing the reply or returning an error. The delete stops before any of this unless confirmed,
 * and a permanent delete goes through the shared hard-delete confirmation instead of the plain
 * DELETE.
 */
#include "commands/repo/repo_delete.h"

#include <vector>

#include "client/request_path.h"
#include "commands/common/hard_delete.h"
#include "commands/common/query_string.h"
#include "output/output.h"

namespace zw::repo {

Result<void> run_repo_delete(const Delete& d, const ApiClient& client) {
  if (!d.confirm) return Error("refusing to delete without --confirm. Re-run with --confirm.");
  // Built for a hard delete too, though only the soft one uses it, so a reference that cannot form
  // a page path fails before the hard-delete confirmation starts.
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(d.reference, "DELETE"));
  JsonReply reply =
      d.hard ? ZW_TRY(confirm_hard_delete(client, ZW_TRY(HardDeleteTarget::of(d.reference)), d.confirm_hard))
             : ZW_TRY(send_request(client, ZW_TRY(request_path("DELETE", {"/api/pages/", page}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return {};
}

Result<void> run_repo_undelete(const Undelete& u, const ApiClient& client) {
  const PathSegment segment = ZW_TRY(PathSegment::of_page_ref(u.reference, "POST"));
  // The confirmation echoes the reference in its path form, "/" kept.
  std::vector<QueryItem> query;
  if (u.confirm_not_bloat) query.push_back(QueryItem::path_form("confirm", segment));
  JsonReply reply = ZW_TRY(send_request(
      client, ZW_TRY(request_path("POST", {"/api/pages/", segment, "/undelete"})).with_query(build_query_string(query)),
      Json::object()));
  return output::print_reply(reply.status, reply.body);
}

}  // namespace zw::repo
