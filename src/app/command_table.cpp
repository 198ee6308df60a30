/*
 * Gives each row of the top-level command list its grammar builder and lays the rows out as the
 * constant table kCommands. Most builders are thin wrappers: they name an argument group, let the
 * command's own module add its subcommands, then demand that one is chosen. Those for commands
 * taking plain options declare them here, under the ids by which the parsed values are later read.
 * The table holds only names, texts and function pointers, so a builder runs when the parser needs
 * that command's grammar. The two name checks at the end run a module's builder on a scratch
 * command and look through the result.
 */
#include "app/command_table.h"

#include "args/value_enums.h"
#include "commands/common/page_reference_arg.h"

namespace zw::cli {

using args::Arg;
using args::Command;
using args::Group;

namespace {

// Whether the subcommands `build` adds include one named `name`: the grammar is the one list.
bool grammar_has_subcommand(void (*build)(Command&), std::string_view name) {
  // A scratch command, dropped on return, so asking has no effect on the real root. The cost is
  // one run of the builder per call.
  Command command;
  build(command);
  // Compares the exact name of direct children only; an alias or a nested subcommand does not
  // count.
  for (const Command& sub : command.subcommands)
    if (sub.name == name) return true;
  return false;
}

// The default given to --sort in build_inbox has to stay one of these spellings.
constexpr args::PossibleValue kInboxSort[] = {{"unread-first", ""}, {"newest", ""}};

// Fills the builder column for whoami, doctor, status, health and self-update, whose records are
// made without looking at the matches.
void build_nothing(Command&) {}

// A subcommand-only command with its own tree: the tree's builder, one subcommand required.
void subcommand_tree(Command& c, std::string_view group, void (*build)(Command&)) {
  c.group(Group{.id = group, .members = {}});
  build(c);
  c.require_subcommand().help_when_bare();
}

void build_auth(Command& c) { subcommand_tree(c, "Auth", auth::build_auth_command); }
void build_config(Command& c) { subcommand_tree(c, "Config", config_cmd::build_config_command); }
void build_alias(Command& c) { subcommand_tree(c, "Alias", alias::build_alias_command); }
void build_secret(Command& c) { subcommand_tree(c, "Secret", secret::build_secret_command); }
void build_brand(Command& c) { subcommand_tree(c, "Brand", brand::build_brand_command); }
void build_settings(Command& c) { subcommand_tree(c, "Settings", settings_cmd::build_settings_command); }
void build_model(Command& c) { subcommand_tree(c, "Model", model::build_model_command); }
void build_shortcut(Command& c) { subcommand_tree(c, "Shortcut", shortcut::build_shortcut_command); }
void build_breadcrumb(Command& c) { subcommand_tree(c, "Breadcrumb", breadcrumb::build_breadcrumb_command); }
void build_family(Command& c) { subcommand_tree(c, "Family", family::build_family_command); }
void build_share(Command& c) { subcommand_tree(c, "Share", share::build_share_command); }
void build_scaffolds(Command& c) { subcommand_tree(c, "Scaffolds", scaffolds::define_scaffolds_commands); }
void build_release(Command& c) { subcommand_tree(c, "Release", release::define_release_commands); }
// The group id follows the record type, Discussion, while the command is typed as `issue`.
void build_issue(Command& c) { subcommand_tree(c, "Discussion", issue::build_issue_command); }
void build_pr(Command& c) { subcommand_tree(c, "Pr", pr::build_pr_command); }
void build_repo(Command& c) { subcommand_tree(c, "Repo", repo::build_repo_command); }
void build_pkg(Command& c) { subcommand_tree(c, "Pkg", pkg::pkg_command_grammar); }
void build_branch(Command& c) { subcommand_tree(c, "Branch", branch::build_branch_command); }
void build_skills(Command& c) { subcommand_tree(c, "Skills", skills::define_skills_commands); }
// `search` takes its arguments directly, so it skips subcommand_tree and no subcommand is
// demanded.
void build_search(Command& c) { search::define_search_args(c); }
void build_discover(Command& c) { subcommand_tree(c, "Discover", discover::define_search_commands); }
void build_library(Command& c) { subcommand_tree(c, "Library", library::define_library_commands); }
void build_admin(Command& c) { subcommand_tree(c, "Admin", admin::define_admin_commands); }

void build_part(Command& c) {
  c.group(Group{.id = "Part", .members = {}});
  part::build_part_command(c);
  c.require_subcommand().help_when_bare();
}

void build_page(Command& c) {
  c.group(Group{.id = "Page", .members = {}});
  // The builder returns a whole command that replaces `c`. The subcommand requirement is therefore
  // set afterwards, on the command that stays.
  c = page::build_page_command(std::move(c));
  c.require_subcommand().help_when_bare();
}

// With only a path, as in `api /api/search?q=foo`, the method is GET and no body is given.
void build_api(Command& c) {
  c.group(Group{.id = "Api", .members = {"method", "path", "body"}});
  c.arg(Arg::option("method", "method", "HTTP method").short_flag('X').named("METHOD").defaults_to("GET"));
  c.arg(Arg::positional("path", "Request path, e.g. /api/search?q=foo").named("PATH").required());
  c.arg(Arg::option("body", "body", "JSON request body").named("BODY"));
}

void build_activity(Command& c) {
  c.group(Group{.id = "Activity", .members = {"range", "since", "until", "page", "md", "user"}});
  // Adds subcommands without requiring one, so plain `activity` with its options still parses.
  activity::build_activity_claim_commands(c);
  c.arg(Arg::option("range", "range", "Range key: week | last-week | 7d | 30d | 90d")
            .named("RANGE")
            .defaults_to("last-week")
            .conflicts({"since", "until"}));
  // --since and --until conflict with --range but not with each other, since together they mark
  // one span.
  c.arg(Arg::option("since", "since", "Start day, YYYY-MM-DD (with --until instead of --range)").named("SINCE"));
  c.arg(Arg::option("until", "until", "End day, YYYY-MM-DD").named("UNTIL"));
  c.arg(Arg::option("page", "page", "Only commits on this page: <owner>/<slug>").named("PAGE"));
  c.arg(Arg::flag("md", "md", "Print the server's Markdown report verbatim (the weekly-report shape)"));
  c.arg(Arg::option("user", "user", "Another handle's feed (admins only; owners read their own)").named("USER"));
}

void build_inbox(Command& c) {
  c.group(Group{.id = "Inbox", .members = {"unread", "limit", "sort", "type_filter", "json"}});
  inbox::build_inbox_command(c);
  c.arg(Arg::flag("unread", "unread", "Only unread items"));
  c.arg(Arg::option("limit", "limit",
                    "Page size (default 50, max 200). `unread` is account-wide and can exceed the page")
            .named("LIMIT")
            .whole()
            .defaults_to(numeric_default_text(NumericDefault::inbox_limit)));
  c.arg(Arg::option("sort", "sort",
                    "Row order: unread-first (default; read rows sink within the page) or newest (pure time order, "
                    "exactly as the feed API returns it)")
            .named("SORT")
            .one_of(kInboxSort)
            .defaults_to("unread-first"));
  // The id, type_filter, differs from the typed option, --type; the group's member list uses the
  // id.
  c.arg(Arg::option("type_filter", "type", "Filter by event type: issue_commented | issue_closed | issue_created")
            .named("TYPE_FILTER"));
  // Belongs to `inbox` itself; the root's own json setting travels separately, through Cli into
  // the context.
  c.arg(Arg::flag("json", "json", "Emit the raw JSON envelope for scripting"));
}

void build_widgets(Command& c) {
  c.group(Group{.id = "Widgets", .members = {"name"}});
  // The list's read expression fetches this value by the id "name", so the two must change
  // together.
  c.arg(Arg::positional("name", "Show just this widget (its attrs and paste-ready tag)").named("NAME"));
}

void build_watch(Command& c) {
  c.group(Group{.id = "Watch", .members = {"reference", "all", "ignore", "default"}});
  c.arg(page_reference_arg());
  // At most one of the three levels may be given. Each flag lists the other two, so a fourth level
  // would have to be added to every list.
  c.arg(Arg::flag("all", "all", "Watch everything (issues, comments, closes)").conflicts({"ignore", "default"}));
  c.arg(Arg::flag("ignore", "ignore", "Never notify for this page").conflicts({"all", "default"}));
  c.arg(Arg::flag("default", "default", "Reset to the default level (participating: @mentions + threads you're in)")
            .conflicts({"all", "ignore"}));
}

void build_notifications(Command& c) {
  c.group(Group{.id = "Notifications", .members = {"default", "clear"}});
  c.arg(Arg::option("default", "default", "Set the default watch level for pages you haven't set explicitly")
            .named("all|participating|ignore")
            .conflicts({"clear"}));
  c.arg(Arg::flag("clear", "clear", "Clear your default (fall back to the system default)").conflicts({"default"}));
  notifications::build_notifications_command(c);
}

}  // namespace

// Picks four columns and puts the about text before the alias: the auth row becomes {"auth", "Get
// or set the API token", "", build_auth}. The read, sends and run columns fall into the ignored
// tail.
#define ZW_TABLE_ROW(id, name, Record, builder, alias, about, ...) {name, about, alias, builder},
// Row position is the contract: command_name indexes this array with the variant's index, so 0 is
// whoami, 1 is auth and 2 is config. The size is counted from the same list. The extern
// declaration in the header gives this constexpr array external linkage.
constexpr std::array<args::LazyCommand, kCommandCount> kCommands = {{ZW_TOP_LEVEL_COMMANDS(ZW_TABLE_ROW)}};
#undef ZW_TABLE_ROW

args::Command& add_top_level_commands(args::Command& root) { return root.lazy_subcommands(kCommands); }

}  // namespace zw::cli

namespace zw::cli {

// Runs only the module's builder, not build_activity, so a subcommand added there is recognised
// here with no second list to update.
bool has_activity_claim_subcommand(std::string_view name) {
  return grammar_has_subcommand(activity::build_activity_claim_commands, name);
}

bool is_notifications_subcommand(std::string_view name) {
  return grammar_has_subcommand(notifications::build_notifications_command, name);
}

}  // namespace zw::cli
