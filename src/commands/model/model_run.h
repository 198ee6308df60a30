#pragma once
// `model`: reads a page's models API, queues a rebuild, follows a build, and hands the import to
// the workspace app.
#include "client/api_client.h"
#include "commands/model_build/model_wait.h"
#include "commands/model/model_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::model {

// The handler. Errors are failures without an HTTP reply; other failures end the process.
Result<int> run_model_command(const Model& args, const commands::Context& context);

// What `wait` and `rebuild --wait` follow.
ModelWait command_wait(const Wait& wait);
ModelWait rebuild_wait(std::uint64_t build, std::uint64_t timeout);

// The path of a "report" output's url that is fetched from the wiki: from the first "/" after
// "://" on; a url without "://" as it stands; nothing when "://" has no later "/".
std::optional<std::string> report_fetch_path(std::string_view url);

}  // namespace zw::model
