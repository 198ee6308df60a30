#pragma once
// `branch`: each subcommand is one request; the wiki does the work.
#include "client/api_client.h"
#include "commands/branch/branch_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::branch {

// Prints the result and gives 0; a failure status is the printed error. Otherwise an error only
// for a request that could not be sent (or a name refused before).
Result<int> run_branch_command(const BranchCommand& command, const commands::Context& context);

}  // namespace zw::branch
