/*
 * Holds plain records of what the user asked for, one struct for each subcommand, gathered in the
 * DiscoverCommand variant. define_search_commands lays down the grammar, and read_discover_command
 * turns the matches into one alternative of that variant. Index and Hook wrap a variant of their
 * own for the second level of subcommands. An optional field keeps "not given" apart from a typed
 * value, while a plain field with an initialiser carries its default.
 */
#pragma once
// `discover`: the record of its eleven subcommands, their grammar and the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::discover {

// The words may come in query or in query_flag; run_search takes query first and reports an error
// when both are unset.
struct Search {
  std::optional<std::string> query;
  std::optional<std::string> query_flag;
  std::optional<std::string> type_filter;
  std::optional<std::string> sort;
  std::optional<std::string> kind;
  std::optional<std::string> author;
  std::optional<std::uint64_t> limit;
  bool operator==(const Search&) const = default;
};

struct List {
  std::optional<std::string> type_filter;
  std::optional<std::string> kind;
  std::optional<std::string> author;
  std::optional<std::string> owner;
  std::optional<std::string> org;
  std::optional<std::string> sort;
  // A limit over 200 makes run_discover_list walk through several requests instead of sending one.
  std::uint64_t limit = 20;
  // Wins over offset when both are set, because run_discover_list tests the cursor first.
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> offset;
  bool operator==(const List&) const = default;
};

struct Popular {
  std::optional<std::uint64_t> limit;
  bool operator==(const Popular&) const = default;
};

struct Stale {
  std::optional<std::uint64_t> limit;
  bool operator==(const Stale&) const = default;
};

struct Find {
  std::string prompt;
  std::optional<std::string> type_filter;
  std::uint64_t limit = 5;
  bool include_deprecated = false;
  bool operator==(const Find&) const = default;
};

struct Preview {
  std::string prompt;
  // Limits the printed rows only; run_preview does not send it, whereas run_find both sends its
  // limit and prints by it.
  std::uint64_t limit = 5;
  bool include_deprecated = false;
  bool operator==(const Preview&) const = default;
};

struct Suggest {
  std::optional<std::string> prompt;
  bool hook = false;
  bool operator==(const Suggest&) const = default;
};

struct Refresh {
  bool quiet = false;
  bool operator==(const Refresh&) const = default;
};
using IndexCommand = std::variant<Refresh>;

struct On {
  bool default_ = false;
  bool operator==(const On&) const = default;
};
struct Off {
  bool operator==(const Off&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
using HookCommand = std::variant<On, Off, Status>;

struct Index {
  IndexCommand command;
  bool operator==(const Index&) const = default;
};

struct Hook {
  HookCommand command;
  bool operator==(const Hook&) const = default;
};

struct Gaps {
  std::string org;
  bool all = false;
  bool operator==(const Gaps&) const = default;
};

// Both lists empty means read the triggers; with both filled, the additions are sent before the
// removals.
struct Triggers {
  std::string reference;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  bool operator==(const Triggers&) const = default;
};

using DiscoverCommand =
    std::variant<Search, List, Popular, Stale, Find, Preview, Suggest, Index, Hook, Gaps, Triggers>;

// Appends the eleven subcommands (and those of `index` and `hook`) to the `discover` definition.
void define_search_commands(cli::args::Command& discover);

// Reads the matches of `discover` by its chosen subcommand.
Result<DiscoverCommand> read_discover_command(const cli::args::Matches& discover);

}  // namespace zw::discover
