/*
 * Defines the grammar of the `model` subcommands and turns parsed matches into typed records.
 * Builder and reader are tied together by plain strings: each subcommand name and argument id
 * declared in build_model_command is looked up again in read_model_command, so a rename must be
 * made in both. Defaults and bounds set in the grammar are what let the reader demand values and
 * narrow numbers without checks of its own.
 */
#include "commands/model/model_args.h"

#include <fmt/core.h>

#include <limits>

#include "args/messages.h"
#include "args/value_enums.h"
#include "commands/common/page_reference_arg.h"

namespace zw::model {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// The largest 32-bit value, 4294967295, used as the upper bound of both `limit` options. It makes
// the cast in limit_of lossless; a higher bound would let 4294967296 through, which the cast turns
// into 0.
constexpr std::uint64_t kLimitMax = std::numeric_limits<std::uint32_t>::max();

// Starts a subcommand with what they all share: help text, an argument group and the page
// reference. `members` names argument ids that the caller adds afterwards, so the list has to be
// kept in step with those arguments. The reference is added first, which puts it ahead of the
// positional build id of `report`.
Command subcommand(std::string_view name, std::string_view about, std::string_view group,
                   std::vector<std::string_view> members) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = group, .members = std::move(members)});
  c.arg(page_reference_arg());
  return c;
}

// An absent limit stays absent rather than becoming 0, which leaves the choice to the server's
// default.
std::optional<std::uint32_t> limit_of(const Matches& m) {
  const std::optional<std::uint64_t> v = m.get_whole("limit");
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);  // the grammar bounds it to 32 bits
}

}  // namespace

// Each subcommand is finished before it is moved into `model`; arguments added to the local
// variable after that move would not reach the grammar.
void build_model_command(Command& model) {
  Command status = subcommand("status",
                              "The models the page serves, its newest build, whether the served model came from that "
                              "build, and the registry's policy for the page",
                              "Status", {"reference"});
  model.subcommand(std::move(status));

  Command builds = subcommand("builds", "The page's builds, newest first", "Builds", {"reference", "limit", "before"});
  // The bound here only keeps the number within 32 bits. The range in the help text is not
  // enforced by the grammar, so 0 or 500 also reaches the record.
  builds.arg(Arg::option("limit", "limit", "Rows to return, 1 to 100 (server default 20)")
                 .named("LIMIT")
                 .whole(0, kLimitMax));
  // Ids are read as 64-bit numbers, so unlike `limit` this option needs no upper bound to fit its
  // record field.
  builds.arg(Arg::option("before", "before", "Only builds with an id below this one (the `next` of the previous page)")
                 .named("BEFORE")
                 .whole());
  model.subcommand(std::move(builds));

  Command report = subcommand("report",
                              "One build in full: status, error, sources, outputs, warnings, failed checks, stage "
                              "times and the pin census",
                              "Report", {"reference", "id"});
  // Optional: when it is left out the record's id stays empty, which stands for the newest build.
  report.arg(Arg::positional("id", "Build id (default: the page's newest build)").named("ID").whole());
  model.subcommand(std::move(report));

  Command wait = subcommand("wait",
                            "Block until the page has no open build (campaign builds are left out unless --build "
                            "names one), then report the newest. Exit 0 passed, 1 failed or cancelled, 3 timed out, "
                            "4 nothing to wait for",
                            "Wait", {"reference", "build", "after", "timeout", "appear"});
  // Naming a build and waiting for one above an id exclude each other, so a Wait record from this
  // grammar has at most one of `build` and `after` set.
  wait.arg(Arg::option("build", "build",
                       "Wait for this build id (any trigger, campaign builds included); a build superseded by a newer "
                       "one is followed to it")
               .named("BUILD")
               .whole()
               .conflicts({"after"}));
  wait.arg(Arg::option("after", "after",
                       "Wait for a build with an id above this one, appearing within --appear seconds (campaign "
                       "builds are left out)")
               .named("AFTER")
               .whole());
  // The reader fetches this with required_whole although the user may leave it out; the default is
  // what makes that work. The same holds for `appear`.
  wait.arg(Arg::option("timeout", "timeout", "Seconds to wait for the build to end before giving up (exit 3)")
               .named("TIMEOUT")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::model_wait_timeout)));
  wait.arg(Arg::option("appear", "appear",
                       "With --after or --build: seconds to wait for a build to appear before saying none was queued "
                       "(exit 4); never more than --timeout")
               .named("APPEAR")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::model_wait_appear)));
  model.subcommand(std::move(wait));

  Command rebuild = subcommand("rebuild",
                               "Queue a build now, whether or not the sources changed (page managers; 10 a minute)",
                               "Rebuild", {"reference", "wait", "timeout"});
  rebuild.arg(Arg::flag("wait", "wait", "Wait for the queued build to end, with the exit codes of `model wait`"));
  // The reader asks for this value on every rebuild, with or without --wait, so the default has to
  // stay even though the option is meant for use with --wait.
  rebuild.arg(Arg::option("timeout", "timeout", "With --wait: seconds to wait before giving up (exit 3)")
                  .named("TIMEOUT")
                  .whole()
                  .defaults_to(cli::numeric_default_text(cli::NumericDefault::model_rebuild_timeout))
                  .needs({"wait"}));
  model.subcommand(std::move(rebuild));

  Command plan = subcommand("plan",
                            "Which recipe applies to the page's files and what it reads, without queueing a build "
                            "(servers that report a policy block)",
                            "Plan", {"reference"});
  model.subcommand(std::move(plan));

  Command history = subcommand("history",
                               "Which build moved which slot, and when: answers \"why did my model change\"", "History",
                               {"reference", "slot", "limit", "before"});
  // Any text is accepted; the names in the help are examples, not a checked list.
  history.arg(
      Arg::option("slot", "slot", "Only this slot (model, web, footprint, symbol, report, ...)").named("SLOT"));
  history.arg(Arg::option("limit", "limit", "Rows to return, 1 to 500 (server default 50)")
                  .named("LIMIT")
                  .whole(0, kLimitMax));
  history.arg(Arg::option("before", "before", "Only rows with an id below this one (the `next` of the previous page)")
                  .named("BEFORE")
                  .whole());
  model.subcommand(std::move(history));

  // Without --name the record's name stays empty and the import request carries none, so the
  // default described in the help is not worked out by this program. The owner has no default and
  // must be given.
  Command import = subcommand("import",
                              "Bring the page's model into a Kestane molecule library: Kestane reads the model the "
                              "page serves and its sources (board, schematic, footprint and symbol JSON) with your "
                              "credential, so private pages import for those who can read them",
                              "Import", {"reference", "owner", "name"});
  import.arg(Arg::option("owner", "owner", "Kestane owner to import under: your username or an org you belong to")
                 .named("OWNER")
                 .required());
  import.arg(Arg::option("name", "name",
                         "Molecule name in Kestane (default: the page slug, less a trailing all-digit part)")
                 .named("NAME"));
  model.subcommand(std::move(import));
}

// Picks the record by the subcommand's name. The first value that cannot be read ends the function
// with its error, so a half-filled record is never returned.
Result<ModelCommand> read_model_command(const Matches& model) {
  const Matches* sub = model.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const Matches& m = *sub;
  const std::string_view name = model.subcommand_name();
  // Shared by all branches, since each subcommand got its page reference from the same helper.
  auto ref = [&] { return m.required_text("reference"); };
  if (name == "status") return ModelCommand{Status{ZW_TRY(ref())}};
  // The braces fill the fields in declaration order. `limit` and `before` are both optional
  // numbers that convert into each other, so swapping them would still compile.
  if (name == "builds") return ModelCommand{Builds{ZW_TRY(ref()), limit_of(m), m.get_whole("before")}};
  if (name == "report") return ModelCommand{Report{ZW_TRY(ref()), m.get_whole("id")}};
  if (name == "wait") {
    Wait w;
    w.reference = ZW_TRY(ref());
    w.build = m.get_whole("build");
    w.after = m.get_whole("after");
    // Both durations are kept as typed: an `appear` of 90 with a `timeout` of 60 is stored as 90
    // and not lowered here.
    w.timeout = ZW_TRY(m.required_whole("timeout"));
    w.appear = ZW_TRY(m.required_whole("appear"));
    return ModelCommand{std::move(w)};
  }
  if (name == "rebuild") {
    Rebuild r;
    r.reference = ZW_TRY(ref());
    r.wait = m.get_flag("wait");
    r.timeout = ZW_TRY(m.required_whole("timeout"));
    return ModelCommand{std::move(r)};
  }
  if (name == "plan") return ModelCommand{Plan{ZW_TRY(ref())}};
  // A slot that was not given stays empty, so rows of all slots are asked for.
  if (name == "history")
    return ModelCommand{History{ZW_TRY(ref()), m.get_text("slot"), limit_of(m), m.get_whole("before")}};
  if (name == "import") return ModelCommand{Import{ZW_TRY(ref()), ZW_TRY(m.required_text("owner")), m.get_text("name")}};
  // Reached when the grammar has a subcommand with no branch above. fmt::runtime skips the
  // compile-time check of the format text, so that text may use only the one argument given here;
  // a second placeholder would throw.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::model
