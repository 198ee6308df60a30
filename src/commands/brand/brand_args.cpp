/*
 * Declares the brand subcommands and reads their matches into typed records. Names and argument
 * ids are plain strings shared between the builder and the reader, so a rename has to be made in
 * both. An omitted owner, directory or message stays empty in the record, and the defaults named
 * in the help texts are not worked out here.
 */
#include "commands/brand/brand_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::brand {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

constexpr const char* kOwnerHelp = "Owner handle (default: this directory's page owner, else you)";

// For subcommands where the owner may be left out; `set` declares its own required one.
Arg owner_arg() { return Arg::positional("owner", kOwnerHelp).named("OWNER"); }

}  // namespace

void build_brand_command(Command& brand) {
  Command show("show");
  show.about_text("Show an owner's brand guide: status, who may edit it, colors, fonts, logos");
  show.arg(owner_arg());
  brand.subcommand(std::move(show));

  Command pull("pull");
  pull.about_text("Download a guide (brand.json, SKILL.md, README.md and its assets)");
  pull.arg(owner_arg());
  pull.arg(Arg::option("out", "out", "Where to write it (default: ./<owner>-brand)").short_flag('o').named("OUT"));
  brand.subcommand(std::move(pull));

  Command push("push");
  push.about_text("Push a guide directory back to <owner>/brand");
  push.arg(Arg::positional("dir", "The directory holding brand.json (default: the current directory)").named("DIR"));
  push.arg(Arg::option("message", "message", "Commit message").short_flag('m').named("MESSAGE"));
  brand.subcommand(std::move(push));

  Command set("set");
  set.about_text("Edit fields by dot path and push: colors.primary=#6a3cf0");
  // The owner must be present because a list of edits follows it: were it optional, the first edit
  // could be taken for the owner.
  set.arg(Arg::positional("owner", "Owner handle").named("OWNER").required());
  // Takes one word or more, so `set ann colors.primary=#123 name=Ann` has the owner ann and two
  // edits.
  set.arg(Arg::positional("edits", "One or more <dot.path>=<value> edits").named("EDITS").many().required());
  brand.subcommand(std::move(set));

  Command confirm("confirm");
  confirm.about_text(
      "Mark a guide confirmed: a HUMAN approves the owner's look. Never from an AI thread, the same principle as "
      "the hero gate");
  confirm.arg(owner_arg());
  brand.subcommand(std::move(confirm));
}

Result<BrandCommand> read_brand_command(const Matches& brand) {
  const Matches* sub = brand.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = brand.subcommand_name();
  if (name == "show") return BrandCommand{Show{sub->get_text("owner")}};
  if (name == "pull") return BrandCommand{Pull{sub->get_text("owner"), sub->get_text("out")}};
  if (name == "push") return BrandCommand{Push{sub->get_text("dir"), sub->get_text("message")}};
  if (name == "set") {
    Set s;
    std::optional<std::string> owner = sub->get_text("owner");
    // The record holds a plain string here, so an absent owner has to be turned into an error
    // before it is dereferenced.
    if (!owner) return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), "owner"));
    s.owner = std::move(*owner);
    // The edits are passed on unparsed; splitting at the equals sign is not done here.
    s.edits = sub->get_texts("edits");
    return BrandCommand{std::move(s)};
  }
  if (name == "confirm") return BrandCommand{Confirm{sub->get_text("owner")}};
  // Only a subcommand that was registered without a matching case above gets this far.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::brand
