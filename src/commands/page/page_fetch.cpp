/*
 * Sends one prepared request path, then prints a 2xx body as the result or hands another status to
 * the shared failure output.
 */
#include "commands/page/page_fetch.h"

#include "client/api_client.h"
#include "client/request_path.h"
#include "output/output.h"

namespace zw::page {

Result<int> fetch_page_json(const ApiClient& client, const RequestPath& path) {
  JsonReply reply = ZW_TRY(send_request(client, path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return 0;
}

}  // namespace zw::page
