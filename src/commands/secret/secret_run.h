#pragma once
// `secret`: sets (from an argument or standard input), lists and removes a page's secrets. A
// value goes only into the request body: no output of this command shows it.
#include <functional>
#include <string>

#include "client/api_client.h"
#include "commands/secret/secret_args.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::secret {

using StdinReader = std::function<Result<std::string>()>;

// The handler.
Result<int> run_secret_command(const Secret& args, const commands::Context& context);

// The handler over a given printer and standard input; returns the exit status of a printed
// HTTP failure (1), or 0.
Result<int> run_secret(const SecretCommand& command, const ApiClient& client, output::Printer& printer,
                       const StdinReader& read_stdin);

// A value read from standard input: every trailing CR and LF removed, nothing else.
Result<std::string> value_from_stdin(const StdinReader& read_stdin);

}  // namespace zw::secret
