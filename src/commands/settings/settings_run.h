#pragma once
// The `settings` command's handler: show and get, and set through settings_set.
#include "client/api_client.h"
#include "commands/settings/settings_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::settings_cmd {

Result<int> run_settings_command(SettingsCommand& command, const commands::Context& context);

}  // namespace zw::settings_cmd
