#pragma once
// The root command line: the `Cli` record, the 37 top-level command variants, the root
// grammar and the reader that turns a parsed line into `Cli`.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/args.h"
#include "app/command_table.h"
#include "commands/activity/activity_args.h"
#include "commands/whoami/whoami_args.h"
#include "commands/doctor/doctor_args.h"
#include "commands/status/status_args.h"
#include "commands/self_update/self_update_args.h"
#include "commands/api/api_args.h"
#include "commands/widgets/widgets_args.h"
#include "commands/watch/watch_args.h"
#include "commands/admin/admin_args.h"
#include "commands/alias/alias_command.h"
#include "commands/auth/auth_command.h"
#include "commands/brand/brand_args.h"
#include "commands/branch/branch_args.h"
#include "commands/discover/discover_args.h"
#include "commands/search/search_args.h"
#include "commands/breadcrumb/breadcrumb_args.h"
#include "commands/config/config_command.h"
#include "commands/family/family_args.h"
#include "commands/share/share_args.h"
#include "commands/body/body_args.h"
#include "commands/inbox/inbox_args.h"
#include "commands/issue/issue_args.h"
#include "commands/library/library_args.h"
#include "commands/pr/pr_args.h"
#include "commands/notifications/notifications_args.h"
#include "commands/page/page_args.h"
#include "commands/part/part_args.h"
#include "commands/scaffolds/scaffolds_args.h"
#include "commands/release/release_args.h"
#include "commands/pkg/pkg_args.h"
#include "commands/repo/repo_args.h"
#include "commands/model/model_args.h"
#include "commands/secret/secret_args.h"
#include "commands/settings/settings_args.h"
#include "commands/shortcut/shortcut_args.h"
#include "commands/skills/skills_command.h"

namespace zw::cli {

using Notifications = notifications::Notifications;

struct Part {
  part::PartCommand command;
  bool operator==(const Part&) const = default;
};

struct Auth {
  auth::AuthCommand command;
  bool operator==(const Auth&) const = default;
};

struct Config {
  config_cmd::ConfigCommand command;
  bool operator==(const Config&) const = default;
};

struct Alias {
  alias::AliasCommand command;
  bool operator==(const Alias&) const = default;
};

// The page record is large; the root variant holds it behind a pointer.
struct Page {
  std::unique_ptr<page::PageCommand> command;
  bool operator==(const Page& other) const {
    if (!command || !other.command) return !command && !other.command;
    return *command == *other.command;
  }
};

using Inbox = inbox::Inbox;
using Secret = secret::Secret;
struct Skills {
  skills::SkillsCommand command;
  bool operator==(const Skills&) const = default;
};
struct Brand {
  brand::BrandCommand command;
  bool operator==(const Brand&) const = default;
};
struct Settings {
  settings_cmd::SettingsCommand command;
  bool operator==(const Settings&) const = default;
};
struct Search {
  search::SearchArgs args;
  bool operator==(const Search&) const = default;
};
using Share = share::Share;
struct Repo {
  repo::RepoCommand command;
  bool operator==(const Repo&) const = default;
};

struct Pkg {
  pkg::PkgCommand command;
  bool operator==(const Pkg&) const = default;
};

struct Release {
  release::ReleaseCommand command;
  bool operator==(const Release&) const = default;
};
struct Discussion {
  issue::IssueCommand command;
  bool operator==(const Discussion&) const = default;
};
struct Pr {
  pr::PrCommand command;
  bool operator==(const Pr&) const = default;
};
struct Branch {
  branch::BranchCommand command;
  bool operator==(const Branch&) const = default;
};

struct Body {
  body::BodyArgs args;
  bool operator==(const Body&) const = default;
};
using Model = model::Model;
struct Scaffolds {
  scaffolds::ScaffoldsCommand command;
  bool operator==(const Scaffolds&) const = default;
};
struct Discover {
  discover::DiscoverCommand command;
  bool operator==(const Discover&) const = default;
};
struct Admin {
  admin::AdminCommand command;
  bool operator==(const Admin&) const = default;
};
using Shortcut = shortcut::Shortcut;
using Breadcrumb = breadcrumb::Breadcrumb;
using Family = family::Family;
struct Library {
  library::LibraryCommand command;
  bool operator==(const Library&) const = default;
};

// One alternative per top-level command, in the table's order (index == CommandId).
using CliCommand =
    std::variant<Whoami, Auth, Config, Api, Doctor, Status, Health, Skills, Brand, Settings, Search, Activity, Inbox,
                 Widgets, SelfUpdate, Watch, Notifications, Alias, Secret, Part, Share, Repo, Pkg, Release, Discussion,
                 Pr, Branch, Page, Body, Model, Scaffolds, Discover, Admin, Shortcut, Breadcrumb, Family, Library>;
static_assert(std::variant_size_v<CliCommand> == kCommandCount);

struct Cli {
  bool json = false;
  std::optional<std::string> build_priority;
  std::optional<std::string> admin_override;
  CliCommand command;
};

inline CommandId command_id(const CliCommand& c) { return static_cast<CommandId>(c.index()); }
inline std::string_view command_name(const CliCommand& c) { return kCommands[c.index()].name; }

// The version line the parser prints for --version, -v and -V.
std::string_view version_text();

// The complete root definition (the 37 commands are declared, built only when chosen).
args::Command build_cli_command();

// Parses the words after the program name into `Cli`, or says how the process should end
// (a parse or reader error, the parser's help or version).
std::variant<Cli, args::Exit> parse_cli(std::string_view program, std::span<const std::string> words);

// parse_cli, printing and ending the process for everything but a parsed line.
Cli cli_from_matches(std::string_view program, std::span<const std::string> words);

}  // namespace zw::cli
