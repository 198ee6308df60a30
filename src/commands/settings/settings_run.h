#pragma once
// The `settings` command's handler: show and get, and set through settings_set.
#include "client/api_client.h"
#include "commands/settings/settings_args.h"
#include "support/error.h"

namespace zw::settings_cmd {

Result<int> run_settings_command(SettingsCommand& command, const ApiClient& client);

}  // namespace zw::settings_cmd
