#pragma once
// `share`: makes, lists, logs and revokes the share links of a page; one request each.
#include <string>

#include "client/api_client.h"
#include "commands/share/share_args.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::share {

// The handler: prints the result, or ends the process on a refused request.
Result<int> run_share_command(ShareCommand command, const commands::Context& context);

// The body of `share create`: only the options given, in a fixed key order.
Json share_create_body(const Create& create);

// Cell texts of one link object.
std::string share_scope_text(const Json& link);
std::string share_devices_text(const Json& link);
// One entry of a link's `devices` or `views`.
std::string share_time_text(const Json& entry);
// A text field as it stands, a number in its JSON form, anything else "?".
std::string field_text_or_unknown(const Json& value, std::string_view key);

}  // namespace zw::share
