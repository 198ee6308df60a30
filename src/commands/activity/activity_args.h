#pragma once
// The optional subcommands of `activity`: their records, grammar and reader. The feed's own
// options are built with the command itself.
#include <string>
#include <variant>

#include "cli/args/args.h"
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
