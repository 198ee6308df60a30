/*
 * Declares the words `secret` accepts and turns parsed matches into a SecretCommand. The two
 * halves meet only through strings: the subcommand names and argument ids used while building must
 * be the same ones the reader asks for.
 */
#include "commands/secret/secret_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::secret {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// Shared by `set` and `rm`, so both take the name under the same id and help text.
Arg name_arg() {
  return Arg::positional("name", "Secret name (per page; letters, digits, underscores)").named("NAME").required();
}

}  // namespace

void build_secret_command(Command& secret) {
  Command set("set");
  set.about_text("Set or update a page secret (value from the arg, or stdin if omitted)");
  // Group members repeat the ids of the arguments added below, so a renamed argument must change
  // in both places.
  set.group(Group{.id = "Set", .members = {"reference", "name", "value"}});
  set.arg(page_reference_arg());
  set.arg(name_arg());
  set.arg(Arg::positional("value", "The secret value; omit to read from stdin (keeps it out of shell history)")
              .named("VALUE"));
  secret.subcommand(std::move(set));

  Command list("list");
  list.about_text("List a page's secret names + metadata (never values)");
  list.group(Group{.id = "List", .members = {"reference"}});
  list.arg(page_reference_arg());
  secret.subcommand(std::move(list));

  Command rm("rm");
  rm.about_text("Remove a page secret");
  rm.group(Group{.id = "Rm", .members = {"reference", "name"}});
  rm.arg(page_reference_arg());
  rm.arg(name_arg());
  secret.subcommand(std::move(rm));
}

Result<SecretCommand> read_secret_args(const Matches& secret) {
  const Matches* sub = secret.subcommand();
  // No subcommand was chosen, so there is no variant to build.
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = secret.subcommand_name();
  if (name == "set") {
    Set s;
    s.reference = ZW_TRY(sub->required_text("reference"));
    s.name = ZW_TRY(sub->required_text("name"));
    // Stays optional: an absent value is what later makes the handler read standard input.
    s.value = sub->get_text("value");
    return SecretCommand{std::move(s)};
  }
  if (name == "list") return SecretCommand{List{ZW_TRY(sub->required_text("reference"))}};
  if (name == "rm") {
    Rm r;
    r.reference = ZW_TRY(sub->required_text("reference"));
    r.name = ZW_TRY(sub->required_text("name"));
    return SecretCommand{std::move(r)};
  }
  // Reached when a subcommand is added to the builder without a branch here.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::secret
