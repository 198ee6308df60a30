#pragma once
// The `page` command tree: one record per subcommand (fields named by argument id, in the
// order the subcommand declares them), its grammar and its reader.
//
// Every text is kept exactly as typed: no trimming, no case folding, no splitting at commas.
// What a value must look like is judged later, by the page handler or by the wiki.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "args/args.h"
#include "support/error.h"

namespace zw::page {

struct Delete {
  static constexpr std::string_view kName = "delete";
  std::string reference;
  bool confirm = false;
  bool hard = false;
  std::optional<std::string> confirm_hard;
  bool operator==(const Delete&) const = default;
};

struct Merge {
  static constexpr std::string_view kName = "merge";
  std::optional<std::string> reference;
  std::optional<std::string> into;
  std::optional<std::string> file;  // a CSV/TSV or JSON list; "-" reads standard input
  bool dry_run = false;
  bool operator==(const Merge&) const = default;
};

struct Undelete {
  static constexpr std::string_view kName = "undelete";
  std::string reference;
  bool confirm_not_bloat = false;
  bool operator==(const Undelete&) const = default;
};

struct Create {
  static constexpr std::string_view kName = "create";
  std::string slug;
  std::string type_;
  std::string brief;
  std::optional<std::string> title;
  std::string version;  // "0.1.0" when not given
  std::optional<std::string> org;
  bool private_ = false;
  std::optional<std::string> kind;
  std::string because;
  std::optional<std::string> headline;
  std::optional<std::string> subhead;
  std::optional<std::string> screenshot;
  bool chrome = false;
  bool no_chrome = false;
  std::optional<std::string> mpn;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  std::optional<std::string> mouser;
  std::optional<std::string> digikey;
  std::optional<std::string> lcsc;
  std::vector<std::string> suppliers;  // "<key>=<part>@<https url>" entries as typed
  std::vector<std::string> triggers;
  bool operator==(const Create&) const = default;
};

struct Edit {
  static constexpr std::string_view kName = "edit";
  std::string reference;
  std::optional<std::string> title;
  std::optional<std::string> brief;
  std::vector<std::string> tags;
  std::optional<std::string> changelog;
  std::optional<std::string> source;
  std::optional<std::string> source_url;
  std::optional<std::string> page_type;  // "app", "skill" or "bootstrap"
  bool dry_run = false;
  bool operator==(const Edit&) const = default;
};

struct Author {
  static constexpr std::string_view kName = "author";
  std::string reference;
  std::optional<std::string> user;
  bool operator==(const Author&) const = default;
};

struct Hero {
  static constexpr std::string_view kName = "hero";
  std::string reference;
  std::optional<std::string> headline;
  std::optional<std::string> subhead;
  std::optional<std::string> screenshot;
  std::optional<std::string> image;
  std::optional<std::string> accent;
  bool chrome = false;
  bool no_chrome = false;
  bool clear = false;
  bool operator==(const Hero&) const = default;
};

struct Workspace {
  static constexpr std::string_view kName = "workspace";
  std::string reference;  // the whole text, a "#<path>" variant included
  bool operator==(const Workspace&) const = default;
};

struct Share {
  static constexpr std::string_view kName = "share";
  std::string reference;
  std::string user;  // a leading "@" kept
  std::optional<std::string> role;  // "read" or "write"; absent means the handler's default
  std::vector<std::string> path;
  std::optional<std::string> expires;
  bool no_expiry = false;
  bool remove = false;
  bool operator==(const Share&) const = default;
};

struct Shares {
  static constexpr std::string_view kName = "shares";
  std::string reference;
  bool operator==(const Shares&) const = default;
};

struct Visibility {
  static constexpr std::string_view kName = "visibility";
  std::optional<std::string> reference;
  std::optional<std::string> value;
  std::optional<std::string> batch;
  std::optional<std::string> batch_file;
  bool public_releases = false;
  bool private_releases = false;
  bool hide_source = false;
  bool show_source = false;
  std::optional<std::string> pkg;
  std::optional<std::string> preset;
  bool operator==(const Visibility&) const = default;
};

struct Sensitive {
  static constexpr std::string_view kName = "sensitive";
  std::string reference;
  bool set = false;
  std::optional<std::string> reason;
  bool clear = false;
  bool operator==(const Sensitive&) const = default;
};

struct Star {
  static constexpr std::string_view kName = "star";
  std::string reference;
  bool remove = false;
  bool operator==(const Star&) const = default;
};

struct Stars {
  static constexpr std::string_view kName = "stars";
  bool operator==(const Stars&) const = default;
};

struct SharedWithMe {
  static constexpr std::string_view kName = "shared-with-me";
  bool operator==(const SharedWithMe&) const = default;
};

struct Stargazers {
  static constexpr std::string_view kName = "stargazers";
  std::string reference;
  bool operator==(const Stargazers&) const = default;
};

struct Stats {
  static constexpr std::string_view kName = "stats";
  std::string reference;
  bool operator==(const Stats&) const = default;
};

struct Bounds {
  static constexpr std::string_view kName = "bounds";
  std::vector<std::string> references;
  bool operator==(const Bounds&) const = default;
};

struct Bom {
  static constexpr std::string_view kName = "bom";
  std::string reference;
  bool csv = false;
  bool operator==(const Bom&) const = default;
};

struct Thumbnail {
  static constexpr std::string_view kName = "thumbnail";
  std::vector<std::string> references;
  std::optional<std::string> out;
  bool square = false;
  bool url = false;
  bool operator==(const Thumbnail&) const = default;
};

struct Layouts {
  static constexpr std::string_view kName = "layouts";
  std::string reference;
  bool operator==(const Layouts&) const = default;
};

struct Body {
  static constexpr std::string_view kName = "body";
  std::string reference;
  bool operator==(const Body&) const = default;
};

struct Health {
  static constexpr std::string_view kName = "health";
  std::string reference;
  bool operator==(const Health&) const = default;
};

struct Trending {
  static constexpr std::string_view kName = "trending";
  std::optional<std::uint64_t> limit;
  std::optional<std::string> type_filter;
  bool operator==(const Trending&) const = default;
};

struct Attach {
  static constexpr std::string_view kName = "attach";
  std::string reference;
  std::vector<std::string> files;
  bool public_ok = false;
  std::optional<std::string> allow_secret;
  bool operator==(const Attach&) const = default;
};

struct Verify {
  static constexpr std::string_view kName = "verify";
  std::string reference;
  std::optional<std::string> title;
  std::vector<std::string> scope;
  std::vector<std::string> variant;
  std::vector<std::string> check;
  std::vector<std::string> evidence;
  std::vector<std::string> file;
  bool open = false;
  std::optional<std::uint32_t> retire;
  std::optional<std::string> note;
  bool operator==(const Verify&) const = default;
};

struct Verification {
  static constexpr std::string_view kName = "verification";
  std::string reference;
  bool operator==(const Verification&) const = default;
};

struct Render {
  static constexpr std::string_view kName = "render";
  std::string reference;
  std::string path;
  bool operator==(const Render&) const = default;
};

// One alternative per subcommand; each record knows its subcommand's name.
using PageCommand =
    std::variant<Delete, Merge, Undelete, Create, Edit, Author, Hero, Workspace, Share, Shares, Visibility, Sensitive,
                 Star, Stars, SharedWithMe, Stargazers, Stats, Bounds, Bom, Thumbnail, Layouts, Body, Health, Trending,
                 Attach, Verify, Verification, Render>;

// The subcommand's own name (never an alias): "shared-with-me" for `page shared`.
inline std::string_view subcommand_name(const PageCommand& c) {
  return std::visit([](const auto& record) { return std::remove_cvref_t<decltype(record)>::kName; }, c);
}

// Adds the subcommands, in the order of the help, to the `page` definition and returns it.
cli::args::Command build_page_command(cli::args::Command page);

// Reads the matches of the `page` node (its chosen subcommand) into the record. Fails only with
// the reader texts; an access that does not match the grammar aborts the program.
Result<PageCommand> read_page_args(const cli::args::Matches& page);

}  // namespace zw::page
