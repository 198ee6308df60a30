/*
 * Declares the grammar of `inbox read` and turns its matches into an InboxCommand; the argument
 * ids given while building are the keys used while reading, so both functions must agree on them.
 */
#include "commands/inbox/inbox_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::inbox {

using cli::args::Arg;
using cli::args::Command;

void build_inbox_command(Command& inbox) {
  Command read("read");
  read.about_text("Mark notifications read: --all, or specific --ids");
  read.group({.id = "Read", .members = {"all", "ids", "json"}});
  read.arg(Arg::flag("all", "all", "Mark the whole feed read").conflicts({"ids"}));
  read.arg(Arg::option("ids", "ids",
                       "Specific notification ids (from the listing / --json); space- and comma-separated both work")
               .named("IDS")
               .many());
  read.arg(Arg::flag("json", "json", "Accepted for symmetry with the listing (output is the JSON envelope either way)"));
  inbox.subcommand(std::move(read));
}

Result<InboxCommand> read_inbox_args(std::string_view name, const cli::args::Matches& sub) {
  // Any name but `read` ends here, so the ids below are asked only of that subcommand's matches.
  if (name != "read") return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
  return InboxCommand{Read{sub.get_flag("all"), sub.get_texts("ids"), sub.get_flag("json")}};
}

}  // namespace zw::inbox
