#pragma once
// `inbox`: its record (the listing's options and the optional `read` subcommand) and the
// grammar and reader of `inbox read`.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::inbox {

struct Read {
  bool all = false;
  std::vector<std::string> ids;  // as typed; split and checked by the handler
  bool json = false;
  bool operator==(const Read&) const = default;
};

using InboxCommand = std::variant<Read>;

// The `Inbox` variant of the top-level command.
struct Inbox {
  std::optional<InboxCommand> command;
  bool unread = false;
  std::uint64_t limit = 50;
  std::string sort;
  std::optional<std::string> type_filter;
  bool json = false;
  bool operator==(const Inbox&) const = default;
};

// Adds the `read` subcommand to the `inbox` definition.
void build_inbox_command(cli::args::Command& inbox);

// Reads the chosen `inbox` subcommand (only `read` exists).
Result<InboxCommand> read_inbox_args(std::string_view name, const cli::args::Matches& sub);

}  // namespace zw::inbox
