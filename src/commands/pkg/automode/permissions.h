#pragma once
// `pkg permissions`: re-syncs the installed packages' agent permissions, then shows the managed
// Bash wildcards, Claude Code's autoMode block and the one-off Bash rules a wildcard already
// covers; `--sweep` folds those one-offs out of the settings files.
#include "client/api_client.h"
#include "core/agents/settings_editor.h"
#include "support/error.h"

namespace zw::pkg {

// `seams` reach the guarded edits of --sweep (tests make them fail).
Result<int> cmd_pkg_permissions(bool sweep, const ApiClient& client, const agents::EditSeams& seams = {});

}  // namespace zw::pkg
