/*
 * Declares the `discover` subcommands with their arguments, and later turns a parse result into
 * one DiscoverCommand record. define_search_commands hangs each subcommand on the parent it is
 * given; read_discover_command picks a branch by subcommand name and fetches values by argument
 * id. Only these strings tie the two together, so a name or id changed in one must change in the
 * other. Requirements, conflicts and defaults live in the definition, and the reader packs the
 * values without testing conflicts again.
 */
#include "commands/discover/discover_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::discover {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;
using cli::args::StrictReader;

namespace {

constexpr std::string_view kTypeHelp = "Filter by page type: app | skill | hardware (legacy alias component) | bootstrap";

Command sub(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// `id` is what the reader asks for and `long_name` is what the user types; they can differ, as in
// type_filter and --type.
Arg text(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

// The value name is fixed to LIMIT, so `list` builds its whole-number --offset by hand.
Arg number(std::string_view id, std::string_view long_name, std::string_view help) {
  return Arg::option(id, long_name, help).named("LIMIT").whole();
}

Error missing(std::string_view id) { return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), id)); }

Error unknown(std::string_view name) {
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// For options declared with defaults_to, where a value is there even if the user typed none. Its
// absence means that the definition and the reader disagree, so it is an error. Limits without a
// default are read with r.whole instead and may be empty.
Result<std::uint64_t> defaulted(const StrictReader& r, std::string_view id) {
  if (auto v = r.whole(id)) return *v;
  return missing(id);
}

// For arguments the definition marks as required. The prompt of `suggest` is not among them, as
// --hook lifts the requirement.
Result<std::string> required(const StrictReader& r, std::string_view id) {
  if (auto v = r.text(id)) return *v;
  return missing(id);
}

}  // namespace

// Declares every `discover` subcommand, not just `search`. Each is built as a local and moved into
// the parent once its arguments are complete, so later additions belong before that move.
void define_search_commands(Command& discover) {
  Command search = sub("search", "Full-text search the registry (titles, READMEs, docs)");
  // The query may come as the positional or through --query, but not both. Neither is required
  // here, so a Search record can arrive with both empty.
  search.arg(Arg::positional("query", "Search query text").named("QUERY").conflicts({"query_flag"}));
  // The id is query_flag because the positional already holds the id query. The record keeps the
  // two apart.
  search.arg(text("query_flag", "query", "QUERY", "Search query text (the same as the positional argument)")
                 .short_flag('q'));
  search.arg(text("type_filter", "type", "TYPE_FILTER", kTypeHelp));
  search.arg(text("sort", "sort", "SORT", "Order: relevance (default) | installs (30-day, desc) | recent (last updated, desc)"));
  search.arg(text("kind", "kind", "KIND",
                  "Hardware kind filter: component | molecule | board | project | equipment | group (component also "
                  "matches parts published before kinds existed)"));
  search.arg(text("author", "author", "AUTHOR",
                  "Pages a person made, under any owner: a handle, or `me` for you (same as `author:<handle>` in the "
                  "query)"));
  // No default is declared, so the record can tell "no limit given" from a number, unlike `list`,
  // where a bare call gives 20.
  search.arg(number("limit", "limit",
                    "Maximum rows to return; past 50 the CLI pages through next_offset, one request at a time"));
  discover.subcommand(std::move(search));

  Command list = sub("list", "List a section without a search query (wraps GET /api/v1/pages)");
  list.arg(text("type_filter", "type", "TYPE_FILTER", "component | app | skill | bootstrap (omit to list across all types)"));
  list.arg(text("kind", "kind", "KIND",
                "Hardware kind: component | molecule | board | project | equipment | group, or unsorted (none "
                "declared); implies --type hardware"));
  list.arg(text("author", "author", "AUTHOR",
                "Pages a person made, under any owner: a handle, or `me` for you. \"My molecules\": --author me --kind "
                "molecule"));
  list.arg(text("owner", "owner", "OWNER", "Pages owned by this user or org handle"));
  list.arg(text("org", "org", "ORG", "Pages owned by this org (handle)"));
  list.arg(text("sort", "sort", "SORT", "Order: recent (default, last updated) | alpha (by title) | popular"));
  list.arg(number("limit", "limit",
                  "Default 20; values above the server's 200-per-request cap are honored by following next_cursor "
                  "under the hood")
               .defaults_to("20"));
  // A cursor and an offset both say where to start, so giving both is refused. The conflict is
  // declared on this argument alone.
  list.arg(text("cursor", "cursor", "CURSOR",
                "Continue a walk: pass the previous response's next_cursor (same --type and --sort); the CLI makes "
                "exactly one request")
               .conflicts({"offset"}));
  // Read as an optional number without a default, so "not given" stays distinct from an explicit
  // 0.
  list.arg(Arg::option("offset", "offset",
                       "Start row, for --sort popular (it has no cursor); one request. Other orders refuse offsets past "
                       "999: use --limit (walks next_cursor) or --cursor")
               .named("OFFSET")
               .whole());
  discover.subcommand(std::move(list));

  Command popular = sub("popular", "Most popular pages");
  popular.arg(number("limit", "limit", "Maximum rows to return"));
  discover.subcommand(std::move(popular));

  Command stale = sub("stale", "Stale pages (admin)");
  stale.arg(number("limit", "limit", "Maximum rows to return"));
  discover.subcommand(std::move(stale));

  Command find = sub("find", "Find the wiki pages for what the user wants, best first");
  // One positional value, so a prompt of several words has to be quoted in the shell to arrive
  // whole.
  find.arg(Arg::positional("prompt",
                           "What the user wants, in their own words (e.g. \"where can I buy an STM32 and compare "
                           "prices\"); sent as written, the server ranks the whole prompt")
               .named("PROMPT")
               .required());
  find.arg(text("type_filter", "type", "TYPE_FILTER", kTypeHelp));
  // `discover find` without --limit yields 5, which lets the reader treat a missing number as an
  // error.
  find.arg(number("limit", "limit", "Maximum rows to return").defaults_to("5"));
  find.arg(Arg::flag("include_deprecated", "include-deprecated",
                     "Also return pages whose latest release is deprecated (listed after every live result, each with "
                     "its pointer)"));
  discover.subcommand(std::move(find));

  Command preview = sub("preview", "What would surface for a prompt, and why (score and matched triggers per page)");
  preview.arg(
      Arg::positional("prompt", "What the user wants, in their own words; sent as written").named("PROMPT").required());
  // The same default as in `find`, but declared separately; changing one leaves the other as it
  // is.
  preview.arg(number("limit", "limit", "Rows to show (the --json envelope keeps every row the server sent)")
                  .defaults_to("5"));
  preview.arg(Arg::flag("include_deprecated", "include-deprecated",
                        "Also return pages whose latest release is deprecated (listed after every live result)"));
  discover.subcommand(std::move(preview));

  Command suggest = sub("suggest",
                        "The one wiki page to suggest for a prompt, only when the match is confident (matched locally; "
                        "the prompt never leaves the machine)");
  // Either a prompt or --hook has to be given. With --hook alone the record has no prompt, because
  // the text comes from standard input. Giving both is not refused here.
  suggest.arg(
      Arg::positional("prompt", "What the user wants, in their own words").named("PROMPT").required_unless({"hook"}));
  suggest.arg(Arg::flag("hook", "hook",
                        "Run as Claude Code's UserPromptSubmit hook: read the hook JSON on stdin, print one context "
                        "line or nothing"));
  discover.subcommand(std::move(suggest));

  Command index = sub("index", "The local discovery index the suggestions use (~/.zorv/discover-index.json)");
  Command refresh = sub("refresh", "Fetch the index now, as you (includes your private and org pages)");
  refresh.arg(Arg::flag("quiet", "quiet", "Print nothing (the hook's background refresh)"));
  index.subcommand(std::move(refresh));
  // The subcommand is required although `refresh` is the only one, so a bare `index` shows help
  // and does not start a fetch.
  index.require_subcommand().help_when_bare();
  discover.subcommand(std::move(index));

  Command hook = sub("hook", "The automatic-discovery hook: on | off | status");
  Command on = sub("on", "Register the hook in ~/.claude/settings.json");
  // Parsing does nothing with this flag but carry it in the On record; the condition is for the
  // code that runs the command.
  on.arg(Arg::flag("default", "default", "Only if you have not turned it off before (what the installer runs)"));
  hook.subcommand(std::move(on));
  hook.subcommand(sub("off", "Remove the hook and keep it off across updates"));
  hook.subcommand(sub("status", "Whether the hook is on, and the state of the local index"));
  hook.require_subcommand().help_when_bare();
  discover.subcommand(std::move(hook));

  Command gaps =
      sub("gaps", "An org's app and skill pages with fewer than 3 discovery triggers (org members and admins)");
  gaps.arg(Arg::positional("org", "Org handle, e.g. zorv").named("ORG").required());
  gaps.arg(Arg::flag("all", "all", "Also list pages whose latest release is deprecated"));
  discover.subcommand(std::move(gaps));

  Command triggers = sub("triggers", "Show or manage a page's discovery triggers (--add / --remove)");
  triggers.arg(Arg::positional("reference",
                               "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id "
                               "(rename-proof; shown as \"Permanent link\" on the page)")
                   .named("REFERENCE")
                   .required());
  // No conflict with --remove is declared, so one call may fill both lists. With neither option
  // the record holds just the reference.
  triggers.arg(text("add", "add", "ADD", "Trigger phrases to add (repeatable)").many().repeatable());
  triggers.arg(text("remove", "remove", "REMOVE", "Remove/undo instead of add").many().repeatable());
  discover.subcommand(std::move(triggers));
}

// Gives exactly one record or an error. ZW_TRY inside the braces returns from this function at
// once, so a missing value cannot leave a half-filled record.
Result<DiscoverCommand> read_discover_command(const Matches& discover) {
  const Matches* m = discover.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = discover.subcommand_name();
  // Reads the arguments of the chosen subcommand, not those of `discover`. `index` and `hook` go
  // one level deeper and need a reader of their own.
  const StrictReader r(*m);
  // The fields are filled by position, and the first six come from the same r.text call, so two
  // swapped ids would still build. Keep this order in step with the struct; the same goes for
  // `list`.
  if (name == "search")
    return DiscoverCommand{Search{r.text("query"), r.text("query_flag"), r.text("type_filter"), r.text("sort"),
                                  r.text("kind"), r.text("author"), r.whole("limit")}};
  if (name == "list")
    return DiscoverCommand{List{r.text("type_filter"), r.text("kind"), r.text("author"), r.text("owner"), r.text("org"),
                                r.text("sort"), ZW_TRY(defaulted(r, "limit")), r.text("cursor"), r.whole("offset")}};
  // The limit stays optional here and in `stale`: neither definition gives a default, so reading
  // it through `defaulted` would turn a bare call into an error.
  if (name == "popular") return DiscoverCommand{Popular{r.whole("limit")}};
  if (name == "stale") return DiscoverCommand{Stale{r.whole("limit")}};
  if (name == "find")
    return DiscoverCommand{Find{ZW_TRY(required(r, "prompt")), r.text("type_filter"), ZW_TRY(defaulted(r, "limit")),
                                r.flag("include_deprecated")}};
  if (name == "preview")
    return DiscoverCommand{
        Preview{ZW_TRY(required(r, "prompt")), ZW_TRY(defaulted(r, "limit")), r.flag("include_deprecated")}};
  // Read with r.text and not `required`, since a missing prompt is valid together with --hook.
  if (name == "suggest") return DiscoverCommand{Suggest{r.text("prompt"), r.flag("hook")}};
  // Both names have a second level, so the unwrapping is shared and the outer name is tested again
  // below. For `hook on --default`, m stands at `hook`, inner at `on`, and ir reads the flag,
  // which gives Hook{On{true}}.
  if (name == "index" || name == "hook") {
    const Matches* inner = m->subcommand();
    if (inner == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
    const std::string_view inner_name = m->subcommand_name();
    const StrictReader ir(*inner);
    if (name == "index") {
      if (inner_name == "refresh") return DiscoverCommand{Index{Refresh{ir.flag("quiet")}}};
      // The error names the inner word, because the outer one was recognised. This return also
      // keeps `index` out of the `hook` names that follow.
      return unknown(inner_name);
    }
    if (inner_name == "on") return DiscoverCommand{Hook{On{ir.flag("default")}}};
    if (inner_name == "off") return DiscoverCommand{Hook{Off{}}};
    if (inner_name == "status") return DiscoverCommand{Hook{Status{}}};
    return unknown(inner_name);
  }
  if (name == "gaps") return DiscoverCommand{Gaps{ZW_TRY(required(r, "org")), r.flag("all")}};
  if (name == "triggers")
    return DiscoverCommand{Triggers{ZW_TRY(required(r, "reference")), r.texts("add"), r.texts("remove")}};
  // Reached when a subcommand is defined but has no branch above, so a new one needs both a
  // definition and a branch.
  return unknown(name);
}

}  // namespace zw::discover
