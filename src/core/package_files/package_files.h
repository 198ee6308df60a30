#pragma once
// Which files of a local package folder go into its tarball, and the packing itself.
// Every path here is package-relative, "/"-separated, without a leading "./".
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/package_files/credential_forms.h"
#include "core/package_files/ignore.h"
#include "platform/real_path.h"
#include "platform/temp.h"
#include "support/error.h"
#include "support/json.h"

namespace re2 {
class RE2;
}

namespace zw {

inline constexpr std::string_view README_PATTERN = "(?i)^readme(\\.(public|private))?\\.(md|html)$";
// The README name pattern, compiled once.
const re2::RE2& readme_regex();

struct PackageFileOptions {
  // Paths the wiki generates itself for the page (a leading "./" of each is ignored).
  std::vector<std::string> generated_paths;
  bool include_media = false;
  bool ship_declared_hero = false;
};

// The result of collect_package_files. A default tarball lives in a private temporary folder
// owned by this object: callers drop it (drop_temp_folder) once they no longer need the file,
// before they print, since printing may end the process.
struct PackageFiles {
  std::filesystem::path tarball;
  // The tarball's bytes when it was packed in memory (PackSession); `tarball` is empty then.
  std::string bytes;
  std::vector<std::string> files;
  std::vector<std::uint64_t> sizes;  // of each of `files`, as packed
  std::vector<std::string> dev_skills;
  std::vector<std::string> publish_skills;
  std::vector<std::string> media_excluded;
  std::vector<std::string> generated_excluded;
  // Credential files the walk left out (files[] did not name them).
  std::vector<std::string> credentials_left_out;
  // Links whose real path lies outside the package folder, which the walk left out.
  std::vector<std::string> links_outside;
  // Root install.sh / uninstall.sh that lacked an executable bit and got one.
  std::vector<std::string> exec_bit_set;
  // Those of them whose working copy could not be changed (an immutable file, a read-only
  // mount): the bit is in the tarball only, and no note may say the fix landed locally.
  std::vector<std::string> exec_bit_not_local;

  platform::TempFolder temp_folder;
  Result<void> drop_temp_folder() { return temp_folder.path().empty() ? ok() : temp_folder.remove(); }
};

// One file of the package: its path as text (invalid bytes replaced; for matching and showing)
// and as the folder spells it (for opening). The two differ only for names that are not UTF-8.
struct PackageEntry {
  std::string text;
  std::string raw;
  // The inner ignore file (package path) whose lines leave this file out, as git would read the
  // folder; empty when none does. The package itself reads the root's ignore files only.
  std::string nested_ignore_file;
  // What fstat said of it when the list was made: the scan and the packer each compare theirs, so
  // the bytes packed are the bytes scanned.
  std::optional<platform::FileStamp> stamp = std::nullopt;
};

// A folder or entry the walk could not read, and why (an errno value).
struct UnreadablePath {
  std::string text;
  int error = 0;
};

// What the tarball of one run can hold, built once and handed to the linter and the packer.
struct PackageFileList {
  // Walk, root ignore files, files[] whitelist and the always-present files: the publish tree.
  std::vector<PackageEntry> selected;
  // Declared hero files that exist as plain files and are not selected: they ship on a first
  // publish, so the linter looks inside them too.
  std::vector<PackageEntry> declared_heroes;
  // The walk before the whitelist (a credential file only when files[] names it exactly).
  std::vector<std::string> walked;
  // Credential files the walk left out, as text.
  std::vector<std::string> credentials_left_out;
  // Links whose real path lies outside the package folder, as text (no link ever ships).
  std::vector<std::string> links_outside;
  // Folders (and entries) the walk could not read: the packer refuses while any is left.
  std::vector<UnreadablePath> unreadable;

  std::vector<std::string> selected_texts() const;
};

// The one list of a run.
PackageFileList build_package_file_list(const std::filesystem::path& package_dir, const Json& manifest);

// The walk filter: the root's ignore patterns and the README rule.
struct WalkFilter {
  IgnoreMatcher root_patterns;
};

bool is_walk_ignored(const WalkFilter& filter, std::string_view path, bool is_dir);

// The root's ignore files, read once; inner ignore files have no effect on a package.
WalkFilter read_package_walk_filter(const std::filesystem::path& package_dir);

// Walk, root ignore files and the `files` whitelist.
std::vector<std::string> select_package_files(const std::filesystem::path& package_dir, const Json& manifest);
// Walk and root ignore files only.
std::vector<std::string> list_all_package_files(const std::filesystem::path& package_dir);

// A package path that names a plain regular file: inside the package lexically, no component of it
// a link. Only such a file ships, whatever names it.
bool is_plain_package_file(const std::filesystem::path& package_dir, std::string_view package_path);

// Why a declared hero file cannot ship though a file is there, or nothing: it is (or passes through)
// a link, lies in a folder the walk never enters (.git/, node_modules/ and the like), or has a name
// the walk never ships (a credential file among them).
std::optional<std::string> hero_left_out_reason(const std::filesystem::path& package_dir, std::string_view path);

// The manifest's hero.path and hero.screenshot (strings only, leading "./" removed), in order.
std::vector<std::string> declared_hero_paths(const Json& manifest);

bool is_page_asset_media(std::string_view path, std::span<const std::string> declared_hero_paths,
                         bool ship_declared_hero);

bool is_uncovered_skill_file(std::string_view path, const std::set<std::string, std::less<>>& selected,
                             const PatternList& files);

// The file-list steps of the collection.
bool keep_in_files_selection(std::string_view path, const re2::RE2& readme, const PatternList& files);
std::pair<std::vector<std::string>, std::vector<std::string>> split_named_paths(std::span<const std::string> paths,
                                                                                std::span<const std::string> entries);
std::vector<std::string> dot_slash_paths(std::span<const std::string> paths);

// A package path that stays inside the package folder, lexically and through links, and names
// a regular file there: the resolved file. Nothing otherwise (it counts as not existing).
std::optional<std::filesystem::path> resolve_package_file(const std::filesystem::path& package_dir,
                                                          std::string_view package_path);

// A package path that stays inside the package folder, lexically and through links, whether it
// exists or not: the path with the links of its last component followed (to write or read it
// there). Nothing otherwise.
std::optional<std::filesystem::path> contained_package_path(const std::filesystem::path& package_dir,
                                                            std::string_view package_path);

// What the packer ships of a selection and the declared heroes under `options`, in its order (an
// output file inside the package aside): without dev-skills/ and publish-skills/, with the heroes
// when they ship, without page-asset media unless asked and without the generated paths. The
// checks that judge the tarball's contents read this, so they see exactly what ships.
struct ShippedEntries {
  std::vector<PackageEntry> shipped;
  std::vector<std::string> dev_skills;
  std::vector<std::string> publish_skills;
  std::vector<std::string> media_excluded;
  std::vector<std::string> generated_excluded;
};
ShippedEntries shipped_entries(std::vector<PackageEntry> selected, std::vector<PackageEntry> declared_heroes,
                               const Json& manifest, const PackageFileOptions& options);

// Every refusal the packer makes over a run's list, in its order: folders the walk could not read
// (their cause named), a files[] entry or declared hero that is (or passes through) a link leading
// outside the folder, skill files the files[] selection would drop. The packer returns the first;
// the lint reports each, so the dry run and the pack agree.
std::vector<std::string> packer_refusals(const std::filesystem::path& package_dir, const PackageFileList& list,
                                         const Json& manifest);

// Selects the files and writes the tarball: at `output` when given (through a temporary file
// beside it, renamed over it), else as "{name}-{version}.tgz" in a private temporary folder.
Result<PackageFiles> collect_package_files(const std::filesystem::path& package_dir, std::string_view name,
                                           std::string_view version, const Json& manifest,
                                           const std::optional<std::filesystem::path>& output,
                                           const PackageFileOptions& options);
// The same from a list built earlier in the run (the one the linter saw). A folder the walk
// could not read refuses, naming it, before anything is written.
Result<PackageFiles> collect_package_files(const std::filesystem::path& package_dir, std::string_view name,
                                           std::string_view version, const PackageFileList& list,
                                           const Json& manifest, const std::optional<std::filesystem::path>& output,
                                           const PackageFileOptions& options);

// The tarball of a run packed while the lint's scan reads the files (scan_shipped_files), so each
// shipped file is read once and the bytes packed are the bytes scanned. It is written for the
// options the run expects to pack with; the gzip work runs on threads of its own meanwhile.
// Nothing is changed on disk before collect(): a session dropped unused leaves the folder as it was.
class PackSession {
 public:
  // `list` must outlive the session.
  static Result<std::unique_ptr<PackSession>> start(const std::filesystem::path& package_dir,
                                                    const PackageFileList& list, const Json& manifest,
                                                    const PackageFileOptions& expected);
  ~PackSession();
  PackSession(const PackSession&) = delete;
  PackSession& operator=(const PackSession&) = delete;

  // The scan hands over each file in its list order: read whole and unchanged, with its bytes,
  // its open descriptor and what fstat said after the read...
  void add(const PackageEntry& entry, std::string_view bytes, int fd, const struct stat& st);
  // ...or not (unreadable, changed, too big to hold).
  void miss(const PackageEntry& entry);

  // What collect_package_files gives over the same list, with the tarball in `bytes`. When
  // `options` ship other members than expected, or a member did not reach the session whole, the
  // files are packed anew by collect_package_files (into a temporary folder).
  Result<PackageFiles> collect(std::string_view name, std::string_view version, const PackageFileOptions& options);

  struct State;

 private:
  PackSession() = default;
  std::unique_ptr<State> state_;
};

}  // namespace zw
