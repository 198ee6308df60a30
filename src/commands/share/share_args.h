#pragma once
// `share`: its record and the grammar and reader of its four subcommands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::share {

struct Create {
  std::string reference;
  std::optional<std::string> note;
  std::optional<std::uint32_t> expires;
  std::optional<std::uint32_t> browsers;
  bool overview = false;
  std::optional<std::string> path;
  bool operator==(const Create&) const = default;
};

struct List {
  std::string reference;
  bool operator==(const List&) const = default;
};

struct Log {
  std::string reference;
  std::string id;
  bool operator==(const Log&) const = default;
};

struct Revoke {
  std::string reference;
  std::string id;
  bool operator==(const Revoke&) const = default;
};

using ShareCommand = std::variant<Create, List, Log, Revoke>;

// The `Share` variant of the top-level command.
struct Share {
  ShareCommand command;
  bool operator==(const Share&) const = default;
};

// Adds `create`, `list`, `log` and `revoke` to the `share` definition.
void build_share_command(cli::args::Command& share);

// Reads the matches of the `share` command by its chosen subcommand.
Result<ShareCommand> read_share_args(const cli::args::Matches& share);

}  // namespace zw::share
