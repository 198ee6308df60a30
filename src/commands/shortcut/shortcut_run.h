#pragma once
// `shortcut`: claims, resolves, lists and releases the wiki's short page names; one request
// each, the reply printed as it came.
#include "client/api_client.h"
#include "commands/shortcut/shortcut_args.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::shortcut {

// The handler.
Result<int> run_shortcut_command(const Shortcut& args, const commands::Context& context);

// The handler over a given printer; returns the exit status of a printed HTTP failure (1), or 0.
Result<int> run_shortcut(const ShortcutCommand& command, const ApiClient& client, output::Printer& printer);

}  // namespace zw::shortcut
