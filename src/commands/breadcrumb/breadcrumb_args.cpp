/*
 * Defines the grammar of the `breadcrumb` command and turns its parsed matches into one
 * BreadcrumbCommand value. build_breadcrumb_command registers the subcommands; after parsing,
 * read_breadcrumb_args picks the struct to fill by the chosen subcommand's name. The two halves
 * are tied only by plain strings: subcommand names and argument ids must be spelled the same in
 * both, and the compiler does not check this.
 */
#include "commands/breadcrumb/breadcrumb_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::breadcrumb {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

Arg id_arg() { return Arg::positional("id", "Breadcrumb id, from `breadcrumb list <reference>`").named("ID").required(); }
Arg remove_arg() { return Arg::flag("remove", "remove", "Remove/undo instead of add"); }

// Builds a subcommand that takes an id, plus `--remove` when `removable` is set. The group names
// its members by argument id, so "remove" is listed only when that argument is added too.
Command id_command(std::string_view name, std::string_view group, std::string_view about, bool removable) {
  Command c(name);
  c.about_text(about);
  if (removable)
    c.group(Group{.id = group, .members = {"id", "remove"}});
  else
    c.group(Group{.id = group, .members = {"id"}});
  c.arg(id_arg());
  if (removable) c.arg(remove_arg());
  return c;
}

}  // namespace

void build_breadcrumb_command(Command& breadcrumb) {
  Command list("list");
  list.about_text("List approved breadcrumbs on a page");
  list.group(Group{.id = "List", .members = {"reference"}});
  list.arg(page_reference_arg());
  breadcrumb.subcommand(std::move(list));

  Command post("post");
  post.about_text("Drop a breadcrumb on a page (pending until approved)");
  post.group(Group{.id = "Post", .members = {"reference", "label", "target_url", "category"}});
  post.arg(page_reference_arg());
  post.arg(Arg::option("label", "label", "Short human-readable link label shown on the breadcrumb")
               .named("LABEL")
               .required());
  // The first text is the id used by the group and the reader, the second the spelling on the
  // command line. No default is filled in here: an omitted option stays empty in Post.
  post.arg(Arg::option("target_url", "target-url", "External URL the breadcrumb points at (default: the page itself)")
               .named("TARGET_URL"));
  // The accepted words come from the same enum the reader converts back to, so both follow a
  // change to it.
  post.arg(Arg::option("category", "category", "How this page relates to the target")
               .named("CATEGORY")
               .one_of(cli::possible_values<cli::BreadcrumbCategory>()));
  breadcrumb.subcommand(std::move(post));

  breadcrumb.subcommand(id_command("approve", "Approve", "Approve a pending breadcrumb (owner/admin)", false));
  breadcrumb.subcommand(id_command("reject", "Reject", "Reject a pending breadcrumb (owner/admin)", false));
  breadcrumb.subcommand(
      id_command("follow", "Follow", "Follow a breadcrumb to boost its rank (--remove to unfollow)", true));
  breadcrumb.subcommand(id_command("pin", "Pin", "Pin a breadcrumb to the top (owner; --remove to unpin)", true));
}

Result<BreadcrumbCommand> read_breadcrumb_args(const Matches& breadcrumb) {
  const Matches* sub = breadcrumb.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = breadcrumb.subcommand_name();
  if (name == "list") return BreadcrumbCommand{List{ZW_TRY(sub->required_text("reference"))}};
  if (name == "post") {
    Post p;
    p.reference = ZW_TRY(sub->required_text("reference"));
    p.label = ZW_TRY(sub->required_text("label"));
    p.target_url = sub->get_text("target_url");
    p.category = cli::get_enum<cli::BreadcrumbCategory>(*sub, "category");
    return BreadcrumbCommand{std::move(p)};
  }
  if (name == "approve") return BreadcrumbCommand{Approve{ZW_TRY(sub->required_text("id"))}};
  if (name == "reject") return BreadcrumbCommand{Reject{ZW_TRY(sub->required_text("id"))}};
  if (name == "follow") return BreadcrumbCommand{Follow{ZW_TRY(sub->required_text("id")), sub->get_flag("remove")}};
  if (name == "pin") return BreadcrumbCommand{Pin{ZW_TRY(sub->required_text("id")), sub->get_flag("remove")}};
  // Reached when a subcommand is in the grammar but has no branch above. fmt::runtime puts off
  // checking the format text until the call, so a placeholder that does not fit `name` would fail
  // only then.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::breadcrumb
