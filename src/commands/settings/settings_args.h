#pragma once
// `settings`: its record and the grammar and reader of its three subcommands.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::settings_cmd {

struct Show {
  std::optional<std::string> owner;
  bool operator==(const Show&) const = default;
};

struct Get {
  std::string owner;
  std::string integration;
  bool operator==(const Get&) const = default;
};

struct Set {
  std::string owner;
  std::string integration;
  std::vector<std::string> edits;
  std::optional<std::string> file;  // a path as typed
  std::optional<std::string> message;
  bool operator==(const Set&) const = default;
};

using SettingsCommand = std::variant<Show, Get, Set>;

// Adds `show`, `get` and `set` to the `settings` definition.
void build_settings_command(cli::args::Command& settings);

// Reads the matches of the `settings` command by its chosen subcommand.
Result<SettingsCommand> read_settings_command(const cli::args::Matches& settings);

}  // namespace zw::settings_cmd
