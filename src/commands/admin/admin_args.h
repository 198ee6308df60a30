/*
 * Defines one plain struct per `admin` subcommand and joins them in the AdminCommand variant,
 * which carries a parsed command from the reader to the handler. An optional field stands for an
 * argument the user may leave out, a vector for an option that takes several values, and a bool
 * for a flag. The handler selects its code by struct type, which is why subcommands with the same
 * fields, such as Reindex and Lint, keep separate types.
 */
#pragma once
// `admin`: the record of its sixteen subcommands, their grammar and the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::admin {

// Has no fields: the type alone tells the handler which request to send.
struct PageStats {
  bool operator==(const PageStats&) const = default;
};

struct Score {
  std::string reference;
  // Signed; the reader overwrites the initial 0 or fails, so a 0 seen by the handler was typed by
  // the user.
  double adjust = 0;
  std::optional<std::string> reason;
  bool operator==(const Score&) const = default;
};

struct HardDelete {
  std::string reference;
  // While this is false the handler returns an error before any request is made.
  bool confirm = false;
  std::optional<std::string> confirm_hard;
  bool operator==(const HardDelete&) const = default;
};

struct Clients {
  std::string name;
  std::uint64_t days = 1;
  // Empty when no floor was given; the report then has no verdict hint.
  std::vector<std::string> floors;
  bool operator==(const Clients&) const = default;
};

struct Crawl {
  bool operator==(const Crawl&) const = default;
};

struct Health {
  bool operator==(const Health&) const = default;
};

struct DuplicateSlugs {
  bool operator==(const DuplicateSlugs&) const = default;
};

struct OwnersAudit {
  bool operator==(const OwnersAudit&) const = default;
};

struct MaterializeRepos {
  // False means a dry run.
  bool execute = false;
  std::optional<std::uint64_t> limit;
  bool operator==(const MaterializeRepos&) const = default;
};

struct ReattributeCommits {
  bool execute = false;
  std::optional<std::uint64_t> limit;
  bool operator==(const ReattributeCommits&) const = default;
};

struct Reindex {
  std::string reference;
  bool operator==(const Reindex&) const = default;
};

struct Lint {
  std::string reference;
  bool operator==(const Lint&) const = default;
};

struct ScoreList {
  std::optional<std::string> sort;
  std::optional<std::string> filter;
  bool operator==(const ScoreList&) const = default;
};

struct Scoring {
  // Raw `key=value` texts, split and checked later by scoring_weights.
  std::vector<std::string> set;
  bool operator==(const Scoring&) const = default;
};

struct Feature {
  std::string reference;
  // At most one of the three flags may be true when the command runs; with all three false the
  // handler boosts.
  bool boost = false;
  bool suppress = false;
  bool clear = false;
  bool operator==(const Feature&) const = default;
};

struct ActionLog {
  std::optional<std::string> reference;
  std::uint64_t limit = 50;
  bool operator==(const ActionLog&) const = default;
};

using AdminCommand =
    std::variant<PageStats, Score, HardDelete, Clients, Crawl, Health, DuplicateSlugs, OwnersAudit, MaterializeRepos,
                 ReattributeCommits, Reindex, Lint, ScoreList, Scoring, Feature, ActionLog>;

// Appends the sixteen subcommands, in help order, to the `admin` definition.
void define_admin_commands(cli::args::Command& admin);

// Reads the matches of the `admin` command by its chosen subcommand; a failure keeps nothing.
Result<AdminCommand> read_admin_command(const cli::args::Matches& admin);

}  // namespace zw::admin
