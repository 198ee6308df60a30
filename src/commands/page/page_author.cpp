// `page author`: claim a page's author credit, or give it to another user.
#include <fmt/core.h>

#include "client/request_path.h"
#include "client/page_ref.h"
#include "commands/page/page_writes.h"
#include "output/output.h"

namespace zw::page {

Result<int> run_page_author(const Author& a, const ApiClient& client) {
  Json body = Json::object();
  if (a.user) body["user"] = *a.user;
  JsonReply reply =
      ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page_segments(a.reference), "/author"})), body));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

}  // namespace zw::page
