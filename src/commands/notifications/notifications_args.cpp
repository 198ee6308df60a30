/*
 * Declares the grammar of the `notifications` subcommands and turns the parsed matches into the
 * NotificationsCommand variant. The two halves meet only through strings: the builder registers
 * subcommand names and argument ids, and the reader looks values up by the same ones, so they have
 * to change together. The reader does not judge combinations such as ids together with `--all`;
 * the run step refuses those before it sends a request.
 */
#include "commands/notifications/notifications_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::notifications {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

constexpr std::string_view kIdsHelp = "Notification ids from `notifications list`";
constexpr std::string_view kAllHelp = "Apply to every notification instead of naming ids";

// Not marked as required, because `--all` can stand in for the ids; the run step checks for an
// empty list.
Arg ids_arg() { return Arg::positional("ids", kIdsHelp).named("IDS").many(); }

Command list_command() {
  Command c("list");
  c.about_text("List your notifications (newest first)");
  // The members are argument ids, not the flags a user types, hence `type_` here.
  c.group(Group{.id = "List", .members = {"unread", "since", "type_", "limit", "sort"}});
  c.arg(Arg::flag("unread", "unread", "Only unread items"));
  c.arg(Arg::option("since", "since", "Only items after this ISO timestamp").named("SINCE"));
  // The id `type_` differs from the flag `--type`; the reader asks for the id, while the query
  // sent to the wiki uses `type`.
  c.arg(Arg::option("type_", "type", "Filter by type (new_reply | issue_closed | mention | ...)").named("TYPE"));
  // Declared whole to match the reader's get_whole, which fills the unsigned `limit` of List.
  c.arg(Arg::option("limit", "limit", "Maximum rows to return").named("LIMIT").whole());
  c.arg(Arg::option("sort", "sort", "newest (default) | oldest").named("SORT"));
  return c;
}

// `read`, `unread` and `restore` share their arguments.
Command ids_command(std::string_view name, std::string_view group, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = {"ids", "all"}});
  c.arg(ids_arg());
  c.arg(Arg::flag("all", "all", kAllHelp));
  return c;
}

Command delete_command() {
  Command c("delete");
  c.about_text("Dismiss notifications: hide from the inbox (ids, --all, or --read)");
  c.group(Group{.id = "Delete", .members = {"ids", "all", "read"}});
  c.arg(ids_arg());
  c.arg(Arg::flag("all", "all", "Dismiss everything"));
  c.arg(Arg::flag("read", "read", "Dismiss only already-read items (inbox-zero without losing unread)"));
  return c;
}

constexpr std::string_view kNames[] = {"list", "read", "feed-url", "unread", "restore", "delete"};

}  // namespace

void build_notifications_command(Command& notifications) {
  notifications.subcommand(list_command());
  notifications.subcommand(ids_command("read", "Read", "Mark notifications read by id (from `list`), or --all"));
  Command feed("feed-url");
  feed.about_text("Your personal Atom feed URL (mints the feed token on first call)");
  notifications.subcommand(std::move(feed));
  notifications.subcommand(
      ids_command("unread", "Unread", "Mark notifications unread: hand an item back to the human (ids or --all)"));
  notifications.subcommand(
      ids_command("restore", "Restore", "Restore dismissed notifications to the inbox (ids or --all)"));
  notifications.subcommand(delete_command());
}

// Each branch fills its struct by position, in the order the header declares the fields. Swapping
// two fields of one type there, such as `all` and `read` of Delete, would still compile and
// exchange their meaning.
Result<NotificationsCommand> read_notifications_args(std::string_view name, const Matches& sub) {
  if (name == "list")
    return NotificationsCommand{List{sub.get_flag("unread"), sub.get_text("since"), sub.get_text("type_"),
                                     sub.get_whole("limit"), sub.get_text("sort")}};
  if (name == "read") return NotificationsCommand{Read{sub.get_texts("ids"), sub.get_flag("all")}};
  if (name == "feed-url") return NotificationsCommand{FeedUrl{}};
  if (name == "unread") return NotificationsCommand{Unread{sub.get_texts("ids"), sub.get_flag("all")}};
  if (name == "restore") return NotificationsCommand{Restore{sub.get_texts("ids"), sub.get_flag("all")}};
  if (name == "delete")
    return NotificationsCommand{Delete{sub.get_texts("ids"), sub.get_flag("all"), sub.get_flag("read")}};
  // A subcommand registered above without a branch here ends in this error. With fmt::runtime the
  // text is not checked at compile time, so a wrong placeholder shows only when this line runs.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::notifications
