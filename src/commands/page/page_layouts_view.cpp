// `page layouts`, `page body` and `page health`: one GET of one page resource, printed.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/page_ref.h"
#include "commands/common/body_text.h"
#include "commands/page/page_fetch.h"
#include "commands/page/page_inspect.h"
#include "commands/page/page_layouts.h"
#include "output/output.h"

namespace zw::page {

namespace {

// GET "/api/pages/{canonical}/{resource}"; a failed reply names the reference as typed.
Result<JsonReply> get_canonical_resource(const ApiClient& client, std::string_view reference, PathPart resource,
                                         std::string& canonical) {
  // Written through the out parameter because the body printer needs the canonical reference as
  // well as the reply.
  canonical = canonical_page_ref(client, reference);
  JsonReply reply =
      ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(canonical), "/", resource}))));
  if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, reference);
  return reply;
}

}  // namespace

Result<int> run_page_layouts(const Layouts& args, const ApiClient& client) {
  std::string canonical;
  JsonReply reply = ZW_TRY(get_canonical_resource(client, args.reference, "layouts", canonical));
  // The lines must be built first: the printer reads reply.body, and the next statement moves it
  // away.
  const std::vector<std::string> lines = print_page_layouts(reply.body);
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

Result<int> run_page_body(const Body& args, const ApiClient& client) {
  std::string canonical;
  JsonReply reply = ZW_TRY(get_canonical_resource(client, args.reference, "body", canonical));
  // Prints under the canonical reference, not the typed one, and again before the body is moved.
  const std::vector<std::string> lines = print_page_body(reply.body, canonical);
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

// Unlike the two handlers above, this one puts the typed reference into the path without
// canonical_page_ref, and leaves the request and the output to fetch_page_json.
Result<int> run_page_health(const Health& args, const ApiClient& client) {
  return fetch_page_json(client, ZW_TRY(request_path("GET", {"/api/pages/", page_segments(args.reference), "/health"})));
}

}  // namespace zw::page
