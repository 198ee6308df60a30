#pragma once
// The `release` handler: runs one subcommand of a parsed ReleaseCommand and prints its result.
#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "commands/release/release_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::release {

Result<int> run_release_command(const ReleaseCommand& command, const commands::Context& context);
// The same with the clock (waits between upload attempts) and standard error of `io`.
Result<int> run_release_command(const ReleaseCommand& command, const ApiClient& client, const HelperIo& io);

}  // namespace zw::release
