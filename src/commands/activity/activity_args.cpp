/*
 * Declares the five subcommands of `activity` and turns the parsed matches back into one
 * `ActivityCommand` value. The names and the id "email" are what tie the two halves together: they
 * are plain strings on both sides, so a name changed in the builder alone still compiles and then
 * ends in the reader's unknown-subcommand error. Nothing is sent from here.
 */
#include "commands/activity/activity_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::activity {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// Every text here is a literal: the grammar keeps views of them.
Command email_command(std::string_view name, std::string_view group, std::string_view about, std::string_view help) {
  // Serves claim and unclaim, whose grammar differs only in texts. The first "email" is the id the
  // reader passes to `required_text`.
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = {"email"}});
  c.arg(Arg::option("email", "email", help).named("EMAIL").required());
  return c;
}

Command bare_command(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

}  // namespace

void build_activity_claim_commands(Command& activity) {
  activity.subcommand(email_command(
      "claim", "Claim",
      "Claim a commit author email as yours: the sweep attributes that address's history (and future commits) to "
      "your account",
      "The author email to claim"));
  activity.subcommand(bare_command("identities", "The emails attributed to your account (the account email always counts)"));
  activity.subcommand(email_command("unclaim", "Unclaim", "Remove a claimed email", "The claimed email to remove"));
  activity.subcommand(bare_command("sweep", "Admin: run the attribution sweep now (it also runs every 10 minutes)"));
  activity.subcommand(
      bare_command("overview", "Admin: feed overview (totals, per-page counts, unattributed author emails)"));
}

// Expects a subcommand to have been chosen. A null one is an error here, not a request for the
// feed.
Result<ActivityCommand> activity_claim_from_matches(const Matches& activity) {
  const Matches* sub = activity.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = activity.subcommand_name();
  if (name == "claim") return ActivityCommand{Claim{ZW_TRY(sub->required_text("email"))}};
  if (name == "identities") return ActivityCommand{Identities{}};
  if (name == "unclaim") return ActivityCommand{Unclaim{ZW_TRY(sub->required_text("email"))}};
  if (name == "sweep") return ActivityCommand{Sweep{}};
  if (name == "overview") return ActivityCommand{Overview{}};
  // `fmt::runtime` turns off the compile-time check of the format text, so a shared text asking
  // for more than this one argument would fail only when this line runs.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::activity
