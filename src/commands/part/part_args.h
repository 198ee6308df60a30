#pragma once
// The `part` command tree: its records, its grammar and its reader.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::part {

struct Request {
  std::optional<std::string> mpn;
  std::optional<std::string> manufacturer;
  std::optional<std::string> datasheet;
  std::optional<std::string> bom;  // a file path, kept as typed (bytes)
  std::optional<std::string> batch;
  std::optional<std::string> replaces;
  bool later = false;
  bool now = false;
  std::optional<std::string> reference;
  std::optional<std::string> source;
  bool email = false;
  std::optional<std::uint32_t> deadline;
  bool operator==(const Request&) const = default;
};

struct Candidates {
  std::string query;
  bool operator==(const Candidates&) const = default;
};

struct Lookup {
  std::vector<std::string> numbers;
  std::optional<std::string> file;  // a file path as typed, or "-" for standard input
  bool operator==(const Lookup&) const = default;
};

struct Status {
  std::optional<std::string> id;
  std::optional<std::string> batch;
  bool wait = false;
  std::optional<std::uint64_t> timeout;
  bool operator==(const Status&) const = default;
};

struct Watch {
  std::vector<std::string> ids;
  std::optional<std::string> batch;
  std::optional<std::uint64_t> timeout;
  bool operator==(const Watch&) const = default;
};

struct BatchOpen {
  std::optional<std::string> reference;
  bool email = false;
  std::optional<std::uint32_t> deadline;
  bool operator==(const BatchOpen&) const = default;
};

struct BatchClose {
  std::string id;
  bool operator==(const BatchClose&) const = default;
};

struct BatchList {
  std::optional<std::uint32_t> limit;
  bool operator==(const BatchList&) const = default;
};

using PartBatchCommand = std::variant<BatchOpen, BatchClose, BatchList>;

struct Batch {
  PartBatchCommand command;
  bool operator==(const Batch&) const = default;
};

using PartCommand = std::variant<Request, Candidates, Lookup, Status, Watch, Batch>;

// Adds the six subcommands (and the three of `batch`) to the `part` definition.
void build_part_command(cli::args::Command& part);

// Reads the matches of the `part` subcommand; fails only when grammar and reader disagree.
Result<PartCommand> read_part_command(const cli::args::Matches& part);

}  // namespace zw::part
