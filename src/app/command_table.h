#pragma once
// The top-level commands: names, order, about texts and grammar builders, as constant data, drawn
// from the list in app/command_list.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_list.h"
#include "args/args.h"

namespace zw::cli {

#define ZW_COMMAND_ID(id, ...) id,
enum class CommandId : std::uint8_t { ZW_TOP_LEVEL_COMMANDS(ZW_COMMAND_ID) };
#undef ZW_COMMAND_ID

#define ZW_COMMAND_ONE(...) +1
inline constexpr std::size_t kCommandCount = 0 ZW_TOP_LEVEL_COMMANDS(ZW_COMMAND_ONE);
#undef ZW_COMMAND_ONE

// Name, about text, hidden alias and builder of each command, in the table's order.
extern const std::array<args::LazyCommand, kCommandCount> kCommands;

// Appends the commands to the root definition (declared only; each is built when chosen).
args::Command& add_top_level_commands(args::Command& root);

// True for the names of the optional `activity` subcommands.
bool has_activity_claim_subcommand(std::string_view name);
// True for the names of the optional `notifications` subcommands.
bool is_notifications_subcommand(std::string_view name);

}  // namespace zw::cli
