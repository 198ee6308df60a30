#pragma once
// `api`: one raw, authenticated request to the wiki, the reply printed as it came.
#include <string_view>

#include "commands/api/api_args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::commands {

// A path that an MSYS shell (Git Bash) has already turned into a Windows file-system path:
// a letter, ":" and "/" or "\" as its first three bytes.
bool looks_msys_mangled(std::string_view path);

// Prints through `printer`; returns the exit status the process should end with.
Result<int> run_api(const cli::Api& args, const ApiClient& client, output::Printer& printer);

// The dispatcher's entry.
Result<int> run_api_command(const cli::Api& args, const commands::Context& context);

}  // namespace zw::commands
