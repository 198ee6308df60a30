#pragma once
// `shortcut`: its record and the grammar and reader of its four subcommands.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::shortcut {

struct Claim {
  std::string name;
  std::string target;
  std::optional<std::string> note;
  bool operator==(const Claim&) const = default;
};

struct Resolve {
  std::string name;
  bool operator==(const Resolve&) const = default;
};

struct List {
  bool operator==(const List&) const = default;
};

struct Release {
  std::string name;
  bool operator==(const Release&) const = default;
};

using ShortcutCommand = std::variant<Claim, Resolve, List, Release>;

// The `Shortcut` variant of the top-level command.
struct Shortcut {
  ShortcutCommand command;
  bool operator==(const Shortcut&) const = default;
};

// Adds `claim`, `resolve`, `list` and `release` to the `shortcut` definition.
void build_shortcut_command(cli::args::Command& shortcut);

// Reads the matches of the `shortcut` command by its chosen subcommand.
Result<ShortcutCommand> read_shortcut_args(const cli::args::Matches& shortcut);

}  // namespace zw::shortcut
