#pragma once
// The `page` handler: one arm per subcommand, each in its own file.
#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "support/error.h"

namespace zw::page {

// Runs one subcommand. Success means its result is printed; a failed reply ends the process in
// the output layer; an error is a refusal or a request that could not be sent.
Result<void> run_page_command(PageCommand command, const ApiClient& client);

}  // namespace zw::page
