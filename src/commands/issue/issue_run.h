#pragma once
// Runs one `issue` subcommand against the wiki and prints its result.
#include <cstdint>
#include <string_view>

#include "client/api_client.h"
#include "commands/issue/issue_args.h"
#include "support/error.h"

namespace zw::issue {

Result<void> run_issue_command(const IssueCommand& command, const ApiClient& client);

// A write's reply: a status outside 200-299 ends the process; else the reply with its purge hints.
Result<void> print_write_reply(std::uint16_t status, const Json& reply);

// PUT the subscription state; a server without the route gets the "unavailable" envelope.
Result<void> set_issue_subscription(const ApiClient& client, std::string_view id, std::string_view state);

}  // namespace zw::issue
