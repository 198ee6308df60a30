#pragma once
// The `scaffolds` command tree: its records, its grammar and its reader.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::scaffolds {

struct List {
  std::optional<std::string> line;
  bool all = false;
  bool operator==(const List&) const = default;
};

struct Get {
  std::optional<std::string> reference;
  std::optional<std::string> out;  // a folder path: its bytes are kept
  std::optional<std::string> files;
  bool operator==(const Get&) const = default;
};

using ScaffoldsCommand = std::variant<List, Get>;

// Adds `list` and `get` to the `scaffolds` definition.
void define_scaffolds_commands(cli::args::Command& scaffolds);

// Reads the matches of the `scaffolds` level; fails only when grammar and reader disagree.
Result<ScaffoldsCommand> read_scaffolds_command(const cli::args::Matches& scaffolds);

}  // namespace zw::scaffolds
