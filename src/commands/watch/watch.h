#pragma once
// `watch`: shows or sets the signed-in user's watch level for one page.
#include <optional>
#include <string_view>

#include "commands/watch/watch_args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::commands {

// "all", "ignore" or "participating" from the three flags; nothing when none is set.
std::optional<std::string_view> watch_level(const cli::Watch& args);

// Prints through `printer`; returns the exit status the process should end with.
Result<int> run_watch(const cli::Watch& args, const ApiClient& client, output::Printer& printer);

// The dispatcher's entry.
Result<int> run_watch_command(const cli::Watch& args, const commands::Context& context);

}  // namespace zw::commands
