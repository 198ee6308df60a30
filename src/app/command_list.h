#pragma once
// The one list of top-level commands, in the table's order. Every other piece is drawn from it:
// the ids and the table of names (command_table), the record variant and the reader's cases
// (cli), and the dispatcher's arms (dispatch). Adding a command is one row here (and its headers
// below) plus its verbs in help/catalog.cpp.
//
//   X(id, name, Record, builder, hidden alias, about text, read, sends, run)
//
//   id       the CommandId enumerator (the name with `-` as `_`)
//   Record   the alternative of CliCommand the line is read into
//   builder  void(args::Command&): the grammar under the name
//   read     an expression over `m` (the command's args::Matches) giving the Record; ZW_TRY may end it
//   sends    an expression over `record`: true when the command talks to the wiki, so the client is
//            built from the configuration first (a configuration that cannot make one ends the
//            command before anything is sent); false for commands that send nothing, and for
//            doctor, which builds its own client so that a configuration that cannot make one is
//            reported, not fatal
//   run      an expression over `record` and `context` (commands::Context) giving Result<int>
#include "commands/activity/activity_args.h"
#include "commands/activity/activity_run.h"
#include "commands/admin/admin_args.h"
#include "commands/admin/admin_run.h"
#include "commands/alias/alias_command.h"
#include "commands/api/api.h"
#include "commands/api/api_args.h"
#include "commands/auth/auth_command.h"
#include "commands/body/body_args.h"
#include "commands/body/body_run.h"
#include "commands/branch/branch_args.h"
#include "commands/branch/branch_run.h"
#include "commands/brand/brand_args.h"
#include "commands/brand/brand_run.h"
#include "commands/breadcrumb/breadcrumb_args.h"
#include "commands/breadcrumb/breadcrumb_run.h"
#include "commands/common/context.h"
#include "commands/config/config_command.h"
#include "commands/discover/discover_args.h"
#include "commands/discover/discover_run.h"
#include "commands/doctor/doctor.h"
#include "commands/doctor/doctor_args.h"
#include "commands/family/family_args.h"
#include "commands/family/family_run.h"
#include "commands/inbox/inbox_args.h"
#include "commands/inbox/inbox_run.h"
#include "commands/issue/issue_args.h"
#include "commands/issue/issue_run.h"
#include "commands/library/library_args.h"
#include "commands/library/library_run.h"
#include "commands/model/model_args.h"
#include "commands/model/model_run.h"
#include "commands/notifications/notifications_args.h"
#include "commands/notifications/notifications_run.h"
#include "commands/page/page_args.h"
#include "commands/page/page_run.h"
#include "commands/part/part_args.h"
#include "commands/part/part_run.h"
#include "commands/pkg/pkg_args.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/pkg_run.h"
#include "commands/pr/pr_args.h"
#include "commands/pr/pr_run.h"
#include "commands/release/release_args.h"
#include "commands/release/release_run.h"
#include "commands/repo/repo_args.h"
#include "commands/repo/repo_run.h"
#include "commands/scaffolds/scaffolds_args.h"
#include "commands/scaffolds/scaffolds_run.h"
#include "commands/search/search_args.h"
#include "commands/search/search_run.h"
#include "commands/secret/secret_args.h"
#include "commands/secret/secret_run.h"
#include "commands/self_update/self_update.h"
#include "commands/self_update/self_update_args.h"
#include "commands/settings/settings_args.h"
#include "commands/settings/settings_run.h"
#include "commands/share/share_args.h"
#include "commands/share/share_run.h"
#include "commands/shortcut/shortcut_args.h"
#include "commands/shortcut/shortcut_run.h"
#include "commands/skills/skills_command.h"
#include "commands/status/status.h"
#include "commands/status/status_args.h"
#include "commands/watch/watch.h"
#include "commands/watch/watch_args.h"
#include "commands/whoami/whoami.h"
#include "commands/whoami/whoami_args.h"
#include "commands/widgets/widgets.h"
#include "commands/widgets/widgets_args.h"

// clang-format off
#define ZW_TOP_LEVEL_COMMANDS(X) \
  X(whoami, "whoami", Whoami, build_nothing, "", \
    "Print the current user and auth context", \
    Whoami{}, \
    true, commands::run_whoami_command(record, context)) \
  X(auth, "auth", Auth, build_auth, "", \
    "Get or set the API token", \
    Auth{ZW_TRY(auth::auth_login_from_matches(m))}, \
    true, auth::run_auth_command(record.command, context)) \
  X(config, "config", Config, build_config, "", \
    "Manage CLI configuration (registry URL, token, insecure TLS)", \
    Config{ZW_TRY(config_cmd::read_config_command(m))}, \
    false, config_cmd::run_config_command(record.command, context)) \
  X(api, "api", Api, build_api, "", \
    "Make a raw authenticated API request", \
    ZW_TRY(read_api(m)), \
    true, commands::run_api_command(record, context)) \
  X(doctor, "doctor", Doctor, build_nothing, "", \
    "Diagnose CLI setup (token, registry, connectivity)", \
    Doctor{}, \
    false, commands::run_doctor_command(record, context)) \
  X(status, "status", Status, build_nothing, "", \
    "Show an open-work rollup across the wiki (your PRs + issues)", \
    Status{}, \
    true, commands::run_status_command(record, context)) \
  X(health, "health", Health, build_nothing, "", \
    "Check registry health", \
    Health{}, \
    true, commands::run_health_command(record, context)) \
  X(skills, "skills", Skills, build_skills, "", \
    "Install / list / remove the bundled AI agent skills", \
    Skills{ZW_TRY(skills::read_skills_command(m))}, \
    false, skills::run_skills_command(record.command, context)) \
  X(brand, "brand", Brand, build_brand, "", \
    "An owner's brand guide: <owner>/brand (colors, fonts, logos)", \
    Brand{ZW_TRY(brand::read_brand_command(m))}, \
    true, brand::run_brand_command(record.command, context)) \
  X(settings, "settings", Settings, build_settings, "", \
    "An owner's shared, non-secret integration settings: <owner>/org-settings (members only)", \
    Settings{ZW_TRY(settings_cmd::read_settings_command(m))}, \
    true, settings_cmd::run_settings_command(record.command, context)) \
  X(search, "search", Search, build_search, "", \
    "Search the registry with key:value filters (type: owner: tag: has: in:docs ...), one page's documents with " \
      "--in, or which page holds a file with --in-files (looking for a file? `zorv-wiki search --in-files slide-3`)", \
    Search{search::read_search_args(m)}, \
    true, search::run_search_command(std::move(record.args), context)) \
  X(activity, "activity", Activity, build_activity, "", \
    "Your private commit activity feed, built from this wiki's page repos (owner/admin only; no GitHub anywhere)", \
    ZW_TRY(read_activity(m)), \
    true, activity::run_activity_command(record, context)) \
  X(inbox, "inbox", Inbox, build_inbox, "", \
    "Your wiki notification feed, with the next action on every line", \
    ZW_TRY(read_inbox(m)), \
    true, inbox::run_inbox_command(record, context)) \
  X(widgets, "widgets", Widgets, build_widgets, "", \
    "The README widget catalog: registered ::name{} tags with their attrs", \
    Widgets{m.get_text("name")}, \
    true, commands::run_widgets_command(record, context)) \
  X(self_update, "self-update", SelfUpdate, build_nothing, "", \
    "Update the CLI to the latest published binary for this platform", \
    SelfUpdate{}, \
    true, commands::run_self_update_command(record, context)) \
  X(watch, "watch", Watch, build_watch, "", \
    "Show or set your watch state for a page's notifications", \
    ZW_TRY(read_watch(m)), \
    true, commands::run_watch_command(record, context)) \
  X(notifications, "notifications", Notifications, build_notifications, "", \
    "Show or set your account-wide notification default", \
    ZW_TRY(read_notifications(m)), \
    true, notifications::run_notifications_command(record, context)) \
  X(alias, "alias", Alias, build_alias, "", \
    "Define local command shortcuts", \
    Alias{ZW_TRY(alias::read_alias_command(m))}, \
    false, alias::run_alias_command(record.command, context)) \
  X(secret, "secret", Secret, build_secret, "", \
    "Manage a page's secrets (write-only: a value is never shown again)", \
    Secret{ZW_TRY(secret::read_secret_args(m))}, \
    true, secret::run_secret_command(record, context)) \
  X(part, "part", Part, build_part, "", \
    "Part requests: ask Zorv's factory to build a component page for a part the wiki lacks (one MPN, a BOM, or a " \
      "batch: one summary email)", \
    Part{ZW_TRY(part::read_part_command(m))}, \
    true, part::run_part_command(record.command, context)) \
  X(share, "share", Share, build_share, "", \
    "Share links: let anyone with the link read a private page (no Zorv account), logged and revocable", \
    Share{ZW_TRY(share::read_share_args(m))}, \
    true, share::run_share_command(std::move(record.command), context)) \
  X(repo, "repo", Repo, build_repo, "", \
    "Run operations on a page's repository", \
    Repo{ZW_TRY(repo::read_repo_args(m))}, \
    true, repo::run_repo_command(std::move(record.command), context)) \
  X(pkg, "pkg", Pkg, build_pkg, "", \
    "Manage packages", \
    Pkg{ZW_TRY(pkg::read_pkg_command(m))}, \
    !pkg::pkg_verb_sends_nothing(record.command), pkg::run_pkg_command(std::move(record.command), context)) \
  X(release, "release", Release, build_release, "", \
    "Releases and downloadable assets", \
    Release{ZW_TRY(release::read_release_command(m))}, \
    true, release::run_release_command(record.command, context)) \
  X(issue, "issue", Discussion, build_issue, "discussion", \
    "Issues on a page", \
    Discussion{ZW_TRY(issue::read_issue_args(m))}, \
    true, issue::run_issue_command(record.command, context)) \
  X(pr, "pr", Pr, build_pr, "", \
    "Pull requests (<owner>/<slug>#<n> takes the PR's per-page number, like issues; a bare number is the global id; " \
      "URLs paste)", \
    Pr{ZW_TRY(pr::read_pr_args(m))}, \
    true, pr::run_pr_command(record.command, context)) \
  X(branch, "branch", Branch, build_branch, "", \
    "Branches on a page repo + live compare (branch PRs merge as true merge commits)", \
    Branch{ZW_TRY(branch::read_branch_args(m))}, \
    true, branch::run_branch_command(record.command, context)) \
  X(page, "page", Page, build_page, "", \
    "Page hero, visibility, stars, stats", \
    Page{std::make_unique<page::PageCommand>(ZW_TRY(page::read_page_args(m)))}, \
    true, page::run_page_command(std::move(*record.command), context)) \
  X(body, "body", Body, body::build_body_command, "", \
    "Package bodies: the 3D body parts on one package share (by sha256), what was measured about it, and the parts " \
      "that carry it. `body <sha256>` reads one; `page body <ref>` gives a part's", \
    Body{ZW_TRY(body::read_body_args(m))}, \
    true, body::run_body_command(std::move(record.args), context)) \
  X(model, "model", Model, build_model, "", \
    "A page's registry-built 3D models: what it serves, its builds and their reports, wait for a build", \
    Model{ZW_TRY(model::read_model_command(m))}, \
    true, model::run_model_command(record, context)) \
  X(scaffolds, "scaffolds", Scaffolds, build_scaffolds, "", \
    "Scaffolds, the boards layouts sit on: list the supported sizes, get one's pins, contact grid and model files", \
    Scaffolds{ZW_TRY(scaffolds::read_scaffolds_command(m))}, \
    true, scaffolds::run_scaffolds_command(record.command, context)) \
  X(discover, "discover", Discover, build_discover, "", \
    "Search and discovery", \
    Discover{ZW_TRY(discover::read_discover_command(m))}, \
    true, discover::run_discover_command(std::move(record.command), context)) \
  X(admin, "admin", Admin, build_admin, "", \
    "Moderation, scoring, maintenance (superuser)", \
    Admin{ZW_TRY(admin::read_admin_command(m))}, \
    true, admin::run_admin_command(record.command, context)) \
  X(shortcut, "shortcut", Shortcut, build_shortcut, "", \
    "Short aliases that resolve to a page", \
    Shortcut{ZW_TRY(shortcut::read_shortcut_args(m))}, \
    true, shortcut::run_shortcut_command(record, context)) \
  X(breadcrumb, "breadcrumb", Breadcrumb, build_breadcrumb, "", \
    "Third-party trail-markers on others' pages", \
    Breadcrumb{ZW_TRY(breadcrumb::read_breadcrumb_args(m))}, \
    true, breadcrumb::run_breadcrumb_command(record, context)) \
  X(family, "family", Family, build_family, "", \
    "Parent/child page families (anchor + member pages)", \
    Family{ZW_TRY(family::read_family_args(m))}, \
    true, family::run_family_command(record, context)) \
  X(library, "library", Library, build_library, "", \
    "Cloud Libraries: per-account carts of component pages that export as native EDA libraries", \
    Library{ZW_TRY(library::read_library_command(m))}, \
    true, library::run_library_command(record.command, context))
// clang-format on
