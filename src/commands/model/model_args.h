#pragma once
// `model`: its record and the grammar and reader of its eight subcommands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::model {

struct Status {
  std::string reference;
  bool operator==(const Status&) const = default;
};

struct Builds {
  std::string reference;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> before;
  bool operator==(const Builds&) const = default;
};

struct Report {
  std::string reference;
  std::optional<std::uint64_t> id;
  bool operator==(const Report&) const = default;
};

struct Wait {
  std::string reference;
  std::optional<std::uint64_t> build;
  std::optional<std::uint64_t> after;
  std::uint64_t timeout = 0;  // seconds
  std::uint64_t appear = 0;   // seconds, as given (the handler caps it at the timeout)
  bool operator==(const Wait&) const = default;
};

struct Rebuild {
  std::string reference;
  bool wait = false;
  std::uint64_t timeout = 0;  // seconds
  bool operator==(const Rebuild&) const = default;
};

struct Plan {
  std::string reference;
  bool operator==(const Plan&) const = default;
};

struct History {
  std::string reference;
  std::optional<std::string> slot;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint64_t> before;
  bool operator==(const History&) const = default;
};

struct Import {
  std::string reference;
  std::string owner;
  std::optional<std::string> name;
  bool operator==(const Import&) const = default;
};

using ModelCommand = std::variant<Status, Builds, Report, Wait, Rebuild, Plan, History, Import>;

// The `Model` variant of the top-level command.
struct Model {
  ModelCommand command;
  bool operator==(const Model&) const = default;
};

// Adds the eight subcommands to the `model` definition, in the record's order.
void build_model_command(cli::args::Command& model);

// Reads the matches of the `model` command by its chosen subcommand.
Result<ModelCommand> read_model_command(const cli::args::Matches& model);

}  // namespace zw::model
