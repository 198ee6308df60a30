#pragma once
// The 37 top-level commands: names, order, about texts and grammar builders, as constant data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "args/args.h"

namespace zw::cli {

enum class CommandId : std::uint8_t {
  whoami, auth, config, api, doctor, status, health, skills, brand, settings, search, activity, inbox,
  widgets, self_update, watch, notifications, alias, secret, part, share, repo, pkg, release, issue, pr,
  branch, page, body, model, scaffolds, discover, admin, shortcut, breadcrumb, family, library,
};

inline constexpr std::size_t kCommandCount = 37;

// Name, about text, hidden alias and builder of each command, in the table's order.
extern const std::array<args::LazyCommand, kCommandCount> kCommands;

// Appends the 37 commands to the root definition (declared only; each is built when chosen).
args::Command& add_top_level_commands(args::Command& root);

// True for the names of the optional `activity` subcommands.
bool has_activity_claim_subcommand(std::string_view name);
// True for the names of the optional `notifications` subcommands.
bool is_notifications_subcommand(std::string_view name);

}  // namespace zw::cli
