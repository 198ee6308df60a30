#pragma once
// `breadcrumb`: its record and the grammar and reader of its six subcommands.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "args/value_enums.h"
#include "support/error.h"

namespace zw::breadcrumb {

struct List {
  std::string reference;
  bool operator==(const List&) const = default;
};

struct Post {
  std::string reference;
  std::string label;
  std::optional<std::string> target_url;
  std::optional<cli::BreadcrumbCategory> category;
  bool operator==(const Post&) const = default;
};

struct Approve {
  std::string id;
  bool operator==(const Approve&) const = default;
};

struct Reject {
  std::string id;
  bool operator==(const Reject&) const = default;
};

struct Follow {
  std::string id;
  bool remove = false;
  bool operator==(const Follow&) const = default;
};

struct Pin {
  std::string id;
  bool remove = false;
  bool operator==(const Pin&) const = default;
};

using BreadcrumbCommand = std::variant<List, Post, Approve, Reject, Follow, Pin>;

// The `Breadcrumb` variant of the top-level command.
struct Breadcrumb {
  BreadcrumbCommand command;
  bool operator==(const Breadcrumb&) const = default;
};

// Adds the six subcommands to the `breadcrumb` definition.
void build_breadcrumb_command(cli::args::Command& breadcrumb);

// Reads the matches of the `breadcrumb` command by its chosen subcommand.
Result<BreadcrumbCommand> read_breadcrumb_args(const cli::args::Matches& breadcrumb);

}  // namespace zw::breadcrumb
