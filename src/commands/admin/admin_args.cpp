/*
 * Builds the argument grammar of the `admin` command and turns the parsed matches back into one
 * typed AdminCommand value. define_admin_commands registers the subcommands with their arguments
 * and help groups; read_admin_command later picks a branch by subcommand name and reads arguments
 * by the id they were declared with. The two halves are tied together by those strings, so a name
 * or id changed on one side has to change on the other, and in the group's member list as well.
 * Where the reader demands a value that the user may leave out, such as the client name or the
 * window, the grammar supplies it through a default.
 */
#include "commands/admin/admin_args.h"

#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "args/value_enums.h"
#include "commands/common/page_reference_arg.h"

namespace zw::admin {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

Command sub(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// A subcommand whose only argument is the page reference.
Command on_page(std::string_view name, std::string_view about, std::string_view group) {
  // The group lists "reference" by hand, so that text has to match the id under which
  // page_reference_arg() declares itself; the reader asks for the same id.
  Command c = sub(name, about);
  c.arg(page_reference_arg());
  c.group(Group{.id = group, .members = {"reference"}});
  return c;
}

// The two maintenance backfills share their arguments.
Command backfill(std::string_view name, std::string_view about, std::string_view group) {
  Command c = sub(name, about);
  c.arg(Arg::flag("execute", "execute", "Apply the changes; without it this is a dry run that only reports"));
  // No default is declared here, unlike the action log's limit. When it is left out the reader
  // stores an empty optional, and the request carries no limit at all.
  c.arg(Arg::option("limit", "limit", "Maximum rows to return").named("LIMIT").whole());
  c.group(Group{.id = group, .members = {"execute", "limit"}});
  return c;
}

// The message is a shared constant and not a literal at the call, hence fmt::runtime: its
// placeholders are not checked at compile time and must keep fitting one text argument.
Error missing(std::string_view id) { return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), id)); }

}  // namespace

void define_admin_commands(Command& admin) {
  admin.subcommand(sub("page-stats", "Registry-wide page counts: total/public/private + per-type (admin)"));

  Command score = sub("score", "Adjust a page's manual score");
  score.arg(page_reference_arg());
  // A delta may be negative, so the option accepts values that start with a hyphen; that lets the
  // `-50` in `--adjust -50` be taken as the value and not as another option.
  score.arg(Arg::option("adjust", "adjust", "Score delta; negative values suppress (e.g. --adjust -50)")
                .named("ADJUST")
                .real()
                .hyphen_values()
                .required());
  score.arg(Arg::option("reason", "reason", "Why: recorded in the admin action log").named("REASON"));
  score.group(Group{.id = "Score", .members = {"reference", "adjust", "reason"}});
  // The local command is moved into `admin`, so its arguments and group have to be in place before
  // this call; `score` must not be used afterwards.
  admin.subcommand(std::move(score));

  Command hard = sub("hard-delete", "Permanently delete a page (owner/admin)");
  hard.arg(page_reference_arg());
  // The flag alone deletes nothing: the handler refuses without it, and with it still goes through
  // confirm_hard_delete before there is a reply to print.
  hard.arg(Arg::flag("confirm", "confirm",
                     "Required for this destructive action; re-run with --confirm once you are sure. Then prompts for "
                     "the exact <owner>/<slug> (type, paste, or pipe it)"));
  // The id is `confirm_hard` while the user types `--confirm-hard`. The group and the reader use
  // the id, so the underscore form is the one to keep in step.
  hard.arg(Arg::option("confirm_hard", "confirm-hard",
                       "Skip the prompt by passing the exact <owner>/<slug> (or the page URL) here; for scripts and "
                       "--json")
               .named("OWNER/SLUG"));
  hard.group(Group{.id = "HardDelete", .members = {"reference", "confirm", "confirm_hard"}});
  admin.subcommand(std::move(hard));

  Command clients = sub("clients",
                        "Client-version telemetry with drain-gate math done RIGHT (per-version distinct users over a "
                        "short window; never summed across versions)");
  clients.arg(Arg::option("name", "name", "Client name, e.g. zorv-wiki-cli").named("NAME").defaults_to("zorv-wiki-cli"));
  // Because a default text is present, the reader can treat `days` as required and needs no
  // fallback number of its own.
  clients.arg(Arg::option("days", "days", "Window in days (default 1: the 24h view; longer windows double-count upgraders)")
                  .named("DAYS")
                  .whole()
                  .defaults_to(cli::numeric_default_text(cli::NumericDefault::admin_clients_days)));
  // The id is the plural `floors`, the option is `--floor`. `--floor 1.0.70 --floor 1.1.0` reaches
  // the reader as two texts, which the drain gate judges one by one.
  clients.arg(Arg::option("floors", "floor", "Drain floor(s), repeatable: classify traffic strictly below each version")
                  .named("FLOORS")
                  .repeatable());
  clients.group(Group{.id = "Clients", .members = {"name", "days", "floors"}});
  admin.subcommand(std::move(clients));

  admin.subcommand(sub("crawl", "Run the health crawler"));
  admin.subcommand(sub("health", "Registry health metrics"));
  admin.subcommand(sub("duplicate-slugs", "Report cross-owner slug collisions"));
  admin.subcommand(sub("owners-audit", "Owner attribution audit"));
  admin.subcommand(backfill("materialize-repos",
                            "Backfill browsable repos for tarball-only pages (dry-run unless --execute)",
                            "MaterializeRepos"));
  admin.subcommand(backfill("reattribute-commits",
                            "Re-attribute historical publish commits (dry-run unless --execute)", "ReattributeCommits"));
  admin.subcommand(on_page("reindex", "Reindex a page from its repo", "Reindex"));
  admin.subcommand(on_page("lint", "Show a page's unresolved health issues", "Lint"));

  Command list = sub("score-list", "Sortable/filterable scoring dashboard");
  // The words in the help of `sort` and `filter` are not enforced by this grammar or by the
  // reader; both values go into the query string as plain text.
  list.arg(Arg::option("sort", "sort", "score (default) | adjustment | installs | stars").named("SORT"));
  list.arg(Arg::option("filter", "filter", "all (default) | boosted | suppressed | featured").named("FILTER"));
  list.group(Group{.id = "ScoreList", .members = {"sort", "filter"}});
  admin.subcommand(std::move(list));

  Command scoring = sub("scoring", "Show the scoring weight config, or set weights with --set k=v ... (admin)");
  // One `--set` takes several pairs and may also be repeated; all pairs end up in one list. `--set
  // stars=3 installs=5` gives two items, and no `--set` gives an empty list, which the handler
  // reads as a request to show the config.
  scoring.arg(Arg::option("set", "set", "Set weights, e.g. --set stars=3 installs=5 (shows the config if omitted)")
                  .named("KEY=VALUE")
                  .many()
                  .repeatable());
  scoring.group(Group{.id = "Scoring", .members = {"set"}});
  admin.subcommand(std::move(scoring));

  Command feature = sub("feature", "Boost, suppress, or clear a page's feature flag (admin)");
  feature.arg(page_reference_arg());
  // Nothing here makes the three flags exclude each other. The handler counts them, refuses more
  // than one, and takes none at all as a boost.
  feature.arg(Arg::flag("boost", "boost", "Feature the page (raise it in listings)"));
  feature.arg(Arg::flag("suppress", "suppress", "Suppress the page from featured listings"));
  feature.arg(Arg::flag("clear", "clear", "Clear the flag/value back to neutral"));
  feature.group(Group{.id = "Feature", .members = {"reference", "boost", "suppress", "clear"}});
  admin.subcommand(std::move(feature));

  Command log = sub("action-log", "Show the admin action log, optionally scoped to a page (admin)");
  // Not marked as required and read back as an optional, so the log can be listed without a page
  // filter.
  log.arg(Arg::positional("reference", "Filter to a target page (owner/slug)").named("REFERENCE"));
  log.arg(Arg::option("limit", "limit", "Maximum rows to return")
              .named("LIMIT")
              .whole()
              .defaults_to(cli::numeric_default_text(cli::NumericDefault::admin_action_log_limit)));
  log.group(Group{.id = "ActionLog", .members = {"reference", "limit"}});
  admin.subcommand(std::move(log));
}

Result<AdminCommand> read_admin_command(const Matches& admin) {
  // `m` holds the matches of the chosen subcommand, and the helpers below look ids up there, not
  // on `admin`. They dereference it unchecked, so the null test has to stay ahead of them.
  const Matches* m = admin.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = admin.subcommand_name();
  // The helpers differ in how they treat absence: `text` and `whole` return a Result, whose error
  // ZW_TRY passes to the caller, while `opt` returns an optional that is stored as it is.
  const auto text = [&](std::string_view id) { return m->required_text(id); };
  const auto whole = [&](std::string_view id) { return m->required_whole(id); };
  const auto opt = [&](std::string_view id) { return m->get_text(id); };
  // A flag has a value only when the grammar defines it; a reader that asks for another id fails.
  const auto flag = [&](std::string_view id) -> Result<bool> {
    // When the matches carry no command there is no grammar to consult, and the flag is read
    // without the lookup.
    if (m->command() != nullptr && m->command()->find_arg(id) == nullptr) return missing(id);
    return m->get_flag(id);
  };

  if (name == "page-stats") return AdminCommand{PageStats{}};
  if (name == "score") {
    Score s;
    s.reference = ZW_TRY(text("reference"));
    // Unwrapped by hand so that an absent delta becomes an error and does not pass as the struct's
    // initial 0.
    const std::optional<double> adjust = m->get_real("adjust");
    if (!adjust) return missing("adjust");
    s.adjust = *adjust;
    s.reason = opt("reason");
    return AdminCommand{std::move(s)};
  }
  if (name == "hard-delete") {
    HardDelete h;
    h.reference = ZW_TRY(text("reference"));
    h.confirm = ZW_TRY(flag("confirm"));
    h.confirm_hard = opt("confirm_hard");
    return AdminCommand{std::move(h)};
  }
  if (name == "clients") {
    Clients c;
    c.name = ZW_TRY(text("name"));
    c.days = ZW_TRY(whole("days"));
    c.floors = m->get_texts("floors");
    return AdminCommand{std::move(c)};
  }
  if (name == "crawl") return AdminCommand{Crawl{}};
  if (name == "health") return AdminCommand{Health{}};
  if (name == "duplicate-slugs") return AdminCommand{DuplicateSlugs{}};
  if (name == "owners-audit") return AdminCommand{OwnersAudit{}};
  // The braces fill the fields in declaration order, `execute` and then `limit`; reordering the
  // struct's fields would break this line and the next branch.
  if (name == "materialize-repos") return AdminCommand{MaterializeRepos{ZW_TRY(flag("execute")), m->get_whole("limit")}};
  if (name == "reattribute-commits")
    return AdminCommand{ReattributeCommits{ZW_TRY(flag("execute")), m->get_whole("limit")}};
  if (name == "reindex") return AdminCommand{Reindex{ZW_TRY(text("reference"))}};
  if (name == "lint") return AdminCommand{Lint{ZW_TRY(text("reference"))}};
  if (name == "score-list") return AdminCommand{ScoreList{opt("sort"), opt("filter")}};
  if (name == "scoring") return AdminCommand{Scoring{m->get_texts("set")}};
  if (name == "feature") {
    Feature f;
    f.reference = ZW_TRY(text("reference"));
    f.boost = ZW_TRY(flag("boost"));
    f.suppress = ZW_TRY(flag("suppress"));
    f.clear = ZW_TRY(flag("clear"));
    return AdminCommand{std::move(f)};
  }
  if (name == "action-log") {
    ActionLog a;
    a.reference = opt("reference");
    // Required here although the user may omit it, since the grammar's default fills it in;
    // `reference` above has no default and stays optional.
    a.limit = ZW_TRY(whole("limit"));
    return AdminCommand{std::move(a)};
  }
  // Reached when the grammar offers a subcommand that has no branch above, so a newly defined one
  // fails with its name until it is read here.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::admin
