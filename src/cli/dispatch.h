#pragma once
// The dispatcher: the one place where a parsed command line becomes work. It builds the API
// client for the commands that talk to the wiki, hands the command's record to its handler and
// returns the handler's result unchanged. It prints nothing itself.
#include <string>

#include "cli/cli.h"
#include "support/error.h"

namespace zw::cli {

// Runs the chosen command. The global options have already been acted on by start-up.
Result<void> dispatch_command(Cli cli);

// Whether the command's arm builds the client before it runs (all but config, doctor, skills
// and alias).
bool command_builds_client(CommandId id);

// The error of a command whose handler has not landed in this build.
Error not_available_error(CommandId id);

}  // namespace zw::cli
