#pragma once
// `brand`: its record and the grammar and reader of its five subcommands.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::brand {

struct Show {
  std::optional<std::string> owner;
  bool operator==(const Show&) const = default;
};

struct Pull {
  std::optional<std::string> owner;
  std::optional<std::string> out;
  bool operator==(const Pull&) const = default;
};

struct Push {
  std::optional<std::string> dir;
  std::optional<std::string> message;
  bool operator==(const Push&) const = default;
};

struct Set {
  std::string owner;
  std::vector<std::string> edits;
  bool operator==(const Set&) const = default;
};

struct Confirm {
  std::optional<std::string> owner;
  bool operator==(const Confirm&) const = default;
};

using BrandCommand = std::variant<Show, Pull, Push, Set, Confirm>;

// Adds `show`, `pull`, `push`, `set` and `confirm` to the `brand` definition.
void build_brand_command(cli::args::Command& brand);

// Reads the matches of the `brand` command by its chosen subcommand.
Result<BrandCommand> read_brand_command(const cli::args::Matches& brand);

}  // namespace zw::brand
