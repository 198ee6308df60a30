/*
 * Declares the subcommands of the family command line and turns the parsed matches into a typed
 * FamilyCommand. Building and reading are tied together only by strings: the subcommand names and
 * the ids "reference" and "child" must stay the same in both halves.
 */
#include "commands/family/family_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::family {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// The group lists its members by id, so these must match the ids of the two arguments added below
// it.
Command with_child(std::string_view name, std::string_view group, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = {"reference", "child"}});
  c.arg(page_reference_arg());
  c.arg(Arg::positional("child", "The child page: <owner>/<slug>").named("CHILD").required());
  return c;
}

// T needs assignable `reference` and `child` fields. Its type alone records which subcommand was
// given, as the fields are the same for each.
template <class T>
Result<FamilyCommand> read_with_child(const Matches& sub) {
  T t;
  t.reference = ZW_TRY(sub.required_text("reference"));
  t.child = ZW_TRY(sub.required_text("child"));
  return FamilyCommand{std::move(t)};
}

}  // namespace

void build_family_command(Command& family) {
  Command show("show");
  show.about_text("Show a family: its anchor and member children");
  show.group(Group{.id = "Show", .members = {"reference"}});
  show.arg(page_reference_arg());
  family.subcommand(std::move(show));
  family.subcommand(with_child("add-child", "AddChild", "Add a child page to this family (manage rights on both)"));
  family.subcommand(with_child("remove-child", "RemoveChild", "Remove a child page from this family"));
  family.subcommand(with_child("anchor", "Anchor", "Set the family anchor (the child must already be a member)"));
}

Result<FamilyCommand> read_family_args(const Matches& family) {
  const Matches* sub = family.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = family.subcommand_name();
  if (name == "show") return FamilyCommand{Show{ZW_TRY(sub->required_text("reference"))}};
  if (name == "add-child") return read_with_child<AddChild>(*sub);
  if (name == "remove-child") return read_with_child<RemoveChild>(*sub);
  if (name == "anchor") return read_with_child<Anchor>(*sub);
  // Reached when a subcommand is added to the builder but not to the chain above.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::family
