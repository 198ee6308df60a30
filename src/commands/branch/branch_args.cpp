/*
 * Defines the command line of the branch subcommands and turns the parsed matches into one typed
 * record. The builder and the reader are tied together by strings: the subcommand names and
 * argument ids registered in one are those asked for in the other, so both must change together.
 * Defaults are not filled in here; an option left out stays empty in the record.
 */
#include "commands/branch/branch_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::branch {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// The page reference is added here, ahead of what the caller adds, so it is the first positional
// of each subcommand. The ids may name arguments that are added only after this returns.
Command sub(std::string_view name, std::string_view about, std::initializer_list<std::string_view> ids) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = name, .members = ids});
  c.arg(page_reference_arg());
  return c;
}

Arg name_arg(std::string_view help) { return Arg::positional("name", help).named("NAME").required(); }

}  // namespace

void build_branch_command(Command& branch) {
  branch.subcommand(
      sub("list", "List a page repo's branches (default first; ahead/behind vs the default)", {"reference"}));

  Command create = sub("create", "Create a branch off a ref (default: HEAD of the default branch)",
                       {"reference", "name", "from"});
  create.arg(name_arg("The new branch name"));
  create.arg(Arg::option("from", "from", "Ref to branch off: a branch, tag, or sha (default: the default branch's HEAD)")
                 .named("FROM"));
  branch.subcommand(std::move(create));

  Command del = sub("delete", "Delete a branch (the default branch is refused)", {"reference", "name"});
  del.arg(name_arg("The branch to delete"));
  branch.subcommand(std::move(del));

  Command rebase = sub("rebase", "Rebase a branch onto another (default: onto the default branch)",
                       {"reference", "name", "onto"});
  rebase.arg(name_arg("The branch to rebase"));
  rebase.arg(Arg::option("onto", "onto", "Ref to rebase onto (default: the default branch)").named("ONTO"));
  branch.subcommand(std::move(rebase));

  Command compare = sub("compare", "Live diff between two refs, three-dot (merge-base..head), like a PR diff",
                        {"reference", "head", "base", "stat"});
  // Required although it is an option; only the base may be left out.
  compare.arg(Arg::option("head", "head", "The head ref (branch, tag, or sha)").named("HEAD").required());
  compare.arg(Arg::option("base", "base", "The base ref (default: the default branch)").named("BASE"));
  compare.arg(Arg::flag("stat", "stat", "Print just the diff stat, not the full patch"));
  branch.subcommand(std::move(compare));
}

Result<BranchCommand> read_branch_args(const Matches& branch) {
  const Matches* m = branch.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = branch.subcommand_name();
  // A missing required text stops the reader with an error, whereas get_text below hands on an
  // empty optional.
  const auto text = [&](std::string_view id) { return m->required_text(id); };
  if (name == "list") return BranchCommand{List{ZW_TRY(text("reference"))}};
  // The values fill the record by position, and neighbouring members are strings, so a swapped
  // pair would still compile.
  if (name == "create") return BranchCommand{Create{ZW_TRY(text("reference")), ZW_TRY(text("name")), m->get_text("from")}};
  if (name == "delete") return BranchCommand{Delete{ZW_TRY(text("reference")), ZW_TRY(text("name"))}};
  if (name == "rebase") return BranchCommand{Rebase{ZW_TRY(text("reference")), ZW_TRY(text("name")), m->get_text("onto")}};
  if (name == "compare")
    return BranchCommand{
        Compare{ZW_TRY(text("reference")), ZW_TRY(text("head")), m->get_text("base"), m->get_flag("stat")}};
  // Reached when a subcommand is registered in the builder but has no case above.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::branch
