#pragma once
// `notifications`: its record (the account-default options and the optional subcommand), and
// the grammar and reader of its six subcommands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::notifications {

struct List {
  bool unread = false;
  std::optional<std::string> since;
  std::optional<std::string> type_;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> sort;
  bool operator==(const List&) const = default;
};

// `ids` are passed on as typed: no splitting, no number check.
struct Read {
  std::vector<std::string> ids;
  bool all = false;
  bool operator==(const Read&) const = default;
};

struct FeedUrl {
  bool operator==(const FeedUrl&) const = default;
};

struct Unread {
  std::vector<std::string> ids;
  bool all = false;
  bool operator==(const Unread&) const = default;
};

struct Restore {
  std::vector<std::string> ids;
  bool all = false;
  bool operator==(const Restore&) const = default;
};

struct Delete {
  std::vector<std::string> ids;
  bool all = false;
  bool read = false;
  bool operator==(const Delete&) const = default;
};

using NotificationsCommand = std::variant<List, Read, FeedUrl, Unread, Restore, Delete>;

// The `Notifications` variant of the top-level command.
struct Notifications {
  std::optional<std::string> default_;
  bool clear = false;
  std::optional<NotificationsCommand> command;
  bool operator==(const Notifications&) const = default;
};

// Adds the six subcommands to the `notifications` definition (its `--default` and `--clear`
// are the command table's).
void build_notifications_command(cli::args::Command& notifications);

// Reads the chosen subcommand by its name.
Result<NotificationsCommand> read_notifications_args(std::string_view name, const cli::args::Matches& sub);

}  // namespace zw::notifications
