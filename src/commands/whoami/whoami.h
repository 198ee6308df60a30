#pragma once
// `whoami`: the wiki's answer about the signed-in user, with their organisations and
// notification preferences merged in, and the two hints that explain the account.
#include <optional>
#include <string>

#include "commands/whoami/whoami_args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::commands {

// What whoami reads from its merged result.
struct WhoamiFacts {
  std::optional<std::string> user_name;
  std::optional<bool> email_public;
  std::optional<std::string> email;
  std::optional<std::string> commit_email;
};
WhoamiFacts read_whoami_facts(const Json& result);

// Prints through `printer`; returns the exit status the process should end with.
Result<int> run_whoami(const ApiClient& client, output::Printer& printer);

// The dispatcher's entry: prints on the standard streams and returns the exit status.
Result<int> run_whoami_command(const cli::Whoami& args, const commands::Context& context);

}  // namespace zw::commands
