#include "app/dispatch.h"

#include <utility>
#include <variant>

#include "client/api_client.h"
#include "commands/common/context.h"
#include "config/config.h"

namespace zw::cli {

namespace {

// One arm per command, drawn from the list. A command that talks to the wiki gets a context around
// a client built from the configuration, loaded afresh (a missing file is an empty one); a client
// that cannot be built ends the command with that error before anything is sent. A command that
// sends nothing gets a context whose client is never used, so a damaged config.json never stops it.
struct Arms {
  bool root_json = false;

  template <class Run>
  Result<int> in_context(bool sends, Run&& run) const {
    if (!sends) {
      const ApiClient unused;
      commands::Context context = commands::process_context(unused);
      context.root_json = root_json;
      return std::forward<Run>(run)(context);
    }
    const zw::Config config = ZW_TRY(load_config());
    const ApiClient client = ZW_TRY(build_api_client(config));
    commands::Context context = commands::process_context(client);
    context.config = &config;
    context.root_json = root_json;
    return std::forward<Run>(run)(context);
  }

#define ZW_ARM(id, name, Record, builder, alias, about, read, sends, run)                     \
  Result<int> operator()(Record& record) const {                                            \
    return in_context(sends, [&](const commands::Context& context) -> Result<int> { return run; }); \
  }
  ZW_TOP_LEVEL_COMMANDS(ZW_ARM)
#undef ZW_ARM
};

}  // namespace

Result<int> dispatch_command(Cli cli) {
  CliCommand command = std::move(cli.command);
  Arms arms;
  arms.root_json = cli.json;
  return std::visit(arms, command);
}

}  // namespace zw::cli
