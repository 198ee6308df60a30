#pragma once
// The dispatcher: the one place where a parsed command line becomes work. It builds the API
// client for the commands that talk to the wiki, hands the command's record to its handler and
// returns the handler's result unchanged. It prints nothing itself.
#include <string>

#include "app/cli.h"
#include "support/error.h"

namespace zw::cli {

// Runs the chosen command. The global options have already been acted on by start-up.
Result<void> dispatch_command(Cli cli);

}  // namespace zw::cli
