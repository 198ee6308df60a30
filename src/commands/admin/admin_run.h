#pragma once
// The handler of `admin`: one site-administration request per subcommand, its reply printed as
// the wiki sent it (the drain gate and the backfills aside).
#include <string_view>

#include "client/api_client.h"
#include "commands/admin/admin_args.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::admin {

Result<int> run_admin_command(const AdminCommand& command, const commands::Context& context);

// GET path; the reply printed, or the error envelope (status 1) for a status outside 200-299.
Result<void> admin_get_and_print(const ApiClient& client, ApiPath path);
// The same with `method` and an empty object as body.
Result<void> admin_send_and_print(const ApiClient& client, std::string_view method, ApiPath path);

// The weights object of `scoring --set`, every item checked before anything is sent.
Result<Json> scoring_weights(const std::vector<std::string>& items);

}  // namespace zw::admin
