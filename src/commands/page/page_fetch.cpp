#include "commands/page/page_fetch.h"

#include "output/output.h"

namespace zw::page {

Result<void> fetch_page_json(const ApiClient& client, std::string_view path) {
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (!is_2xx(reply.status)) output::exit_on_http_error(reply.status, reply.body);
  output::print_ok(std::move(reply.body));
  return {};
}

}  // namespace zw::page
