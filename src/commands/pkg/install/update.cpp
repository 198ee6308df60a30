#include "commands/pkg/install/update.h"

#include <string>

#include "core/package/records.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"

namespace zw::pkg {

Result<void> cmd_pkg_outdated(const ApiClient& client, bool quiet) {
  const Json index = read_installed();
  std::string items;
  if (index.is_object()) {
    for (const auto& [key, record] : index.items()) {
      if (!items.empty()) items += ',';
      items += key;
      items += '@';
      items += json::string_field(record, "version").value_or("0.0.0");
    }
  }
  if (items.empty()) {
    if (quiet) return ok();
    output::print_ok(Json{{"updates", Json::array()}});
    return ok();
  }
  // One query value: its ',' and '@' and the '/' of each name are encoded too.
  const JsonReply reply = ZW_TRY(client.request("GET", "/api/packages/check?installed=" + percent_encode(items)));
  if (reply.status < 200 || reply.status > 299) {
    if (quiet) return ok();
    output::exit_on_http_error(reply.status, reply.body);
  }
  if (quiet) {
    const Json* updates = json::find(reply.body, "updates");
    if (updates != nullptr && updates->is_array() && !updates->empty()) output::exit_process(1);
    return ok();
  }
  output::print_ok(reply.body, {});
  return ok();
}

}  // namespace zw::pkg
