#pragma once
// The dispatcher: the one place where a parsed command line becomes work. It builds the API
// client for the commands that talk to the wiki, hands the command's record to its handler and
// returns the handler's result unchanged. It prints nothing itself.
#include <string>

#include "app/cli.h"
#include "support/error.h"

namespace zw::cli {

// Runs the chosen command and gives its exit status. A failure the command printed itself comes
// back as Error::printed; any other failure is left for the start-up to print. The global
// options have already been acted on by start-up.
Result<int> dispatch_command(Cli cli);

}  // namespace zw::cli
