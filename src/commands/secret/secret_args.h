#pragma once
// `secret`: its record and the grammar and reader of its three subcommands.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::secret {

struct Set {
  std::string reference;
  std::string name;
  std::optional<std::string> value;  // absent: read from standard input
  bool operator==(const Set&) const = default;
};

struct List {
  std::string reference;
  bool operator==(const List&) const = default;
};

struct Rm {
  std::string reference;
  std::string name;
  bool operator==(const Rm&) const = default;
};

using SecretCommand = std::variant<Set, List, Rm>;

// The `Secret` variant of the top-level command.
struct Secret {
  SecretCommand command;
  bool operator==(const Secret&) const = default;
};

// Adds `set`, `list` and `rm` to the `secret` definition.
void build_secret_command(cli::args::Command& secret);

// Reads the matches of the `secret` command by its chosen subcommand.
Result<SecretCommand> read_secret_args(const cli::args::Matches& secret);

}  // namespace zw::secret
