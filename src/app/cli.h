#pragma once
// The root command line: the `Cli` record, the variant of the top-level commands' records (drawn
// from app/command_list.h), the root grammar and the reader that turns a parsed line into `Cli`.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_table.h"
#include "args/args.h"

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

// The variant of the given records, the first (a placeholder that lets the list's rows each
// begin with a comma) left out.
template <class Placeholder, class... Records>
struct RecordVariant {
  using type = std::variant<Records...>;
};

// One alternative per top-level command, in the table's order (index == CommandId).
#define ZW_RECORD(id, name, Record, ...) , Record
using CliCommand = RecordVariant<void ZW_TOP_LEVEL_COMMANDS(ZW_RECORD)>::type;
#undef ZW_RECORD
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

// The complete root definition (the commands are declared, built only when chosen).
args::Command build_cli_command();

// Parses the words after the program name into `Cli`, or says how the process should end
// (a parse or reader error, the parser's help or version).
std::variant<Cli, args::Exit> parse_cli(std::string_view program, std::span<const std::string> words);

// parse_cli, printing and ending the process for everything but a parsed line.
Cli cli_from_matches(std::string_view program, std::span<const std::string> words);

}  // namespace zw::cli
