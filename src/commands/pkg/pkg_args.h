#pragma once
// `pkg`: the record of its 31 verbs and of any other word in the verb position, the grammar
// and the reader. `dist-tag` has three sub-verbs of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/args.h"
#include "commands/pkg/install_args.h"
#include "commands/pkg/publish_args.h"
#include "support/error.h"

namespace zw::pkg {

namespace dist_tag {

struct Add {
  std::string reference;  // <owner>/<slug>@<version>, checked by the verb
  std::string tag;
  bool operator==(const Add&) const = default;
};

struct Rm {
  std::string reference;
  std::string tag;
  bool operator==(const Rm&) const = default;
};

struct Ls {
  std::string reference;
  bool operator==(const Ls&) const = default;
};

}  // namespace dist_tag

using DistTagCommand = std::variant<dist_tag::Add, dist_tag::Rm, dist_tag::Ls>;

struct Install {
  InstallArgs args;
  bool operator==(const Install&) const = default;
};
struct Add {
  InstallArgs args;
  bool operator==(const Add&) const = default;
};
struct Uninstall {
  std::vector<std::string> refs;  // empty: nothing is removed
  bool force = false;
  bool operator==(const Uninstall&) const = default;
};
struct Permissions {
  bool sweep = false;
  bool operator==(const Permissions&) const = default;
};
struct Update {
  std::vector<std::string> refs;
  bool operator==(const Update&) const = default;
};
struct Outdated {
  bool quiet = false;
  bool operator==(const Outdated&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
struct Hero {
  std::optional<std::string> path;
  bool check = false;
  bool force = false;
  bool operator==(const Hero&) const = default;
};
struct Why {
  std::string reference;
  bool operator==(const Why&) const = default;
};
struct Link {
  std::string reference;
  std::optional<std::string> path;
  bool operator==(const Link&) const = default;
};
struct Unlink {
  std::string reference;
  bool operator==(const Unlink&) const = default;
};
struct Audit {
  bool operator==(const Audit&) const = default;
};
struct Vouch {
  std::string reference;
  bool remove = false;
  std::optional<std::string> remove_user;
  bool operator==(const Vouch&) const = default;
};
struct Vouches {
  std::string reference;
  bool operator==(const Vouches&) const = default;
};
struct SecretsList {
  std::string reference;
  bool operator==(const SecretsList&) const = default;
};
struct Ci {
  bool operator==(const Ci&) const = default;
};
struct Bootstrap {
  std::optional<std::string> slug;
  bool operator==(const Bootstrap&) const = default;
};
struct Search {
  std::string query;
  std::optional<std::string> type_filter;
  std::optional<std::string> sort;
  std::optional<std::string> kind;
  std::optional<std::uint64_t> limit;
  bool operator==(const Search&) const = default;
};
struct Info {
  std::string reference;
  bool operator==(const Info&) const = default;
};
struct Changelog {
  std::string reference;
  std::optional<std::string> since;
  std::optional<std::uint64_t> limit;
  bool operator==(const Changelog&) const = default;
};
struct View {
  std::string reference;
  bool operator==(const View&) const = default;
};
struct Init {
  std::string slug;
  std::optional<std::string> type_;
  std::optional<std::string> kind;
  std::optional<std::string> archetype;
  std::optional<std::string> title;
  bool force = false;
  bool operator==(const Init&) const = default;
};
struct Build {
  std::string reference;
  std::optional<std::string> platform;
  bool run = false;
  bool operator==(const Build&) const = default;
};
struct Pack {
  std::optional<std::string> out;
  bool include_media = false;
  bool operator==(const Pack&) const = default;
};
struct Lint {
  bool fix = false;
  bool operator==(const Lint&) const = default;
};
struct Version {
  std::string kind;  // major | minor | patch, or a version to set; checked by the verb
  bool operator==(const Version&) const = default;
};
struct Publish {
  PublishArgs args;
  bool operator==(const Publish&) const = default;
};
struct Verify {
  std::string reference;
  bool operator==(const Verify&) const = default;
};
struct DistTag {
  DistTagCommand command;
  bool operator==(const DistTag&) const = default;
};
struct Deprecate {
  std::string reference;
  std::vector<std::string> message;  // empty: un-deprecate
  bool operator==(const Deprecate&) const = default;
};
struct Notes {
  std::string reference;
  std::optional<std::string> message;
  std::optional<std::string> file;
  bool operator==(const Notes&) const = default;
};
// Any other word in the verb position: the word as typed, then every later word unparsed.
struct External {
  std::vector<std::string> words;
  bool operator==(const External&) const = default;
};

// In the order the grammar adds the verbs; External last.
using PkgCommand =
    std::variant<Install, Add, Uninstall, Permissions, Update, Outdated, List, Hero, Why, Link, Unlink, Audit, Vouch,
                 Vouches, SecretsList, Ci, Bootstrap, Search, Info, Changelog, View, Init, Build, Pack, Lint, Version,
                 Publish, Verify, DistTag, Deprecate, Notes, External>;

// The verb names, in variant order (External has none).
inline constexpr std::string_view kPkgVerbs[] = {
    "install", "add",     "uninstall", "permissions", "update", "outdated", "list",         "hero",
    "why",     "link",    "unlink",    "audit",       "vouch",  "vouches",  "secrets-list", "ci",
    "bootstrap", "search", "info",     "changelog",   "view",   "init",     "build",        "pack",
    "lint",    "version", "publish",   "verify",      "dist-tag", "deprecate", "notes"};
static_assert(std::size(kPkgVerbs) + 1 == std::variant_size_v<PkgCommand>);

// Appends the 31 verbs to the `pkg` definition and takes any other word as an external verb.
void pkg_command_grammar(cli::args::Command& pkg);

// Reads the matches of the `pkg` command by its chosen verb.
Result<PkgCommand> read_pkg_command(const cli::args::Matches& pkg);

// Adds `add`, `rm` and `ls` to the `dist-tag` definition; reads its matches.
void dist_tag_grammar(cli::args::Command& dist_tag);
Result<DistTagCommand> read_dist_tag_args(const cli::args::Matches& dist_tag);

}  // namespace zw::pkg
