#pragma once
// `family`: its record and the grammar and reader of its four subcommands.
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::family {

struct Show {
  std::string reference;
  bool operator==(const Show&) const = default;
};

struct AddChild {
  std::string reference;
  std::string child;
  bool operator==(const AddChild&) const = default;
};

struct RemoveChild {
  std::string reference;
  std::string child;
  bool operator==(const RemoveChild&) const = default;
};

struct Anchor {
  std::string reference;
  std::string child;
  bool operator==(const Anchor&) const = default;
};

using FamilyCommand = std::variant<Show, AddChild, RemoveChild, Anchor>;

// The `Family` variant of the top-level command.
struct Family {
  FamilyCommand command;
  bool operator==(const Family&) const = default;
};

// Adds `show`, `add-child`, `remove-child` and `anchor` to the `family` definition.
void build_family_command(cli::args::Command& family);

// Reads the matches of the `family` command by its chosen subcommand.
Result<FamilyCommand> read_family_args(const cli::args::Matches& family);

}  // namespace zw::family
