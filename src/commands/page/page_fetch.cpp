#include "commands/page/page_fetch.h"

#include "client/api_client.h"
#include "output/output.h"

namespace zw::page {

Result<int> fetch_page_json(const ApiClient& client, std::string_view path) {
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return 0;
}

}  // namespace zw::page
