#pragma once
// `config`: show and change the configuration file from the command line. Runs locally; no
// client is built and nothing is sent.
#include <string>
#include <variant>

#include "args/args.h"
#include "client/credentials.h"
#include "commands/common/context.h"
#include "output/output.h"
#include "support/error.h"

namespace zw::config_cmd {

struct Show {
  bool operator==(const Show&) const = default;
};
struct SetRegistry {
  std::string url;
  bool operator==(const SetRegistry&) const = default;
};
struct SetToken {
  std::string token;
  bool operator==(const SetToken&) const = default;
};
struct SetInsecure {
  bool value = false;
  bool operator==(const SetInsecure&) const = default;
};
struct Path {
  bool operator==(const Path&) const = default;
};

using ConfigCommand = std::variant<Show, SetRegistry, SetToken, SetInsecure, Path>;

// Adds the five subcommands to the `config` definition (and makes one required).
void build_config_command(cli::args::Command& config);

// Reads the parse result of the `config` level into its record.
Result<ConfigCommand> read_config_command(const cli::args::Matches& config);

// Runs the subcommand on the process's environment, known folders and standard streams.
Result<int> run_config_command(const ConfigCommand& command, const commands::Context& context);
// The same against the given sources (environment and folders) and printer.
Result<void> run_config_command(const ConfigCommand& command, const CredentialSources& sources,
                                output::Printer& printer);

}  // namespace zw::config_cmd
