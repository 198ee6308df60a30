#pragma once
// `body`: its record and the grammar and reader of the command and its two subcommands.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::body {

struct View {
  std::string sha256;
  bool all = false;
  bool operator==(const View&) const = default;
};

struct Facts {
  std::string sha256;
  std::optional<std::string> dims;
  std::optional<double> tol;
  std::optional<std::string> source;
  std::optional<std::string> file;
  bool operator==(const Facts&) const = default;
};

using BodyCommand = std::variant<View, Facts>;

struct BodyArgs {
  std::optional<BodyCommand> command;
  std::optional<std::string> sha256;
  bool all = false;
  bool operator==(const BodyArgs&) const = default;
};

// Adds `view` (alias `show`), `facts`, the digest and `--all` to the `body` definition.
void build_body_command(cli::args::Command& body);

// Reads the matches of the `body` command.
Result<BodyArgs> read_body_args(const cli::args::Matches& body);

}  // namespace zw::body
