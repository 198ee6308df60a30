#pragma once
// The `repo` handler: one arm per subcommand.
#include "client/api_client.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::repo {

Result<int> run_repo_command(RepoCommand command, const commands::Context& context);

}  // namespace zw::repo
