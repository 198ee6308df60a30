#pragma once
// The `page` handler: one arm per subcommand, each in its own file.
#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::page {

// Runs one subcommand and gives its exit status. An error is a printed end (a failed reply among
// them), a refusal or a request that could not be sent.
Result<int> run_page_command(PageCommand command, const commands::Context& context);

}  // namespace zw::page
