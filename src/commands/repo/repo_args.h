#pragma once
// `repo`: the record of its 19 subcommands, their grammar and the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "commands/repo/repo_delete.h"
#include "support/error.h"

namespace zw::repo {

struct Clone {
  std::string reference;
  std::optional<std::string> dir;  // absent: the handler uses the slug
  std::optional<std::string> git_ref;
  bool apply = false;
  bool operator==(const Clone&) const = default;
};

struct Download {
  std::string reference;
  std::optional<std::string> git_ref;
  std::optional<std::string> out;
  std::optional<std::string> extract;
  bool operator==(const Download&) const = default;
};

struct Pull {
  std::string reference;
  std::string dir = ".";
  std::optional<std::string> git_ref;
  bool operator==(const Pull&) const = default;
};

struct Push {
  // Absent when not given before --files; the handler may recover it from the last file.
  std::optional<std::string> reference;
  std::vector<std::string> files;  // every value of every --files, in order
  std::optional<std::string> message;
  std::optional<std::string> branch;
  bool wait = false;
  std::uint64_t timeout = 600;
  std::uint64_t appear = 30;
  bool operator==(const Push&) const = default;
};

struct Show {
  std::string reference;
  std::string path;
  std::optional<std::string> git_ref;
  std::optional<std::string> out;  // a file-system path, kept as bytes
  bool operator==(const Show&) const = default;
};

struct Log {
  std::string reference;
  std::optional<std::uint64_t> limit;
  bool operator==(const Log&) const = default;
};

struct Status {
  std::string reference;
  bool operator==(const Status&) const = default;
};

struct Contributors {
  std::string reference;
  bool operator==(const Contributors&) const = default;
};

struct Ls {
  std::string reference;
  std::optional<std::string> path;
  std::optional<std::string> git_ref;
  bool operator==(const Ls&) const = default;
};

struct Rm {
  std::string reference;
  std::vector<std::string> paths;
  std::optional<std::string> message;
  bool operator==(const Rm&) const = default;
};

struct Purge {
  std::string reference;
  std::vector<std::string> paths;
  std::optional<std::string> reason;
  bool yes = false;
  bool operator==(const Purge&) const = default;
};

struct Transfer {
  std::string reference;
  std::optional<std::string> to_org;
  std::optional<std::string> to_user;
  bool operator==(const Transfer&) const = default;
};

struct Reindex {
  std::string reference;
  bool operator==(const Reindex&) const = default;
};

struct Rename {
  std::string from;
  std::string to;
  bool operator==(const Rename&) const = default;
};

struct Fork {
  std::string reference;
  std::optional<std::string> org;
  std::optional<std::string> name;  // --as
  bool all_branches = false;
  bool apply = false;
  bool operator==(const Fork&) const = default;
};

struct Sync {
  std::string reference;
  std::vector<std::string> resolve;  // "<path>=fork|source|@<file>", checked by the handler
  bool operator==(const Sync&) const = default;
};

struct Forks {
  std::string reference;
  bool operator==(const Forks&) const = default;
};

// In the order the builder adds the subcommands.
using RepoCommand = std::variant<Clone, Download, Pull, Push, Show, Log, Status, Contributors, Ls, Rm, Purge, Delete,
                                 Undelete, Transfer, Reindex, Rename, Fork, Sync, Forks>;

// The subcommand name of each variant, in variant order.
inline constexpr std::string_view kRepoSubcommands[] = {
    "clone", "download",  "pull",     "push",    "show",   "log",  "status", "contributors", "ls",   "rm",
    "purge", "delete",    "undelete", "transfer", "reindex", "rename", "fork", "sync",         "forks"};
static_assert(std::size(kRepoSubcommands) == std::variant_size_v<RepoCommand>);

// Appends the 19 subcommands to the `repo` definition.
void build_repo_command(cli::args::Command& repo);

// Reads the matches of the `repo` command by its chosen subcommand.
Result<RepoCommand> read_repo_args(const cli::args::Matches& repo);

}  // namespace zw::repo
