/*
 * Declares the command-line grammar of the shortcut subcommands and turns the parsed matches into
 * a ShortcutCommand. The two halves meet only through strings: the subcommand names and argument
 * ids registered by build_shortcut_command are the ones read_shortcut_args asks for, so a rename
 * has to be made in both.
 */
#include "commands/shortcut/shortcut_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::shortcut {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// Shared by resolve and release, which take the same single argument; this is why its help text
// mentions both.
Command name_only(std::string_view name, std::string_view group, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = {"name"}});
  c.arg(Arg::positional("name", "Shortcut name to resolve or release").named("NAME").required());
  return c;
}

}  // namespace

void build_shortcut_command(Command& shortcut) {
  Command claim("claim");
  claim.about_text("Claim a shortcut for a page (first claim wins)");
  claim.group(Group{.id = "Claim", .members = {"name", "target", "note"}});
  // Positionals are filled in the order they are added, so the name comes before the target.
  claim.arg(Arg::positional("name", "The short name, e.g. `zo`").named("NAME").required());
  claim.arg(Arg::positional("target", "The page it resolves to, as <owner>/<slug>").named("TARGET").required());
  claim.arg(Arg::option("note", "note", "Why this shortcut exists").named("NOTE"));
  shortcut.subcommand(std::move(claim));
  shortcut.subcommand(name_only("resolve", "Resolve", "Show what a shortcut resolves to"));
  Command list("list");
  list.about_text("List every claimed shortcut");
  shortcut.subcommand(std::move(list));
  shortcut.subcommand(name_only("release", "Release", "Release a shortcut you claimed (claimant or admin)"));
}

Result<ShortcutCommand> read_shortcut_args(const Matches& shortcut) {
  const Matches* sub = shortcut.subcommand();
  // Must precede any use of `sub`, which is null when no subcommand was matched.
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = shortcut.subcommand_name();
  if (name == "claim") {
    Claim c;
    c.name = ZW_TRY(sub->required_text("name"));
    c.target = ZW_TRY(sub->required_text("target"));
    // No ZW_TRY here, since the note is optional and its absence is not an error.
    c.note = sub->get_text("note");
    return ShortcutCommand{std::move(c)};
  }
  if (name == "resolve") return ShortcutCommand{Resolve{ZW_TRY(sub->required_text("name"))}};
  if (name == "list") return ShortcutCommand{List{}};
  if (name == "release") return ShortcutCommand{Release{ZW_TRY(sub->required_text("name"))}};
  // fmt::runtime turns off the compile-time format check, so the message must fit the one argument
  // passed.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::shortcut
