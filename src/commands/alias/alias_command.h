#pragma once
// User aliases: the `alias` command (set, list, rm) and the expansion that start-up applies to
// the argument list before anything else reads it.
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "commands/common/context.h"
#include "output/output.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw::alias {

struct Set {
  std::string name;
  std::vector<std::string> expansion;
  bool operator==(const Set&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
struct Rm {
  std::string name;
  bool operator==(const Rm&) const = default;
};

using AliasCommand = std::variant<Set, List, Rm>;

// Adds `set`, `list` and `rm` to the `alias` definition (and makes one required).
void build_alias_command(cli::args::Command& alias);

// Reads the parse result of the `alias` level into its record.
Result<AliasCommand> read_alias_command(const cli::args::Matches& alias);

// Runs the subcommand against the process's known folders and standard streams.
Result<int> run_alias_command(const AliasCommand& command, const commands::Context& context);
Result<void> run_alias_command(const AliasCommand& command, const platform::KnownFolders& folders,
                               output::Printer& printer);

// Replaces a leading alias word by its expansion, once. Never fails: without a readable
// configuration the list comes back unchanged.
std::vector<std::string> expand_alias(std::vector<std::string> args);
std::vector<std::string> expand_alias(std::vector<std::string> args, const platform::KnownFolders& folders);

// The words of an expansion text: split at runs of Unicode White_Space, no quoting.
std::vector<std::string> split_expansion(std::string_view text);

}  // namespace zw::alias
