#include "commands/repo/repo_delete.h"

#include <fmt/core.h>

#include "client/request_path.h"
#include "commands/common/hard_delete.h"
#include "output/output.h"

namespace zw::repo {

Result<void> run_repo_delete(const Delete& d, const ApiClient& client) {
  if (!d.confirm) return Error("refusing to delete without --confirm. Re-run with --confirm.");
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
  const std::string page = ZW_TRY(request_path("POST", {segment})).text();
  // The confirmation echoes the reference in its path form, so it cannot go through the query gate.
  const std::string query = u.confirm_not_bloat ? "?confirm=" + page : std::string();
  JsonReply reply =
      ZW_TRY(client.request("POST", ApiPath::unconverted_text(fmt::format("/api/pages/{}/undelete{}", page, query)), Json::object()));
  return output::print_reply(reply.status, reply.body);
}

}  // namespace zw::repo
