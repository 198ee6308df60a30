/*
 * Defines `share create`, `list`, `log` and `revoke`, and reads a finished parse into the matching
 * record. build_share_command registers arguments under string ids and read_share_args fetches
 * them by the same ids, so the two must change together. `log` and `revoke` take the same two
 * arguments and share one builder. No request is made here.
 */
#include "commands/share/share_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::share {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// The largest 32-bit unsigned value. As the upper bound of the number options it keeps the cast in
// u32() from cutting off digits: 4294967296 would otherwise wrap to 0.
constexpr std::uint64_t kMaxU32 = 4294967295ULL;

Arg id_arg() { return Arg::positional("id", "The link's id, from `share list`").named("ID").required(); }

// The group's members repeat the ids of the two arguments added below it. The reference is added
// before the id, which sets the order in which they are typed.
Command with_id(std::string_view name, std::string_view group, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = {"reference", "id"}});
  c.arg(page_reference_arg());
  c.arg(id_arg());
  return c;
}

// Tests presence, not value: `--browsers 0` gives 0, while leaving the option out gives nothing.
// Each option read through this needs the kMaxU32 bound in its definition.
std::optional<std::uint32_t> u32(const Matches& m, std::string_view id) {
  if (auto v = m.get_whole(id)) return static_cast<std::uint32_t>(*v);
  return std::nullopt;
}

}  // namespace

void build_share_command(Command& share) {
  Command create("create");
  create.about_text("Create a link that lets anyone with it read a private page (no Zorv account needed)");
  // Lists the id of each argument added to `create` below, flags and options alike.
  create.group(Group{.id = "Create", .members = {"reference", "note", "expires", "browsers", "overview", "path"}});
  create.arg(page_reference_arg());
  create.arg(Arg::option("note", "note", "Who the link is for, shown in `share list` (default \"Anyone with the link\")")
                 .named("NOTE"));
  // The bound here only protects the narrowing to 32 bits. The 1 to 365 days named in the help are
  // not checked by this grammar, so 400 reaches the record unchanged.
  create.arg(Arg::option("expires", "expires", "Days until the link stops working, 1 to 365 (default 30)")
                 .named("DAYS")
                 .whole(0, kMaxU32));
  create.arg(Arg::option("browsers", "browsers",
                         "Allow at most N browsers to open it (for a link meant for one person); default: any number. "
                         "Each browser that opens the link uses one. Your own signed-in browser, link previews in chat "
                         "apps, and command-line fetches do not; to check what they will see, read `share list` / "
                         "`share log` or open the page signed in as yourself")
                 .named("N")
                 .whole(0, kMaxU32));
  // An overview link and a folder link are two different scopes, so giving both is a parse error;
  // declaring the conflict on this side is enough to name the pair.
  create.arg(Arg::flag("overview", "overview",
                       "Share the overview only (README, images, videos, hero, embedded viewers; no tabs, files or "
                       "releases)")
                 .conflicts({"path"}));
  create.arg(Arg::option("path", "path",
                         "Share one folder only: the link opens on it and shows its files and nothing else on the "
                         "page. A folder link stays a folder link")
                 .named("FOLDER"));
  share.subcommand(std::move(create));

  Command list("list");
  list.about_text("List a page's share links: who each is for, status, views; live links show their URL again");
  list.group(Group{.id = "List", .members = {"reference"}});
  list.arg(page_reference_arg());
  share.subcommand(std::move(list));

  share.subcommand(
      with_id("log", "Log", "Who opened a share link: the browsers it was opened in and every view (time, browser, IP)"));
  share.subcommand(with_id("revoke", "Revoke", "Revoke a share link; it stops working at once"));
}

Result<ShareCommand> read_share_args(const Matches& share) {
  const Matches* sub = share.subcommand();
  // Must come before the name is used, as there is nothing to read without a chosen subcommand.
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = share.subcommand_name();
  if (name == "create") {
    Create c;
    c.reference = ZW_TRY(sub->required_text("reference"));
    c.note = sub->get_text("note");
    c.expires = u32(*sub, "expires");
    c.browsers = u32(*sub, "browsers");
    c.overview = sub->get_flag("overview");
    c.path = sub->get_text("path");
    return ShareCommand{std::move(c)};
  }
  if (name == "list") return ShareCommand{List{ZW_TRY(sub->required_text("reference"))}};
  // Both records are built from the reference first and the id second. Both are strings, so
  // swapping them would still compile.
  if (name == "log" || name == "revoke") {
    std::string reference = ZW_TRY(sub->required_text("reference"));
    std::string id = ZW_TRY(sub->required_text("id"));
    if (name == "log") return ShareCommand{Log{std::move(reference), std::move(id)}};
    return ShareCommand{Revoke{std::move(reference), std::move(id)}};
  }
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::share
