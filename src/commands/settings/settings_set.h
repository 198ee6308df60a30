#pragma once
// `settings set`: one integration's file written from edits over the current file or a local one.
#include "client/api_client.h"
#include "commands/settings/settings_args.h"
#include "support/error.h"

namespace zw::settings_cmd {

// Stamps and screens the document, then commits it. A refusal or a failed commit ends the
// process (status 1); local errors and transport failures are returned.
Result<int> set_integration_settings(const ApiClient& client, const Set& set);

}  // namespace zw::settings_cmd
