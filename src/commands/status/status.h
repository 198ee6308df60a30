#pragma once
// `status` (the wiki's open-work rollup, "unavailable" while the route is not deployed) and
// `health` (the wiki's health report).
#include "commands/status/status_args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::commands {

// Print through `printer` and return the exit status the process should end with.
Result<int> run_status(const ApiClient& client, output::Printer& printer);
Result<int> run_health(const ApiClient& client, output::Printer& printer);

// The dispatcher's entries.
Result<int> run_status_command(const cli::Status& args, const commands::Context& context);
Result<int> run_health_command(const cli::Health& args, const commands::Context& context);

}  // namespace zw::commands
