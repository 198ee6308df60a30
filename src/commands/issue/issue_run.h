#pragma once
// Runs one `issue` subcommand against the wiki and prints its result.
#include <cstdint>
#include <string_view>

#include "client/api_client.h"
#include "commands/issue/issue_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::issue {

Result<int> run_issue_command(const IssueCommand& command, const commands::Context& context);

// A write's reply: a status outside 200-299 is the printed error; else the reply with its purge hints.
Result<int> print_write_reply(std::uint16_t status, const Json& reply);

// PUT the subscription state; a server without the route gets the "unavailable" envelope.
Result<int> set_issue_subscription(const ApiClient& client, std::string_view id, std::string_view state);

}  // namespace zw::issue
