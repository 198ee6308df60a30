#include "commands/pkg/install/update.h"

#include <string>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/pkg/install/install_run.h"
#include "commands/pkg/install_args.h"
#include "commands/pkg/local/record_reads.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"

namespace zw::pkg {

Result<int> cmd_pkg_outdated(const ApiClient& client, bool quiet) {
  // The quiet probe prints nothing, not even that warning.
  const Json index = quiet ? read_installed() : read_installed_noting_damage();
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
    if (quiet) return 0;
    output::print_ok(Json{{"updates", Json::array()}});
    return 0;
  }
  // One query value: its ',' and '@' and the '/' of each name are encoded too.
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/packages/check"})).with_query(build_query_string({{"installed", items}}));
  Result<JsonReply> sent = send_request(client, path);
  // A probe that cannot ask has no updates to report: quiet is silent, status 0, in every case.
  if (!sent && quiet) return 0;
  const JsonReply reply = ZW_TRY(std::move(sent));
  if (!is_2xx(reply.status)) {
    if (quiet) return 0;
    return output::http_failure(reply.status, reply.body);
  }
  if (quiet) {
    const Json* updates = json::find(reply.body, "updates");
    if (updates != nullptr && updates->is_array() && !updates->empty()) return 1;
    return 0;
  }
  output::print_ok(reply.body, {});
  return 0;
}

Json update_specs(const std::vector<std::string>& refs, const Json& index) {
  Json specs = Json::object();
  for (const std::string& ref : refs) specs[split_package_spec(ref).name] = "latest";
  if (refs.empty() && index.is_object())
    for (const auto& [key, record] : index.items()) specs[key] = "latest";
  return specs;
}

Result<int> cmd_pkg_update(const std::vector<std::string>& refs, const ApiClient& client,
                           const InstallRunSteps& steps) {
  ZW_TRY_VOID(open_store());
  // Only the environment's install switches apply; the platform is left to the install run.
  const InstallOptions options = install_options(InstallArgs{});
  const Json specs = update_specs(refs, refs.empty() ? read_installed_noting_damage() : Json::object());
  if (specs.empty()) {
    Json data = Json::object();
    data["updated"] = Json::array();
    data["note"] = "nothing installed to update";
    output::print_ok(std::move(data));
    return 0;
  }
  ZW_TRY_VOID(
      resolve_and_install(specs, client, options, {}, installed_versions(read_installed_noting_damage()), steps));
  return 0;
}

}  // namespace zw::pkg
