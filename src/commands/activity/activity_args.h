#pragma once
// The optional subcommands of `activity`: their records, grammar and reader. The feed's own
// options are built with the command itself.
#include <optional>
#include <string>
#include <variant>

#include "args/args.h"
#include "support/error.h"

namespace zw::activity {

struct Claim {
  std::string email;
  bool operator==(const Claim&) const = default;
};
struct Identities {
  bool operator==(const Identities&) const = default;
};
struct Unclaim {
  std::string email;
  bool operator==(const Unclaim&) const = default;
};
struct Sweep {
  bool operator==(const Sweep&) const = default;
};
struct Overview {
  bool operator==(const Overview&) const = default;
};

using ActivityCommand = std::variant<Claim, Identities, Unclaim, Sweep, Overview>;

// Adds claim, identities, unclaim, sweep and overview to the `activity` definition.
void build_activity_claim_commands(cli::args::Command& activity);

// Reads the subcommand chosen under the matches of `activity`.
Result<ActivityCommand> activity_claim_from_matches(const cli::args::Matches& activity);

}  // namespace zw::activity

namespace zw::activity {

// The `activity` command line: the feed's options, or one of its subcommands.
struct Activity {
  std::optional<ActivityCommand> command;
  std::string range;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> page;
  bool md = false;
  std::optional<std::string> user;
  bool operator==(const Activity&) const = default;
};

}  // namespace zw::activity

namespace zw::cli {
using activity::Activity;  // the name the root's record takes it by
}  // namespace zw::cli
