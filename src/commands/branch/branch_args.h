#pragma once
// `branch`: the record of its five subcommands, their grammar and the reader.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::branch {

struct List {
  std::string reference;
  bool operator==(const List&) const = default;
};

struct Create {
  std::string reference;
  std::string name;
  std::optional<std::string> from;
  bool operator==(const Create&) const = default;
};

struct Delete {
  std::string reference;
  std::string name;
  bool operator==(const Delete&) const = default;
};

struct Rebase {
  std::string reference;
  std::string name;
  std::optional<std::string> onto;
  bool operator==(const Rebase&) const = default;
};

struct Compare {
  std::string reference;
  std::string head;
  std::optional<std::string> base;
  bool stat = false;
  bool operator==(const Compare&) const = default;
};

using BranchCommand = std::variant<List, Create, Delete, Rebase, Compare>;

// Appends `list`, `create`, `delete`, `rebase` and `compare` to the `branch` definition.
void build_branch_command(cli::args::Command& branch);

// Reads the matches of the `branch` command by its chosen subcommand.
Result<BranchCommand> read_branch_args(const cli::args::Matches& branch);

}  // namespace zw::branch
