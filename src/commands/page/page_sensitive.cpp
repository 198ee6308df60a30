// `page sensitive`: flag a page, or ask for the flag to be cleared (which needs an approval).
#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/page/page_access.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

Result<int> run_page_sensitive(const Sensitive& args, const ApiClient& client) {
  // One comparison refuses both flags together and neither flag. From here on exactly one is set,
  // so `args.set` alone carries the choice.
  if (args.set == args.clear)
    return Error("say which way: --set [--reason \"...\"] to flag, --clear to request unflagging");
  const RequestPath path = ZW_TRY(request_path("POST", {"/api/pages/", page_segments(args.reference), "/sensitive"}));
  Json body = Json::object();
  body["sensitive"] = args.set;
  if (args.reason) body["reason"] = *args.reason;
  JsonReply reply = ZW_TRY(client.request("POST", path, body));
  if (!is_2xx(reply.status)) {
    // A clear that needs an approval is an expected answer, so it ends as "unavailable" with
    // status 0. A 403 with another code, or the same code on --set, is an ordinary failure.
    if (args.clear && reply.status == 403 &&
        json::string_field(reply.body, "code") == std::optional<std::string>("APPROVAL_REQUIRED")) {
      // The hints are read from the body before it is moved into `data`.
      Hints hints = hints::map_error_to_hints(reply.status, reply.body);
      Json data = Json::object();
      data["requested"] = "clear";
      data["applied"] = false;
      data["response"] = std::move(reply.body);
      output::print_envelope("unavailable", std::move(data), std::move(hints), false);
      return 0;
    }
    return output::http_failure(reply.status, reply.body);
  }
  Hints hints;
  // Only flagging has a lasting effect to warn about; a clear that succeeds prints the reply
  // alone.
  if (args.set)
    hints.push_back(hints::make_hint(HintLevel::info, "SENSITIVE_SET",
                                     "flagged: widening this page's visibility (and clearing the flag) now requires a "
                                     "human approval from the page's Visibility panel in a browser"));
  output::print_ok(std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::page
