#include "app/command_table.h"

#include "args/value_enums.h"
#include "commands/activity/activity_args.h"
#include "commands/admin/admin_args.h"
#include "commands/alias/alias_command.h"
#include "commands/auth/auth_command.h"
#include "commands/branch/branch_args.h"
#include "commands/discover/discover_args.h"
#include "commands/search/search_args.h"
#include "commands/breadcrumb/breadcrumb_args.h"
#include "commands/common/page_reference_arg.h"
#include "commands/config/config_command.h"
#include "commands/family/family_args.h"
#include "commands/inbox/inbox_args.h"
#include "commands/notifications/notifications_args.h"
#include "commands/page/page_args.h"
#include "commands/part/part_args.h"
#include "commands/scaffolds/scaffolds_args.h"
#include "commands/release/release_args.h"
#include "commands/issue/issue_args.h"
#include "commands/library/library_args.h"
#include "commands/pr/pr_args.h"
#include "commands/pkg/pkg_args.h"
#include "commands/repo/repo_args.h"
#include "commands/model/model_args.h"
#include "commands/brand/brand_args.h"
#include "commands/secret/secret_args.h"
#include "commands/settings/settings_args.h"
#include "commands/share/share_args.h"
#include "commands/body/body_args.h"
#include "commands/shortcut/shortcut_args.h"
#include "commands/skills/skills_command.h"

namespace zw::cli {

using args::Arg;
using args::Command;
using args::Group;

namespace {

// Whether the subcommands `build` adds include one named `name`: the grammar is the one list.
bool grammar_has_subcommand(void (*build)(Command&), std::string_view name) {
  Command command;
  build(command);
  for (const Command& sub : command.subcommands)
    if (sub.name == name) return true;
  return false;
}

constexpr args::PossibleValue kInboxSort[] = {{"unread-first", ""}, {"newest", ""}};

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
void build_issue(Command& c) { subcommand_tree(c, "Discussion", issue::build_issue_command); }
void build_pr(Command& c) { subcommand_tree(c, "Pr", pr::build_pr_command); }
void build_repo(Command& c) { subcommand_tree(c, "Repo", repo::build_repo_command); }
void build_pkg(Command& c) { subcommand_tree(c, "Pkg", pkg::pkg_command_grammar); }
void build_branch(Command& c) { subcommand_tree(c, "Branch", branch::build_branch_command); }
void build_skills(Command& c) { subcommand_tree(c, "Skills", skills::define_skills_commands); }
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
  c = page::build_page_command(std::move(c));
  c.require_subcommand().help_when_bare();
}

void build_api(Command& c) {
  c.group(Group{.id = "Api", .members = {"method", "path", "body"}});
  c.arg(Arg::option("method", "method", "HTTP method").short_flag('X').named("METHOD").defaults_to("GET"));
  c.arg(Arg::positional("path", "Request path, e.g. /api/search?q=foo").named("PATH").required());
  c.arg(Arg::option("body", "body", "JSON request body").named("BODY"));
}

void build_activity(Command& c) {
  c.group(Group{.id = "Activity", .members = {"range", "since", "until", "page", "md", "user"}});
  activity::build_activity_claim_commands(c);
  c.arg(Arg::option("range", "range", "Range key: week | last-week | 7d | 30d | 90d")
            .named("RANGE")
            .defaults_to("last-week")
            .conflicts({"since", "until"}));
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
  c.arg(Arg::option("type_filter", "type", "Filter by event type: issue_commented | issue_closed | issue_created")
            .named("TYPE_FILTER"));
  c.arg(Arg::flag("json", "json", "Emit the raw JSON envelope for scripting"));
}

void build_widgets(Command& c) {
  c.group(Group{.id = "Widgets", .members = {"name"}});
  c.arg(Arg::positional("name", "Show just this widget (its attrs and paste-ready tag)").named("NAME"));
}

void build_watch(Command& c) {
  c.group(Group{.id = "Watch", .members = {"reference", "all", "ignore", "default"}});
  c.arg(page_reference_arg());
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

constexpr std::array<args::LazyCommand, kCommandCount> kCommands = {{
    {"whoami", "Print the current user and auth context", "", build_nothing},
    {"auth", "Get or set the API token", "", build_auth},
    {"config", "Manage CLI configuration (registry URL, token, insecure TLS)", "", build_config},
    {"api", "Make a raw authenticated API request", "", build_api},
    {"doctor", "Diagnose CLI setup (token, registry, connectivity)", "", build_nothing},
    {"status", "Show an open-work rollup across the wiki (your PRs + issues)", "", build_nothing},
    {"health", "Check registry health", "", build_nothing},
    {"skills", "Install / list / remove the bundled AI agent skills", "", build_skills},
    {"brand", "An owner's brand guide: <owner>/brand (colors, fonts, logos)", "", build_brand},
    {"settings", "An owner's shared, non-secret integration settings: <owner>/org-settings (members only)", "",
     build_settings},
    {"search",
     "Search the registry with key:value filters (type: owner: tag: has: in:docs ...), one page's documents with "
     "--in, or which page holds a file with --in-files (looking for a file? `zorv-wiki search --in-files slide-3`)",
     "", build_search},
    {"activity",
     "Your private commit activity feed, built from this wiki's page repos (owner/admin only; no GitHub anywhere)",
     "", build_activity},
    {"inbox", "Your wiki notification feed, with the next action on every line", "", build_inbox},
    {"widgets", "The README widget catalog: registered ::name{} tags with their attrs", "", build_widgets},
    {"self-update", "Update the CLI to the latest published binary for this platform", "", build_nothing},
    {"watch", "Show or set your watch state for a page's notifications", "", build_watch},
    {"notifications", "Show or set your account-wide notification default", "", build_notifications},
    {"alias", "Define local command shortcuts", "", build_alias},
    {"secret", "Manage a page's secrets (write-only: a value is never shown again)", "", build_secret},
    {"part",
     "Part requests: ask Zorv's factory to build a component page for a part the wiki lacks (one MPN, a BOM, or a "
     "batch: one summary email)",
     "", build_part},
    {"share", "Share links: let anyone with the link read a private page (no Zorv account), logged and revocable", "",
     build_share},
    {"repo", "Run operations on a page's repository", "", build_repo},
    {"pkg", "Manage packages", "", build_pkg},
    {"release", "Releases and downloadable assets", "", build_release},
    {"issue", "Issues on a page", "discussion", build_issue},
    {"pr",
     "Pull requests (<owner>/<slug>#<n> takes the PR's per-page number, like issues; a bare number is the global id; "
     "URLs paste)",
     "", build_pr},
    {"branch", "Branches on a page repo + live compare (branch PRs merge as true merge commits)", "", build_branch},
    {"page", "Page hero, visibility, stars, stats", "", build_page},
    {"body",
     "Package bodies: the 3D body parts on one package share (by sha256), what was measured about it, and the parts "
     "that carry it. `body <sha256>` reads one; `page body <ref>` gives a part's",
     "", body::build_body_command},
    {"model", "A page's registry-built 3D models: what it serves, its builds and their reports, wait for a build", "",
     build_model},
    {"scaffolds",
     "Scaffolds, the boards layouts sit on: list the supported sizes, get one's pins, contact grid and model files", "",
     build_scaffolds},
    {"discover", "Search and discovery", "", build_discover},
    {"admin", "Moderation, scoring, maintenance (superuser)", "", build_admin},
    {"shortcut", "Short aliases that resolve to a page", "", build_shortcut},
    {"breadcrumb", "Third-party trail-markers on others' pages", "", build_breadcrumb},
    {"family", "Parent/child page families (anchor + member pages)", "", build_family},
    {"library", "Cloud Libraries: per-account carts of component pages that export as native EDA libraries", "",
     build_library},
}};

args::Command& add_top_level_commands(args::Command& root) { return root.lazy_subcommands(kCommands); }

}  // namespace zw::cli

namespace zw::cli {

bool has_activity_claim_subcommand(std::string_view name) {
  return grammar_has_subcommand(activity::build_activity_claim_commands, name);
}

bool is_notifications_subcommand(std::string_view name) {
  return grammar_has_subcommand(notifications::build_notifications_command, name);
}

}  // namespace zw::cli
