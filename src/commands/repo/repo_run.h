#pragma once
// The `repo` handler: one arm per subcommand.
#include "client/api_client.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"

namespace zw::repo {

Result<int> run_repo_command(RepoCommand command, const ApiClient& client);

}  // namespace zw::repo
