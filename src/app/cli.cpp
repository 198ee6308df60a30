/*
 * Turns the words of a command line into a typed Cli record, or into an exit with a text and a
 * status. cli_from_matches calls parse_cli, which builds the command tree, has the argument parser
 * match the words against it, and passes the matches to read_command. That finds the chosen
 * command in a table and runs its reader, which fills one record. The names the readers ask for
 * must be those the tree declares. Failures travel back as Result values, and only
 * cli_from_matches writes output or ends the process.
 */
#include "app/cli.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "client/deployment.h"
#include "output/output.h"

namespace zw::cli {

using args::Arg;
using args::Command;
using args::Matches;

namespace {

constexpr args::PossibleValue kBuildPriority[] = {{"background", ""}};

// A backstop: the root command already requires a subcommand, so parsing normally stops before
// read_command needs this error.
Error missing_subcommand() { return Error(std::string(args::text::kReaderNoSubcommand)); }

// The readers of the commands whose records are read field by field.
Result<Api> read_api(const Matches& m) {
  Api a;
  a.method = ZW_TRY(m.required_text("method"));
  a.path = ZW_TRY(m.required_text("path"));
  a.body = m.get_text("body");
  return a;
}

// The claim reader gets the whole matches `m`, not `sub`, which is only tested for null. The range
// is required even when a claim subcommand was chosen.
Result<Activity> read_activity(const Matches& m) {
  Activity a;
  if (const Matches* sub = m.subcommand(); sub != nullptr && has_activity_claim_subcommand(m.subcommand_name()))
    a.command = ZW_TRY(activity::activity_claim_from_matches(m));
  a.range = ZW_TRY(m.required_text("range"));
  a.since = m.get_text("since");
  a.until = m.get_text("until");
  a.page = m.get_text("page");
  a.md = m.get_flag("md");
  a.user = m.get_text("user");
  return a;
}

// Only `read` fills `command`, from the subcommand's own matches. The limit and sort are still
// required in that case, so they need values there too.
Result<Inbox> read_inbox(const Matches& m) {
  Inbox in;
  if (const Matches* sub = m.subcommand(); sub != nullptr && m.subcommand_name() == "read")
    in.command = ZW_TRY(inbox::read_inbox_args(m.subcommand_name(), *sub));
  in.unread = m.get_flag("unread");
  in.limit = ZW_TRY(m.required_whole("limit"));
  in.sort = ZW_TRY(m.required_text("sort"));
  in.type_filter = m.get_text("type_filter");
  in.json = m.get_flag("json");
  return in;
}

Result<Watch> read_watch(const Matches& m) {
  Watch w;
  w.reference = ZW_TRY(m.required_text("reference"));
  w.all = m.get_flag("all");
  w.ignore = m.get_flag("ignore");
  w.default_ = m.get_flag("default");
  return w;
}

// Here `default` carries text, while read_watch takes a flag of the same name.
Result<Notifications> read_notifications(const Matches& m) {
  Notifications n;
  n.default_ = m.get_text("default");
  n.clear = m.get_flag("clear");
  if (const Matches* sub = m.subcommand(); sub != nullptr && is_notifications_subcommand(m.subcommand_name()))
    n.command = ZW_TRY(notifications::read_notifications_args(m.subcommand_name(), *sub));
  return n;
}

Result<CliCommand> read_command(const Matches& root) {
  const Matches* chosen = root.subcommand();
  if (chosen == nullptr) return missing_subcommand();
  const Matches& m = *chosen;
  const std::string_view name = root.subcommand_name();
  // kCommandCount is one past the last valid index and so marks a name that was not found.
  std::size_t index = kCommandCount;
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kCommands[i].name == name) index = i;
  if (index == kCommandCount)
    return Error(fmt::format(fmt::runtime(args::text::kReaderUnknownSubcommand), name));

  // The table position becomes the enum value, so kCommands and CommandId must keep the same
  // order; otherwise a command would run another one's reader.
  switch (static_cast<CommandId>(index)) {
// The `read` expression from the command list is expanded inside this function, so it can use the
// local `m`.
#define ZW_READ_CASE(id, name, Record, builder, alias, about, read, ...) \
  case CommandId::id:                                                  \
    return CliCommand{read};
    ZW_TOP_LEVEL_COMMANDS(ZW_READ_CASE)
#undef ZW_READ_CASE
  }
  return Error(fmt::format(fmt::runtime(args::text::kReaderUnknownSubcommand), name));
}

}  // namespace

// The static string is formatted on the first call and lives until the program ends, which keeps
// the returned view valid.
std::string_view version_text() {
  static const std::string text = fmt::format("zorv-wiki {}", deployment::kVersion);
  return text;
}

Command build_cli_command() {
  Command root("zorv-wiki");
  root.about_text("zorv-wiki \u2014 the Zorv Wiki CLI (pages, packages, releases, PRs, issues, discovery, admin)");
  root.arg(Arg::flag("version", "version", "Print version and exit (also -V)")
               .short_flag('v')
               .hidden_short_flag('V')
               .act(args::Action::version));
  // parse_cli reads this and the other two global options from the root matches, not from the
  // subcommand's.
  root.arg(Arg::flag("json", "json", "Emit a machine-readable JSON envelope { status, data, hints[] }").global());
  root.arg(Arg::option("build_priority", "build-priority",
                       "Queue the 3D model builds of this command's writes behind people's builds and ahead of "
                       "campaign rebuilds: sends X-Zorv-Build-Priority: background (or set "
                       "ZORV_WIKI_BUILD_PRIORITY=background). It only lowers a build's priority. Use it for bulk "
                       "writes that should not delay anyone's publish")
               .named("PRIORITY")
               .one_of(kBuildPriority)
               .global());
  root.arg(Arg::option("admin_override", "admin-override",
                       "Site admins only: change the content of a page that is not yours (or your org's, or shared "
                       "with you for writing), stating why. The reason (10 to 300 characters) is recorded in the "
                       "wiki's action log. Per run only, never from config")
               .named("REASON")
               .global());
  root.require_subcommand().help_when_bare();
  add_top_level_commands(root);
  return root;
}

std::variant<Cli, args::Exit> parse_cli(std::string_view program, std::span<const std::string> words) {
  args::Outcome outcome = args::parse(build_cli_command(), program, words, version_text());
  if (auto* exit = std::get_if<args::Exit>(&outcome)) return std::move(*exit);
  // This reference points into `outcome`, which must therefore outlive every read below.
  const Matches& root = std::get<args::Parsed>(outcome).matches;

  Cli cli;
  cli.json = root.get_flag("json");
  cli.build_priority = root.get_text("build_priority");
  cli.admin_override = root.get_text("admin_override");
  Result<CliCommand> command = read_command(root);
  // The first tree was a temporary given to the parser, so a reader's failure builds a second one
  // for its message.
  if (!command) return args::reader_failure(build_cli_command(), program, command.error().text());
  cli.command = std::move(*command);
  return cli;
}

// Returns only on success. Otherwise the exit text goes to its chosen stream first, and then the
// process ends with the exit's status.
Cli cli_from_matches(std::string_view program, std::span<const std::string> words) {
  auto parsed = parse_cli(program, words);
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const args::Exit& exit = std::get<args::Exit>(parsed);
  (exit.to_stdout ? output::stdout_sink() : output::stderr_sink()).write(exit.text);
  output::exit_process(exit.status);
}

}  // namespace zw::cli
