/*
 * Walks a package folder, decides which files take part in an upload and packs them into a
 * tarball. A recursive walk applies the fixed exclusions and the ignore files;
 * build_package_file_list then sets credential files aside, applies the manifest's files[] and
 * looks up declared hero files. shipped_entries turns that list into the final members, and
 * packer_refusals can stop the run. collect_package_files reopens the members from disk and writes
 * the tarball, while PackSession builds the stream in memory from bytes handed over in list order
 * and falls back to collect_package_files when its result cannot be used.
 */
#include "core/package_files/package_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <set>
#include <unordered_map>

#include <re2/re2.h>

#include "core/package_files/tarball_writer.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/real_path.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Folder names the walk skips at every depth, compared exactly and before the ignore patterns are
// asked, so no negated ignore line brings one back.
constexpr std::array<std::string_view, 5> kExcludedDirs = {".git", ".zorvpkg", "__MACOSX", "node_modules",
                                                           ".zorvpkg-build"};
// whitelist_entries appends these when the manifest has a files[] array and the selection lacks
// them.
constexpr std::array<std::string_view, 3> kAlwaysPresent = {"package.json", "README.md", "LICENSE"};

// Removes repeated prefixes, so "././a" becomes "a". Only the front is touched: "a/./b" stays as
// it is.
std::string_view strip_dot_slash(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

// Takes a bare name, not a path, so the rule holds at any depth. The two Windows names are
// compared without regard to ASCII case, the others exactly.
bool is_excluded_file_name(std::string_view name) {
  return platform::is_temp_name(name) || name == ".pkgignore" || name == ".zorvignore" || name.ends_with(".tgz") ||
         name.starts_with("._") || name == ".DS_Store" || ascii_iequals(name, "desktop.ini") ||
         ascii_iequals(name, "thumbs.db");
}

// Limited to names directly in the package folder: "README.md" is kept, "docs/README.md" gets no
// special treatment and follows the ignore lines.
bool is_root_always_kept(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return false;
  if (path == "LICENSE" || path == "README.md" || path == "package.json") return true;
  return re2::RE2::PartialMatch(path, readme_regex());
}

// One walked file, and whether its name is a credential file's.
struct WalkedFile {
  PackageEntry entry;
  // Set by the walk, which still lists the file; build_package_file_list and
  // list_all_package_files decide what to do with it.
  bool credential = false;
};

// One inner ignore file: its folder's package path (text), its own package path, its lines.
struct NestedFrame {
  // Has no trailing "/"; nested_exclusion counts on that when it cuts the prefix off a path.
  std::string prefix;
  std::string file;
  // Holds the lines of this one file rather than of the whole folder, so a verdict can be traced
  // to the file that gave it.
  IgnoreMatcher matcher;
};

// One instance serves the whole recursion. The filter and the output are references, so both must
// outlive the walk.
struct WalkState {
  const WalkFilter& filter;
  std::vector<WalkedFile>& out;
  // May be null, in which case unreadable paths are passed over without a record.
  std::vector<UnreadablePath>* unreadable;
  // The inner ignore files of the folders above the current one, outermost first.
  std::vector<NestedFrame> frames;
  // Links whose real path lies outside the package folder (which never ship, like every link,
  // but are named so the user knows), when asked for; the package folder's real path.
  std::vector<std::string>* links_outside = nullptr;
  // Stays empty when the package folder cannot be resolved; each link that gets as far as the
  // comparison is then reported as leading outside.
  std::optional<std::string> root_real = {};
};

// The inner ignore file whose lines leave `rel` out, or nothing: deeper folders decide first and,
// within one folder, the later file; a re-including line ends the search.
const NestedFrame* nested_exclusion(const std::vector<NestedFrame>& frames, std::string_view rel, bool is_dir) {
  // Frames are pushed outermost first and, within a folder, in the order of NESTED_IGNORE_FILES,
  // so walking backwards gives the deepest and latest file the first say.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    // Patterns are relative to their own folder. With prefix "a/b" and rel "a/b/c.txt" the cut is
    // at 4, leaving "c.txt". This needs rel to lie below each frame's folder, which holds because
    // walk_entries pops its frames before returning.
    std::string_view below = rel.substr(it->prefix.size() + 1);
    // A frame without a matching line passes the question outward; a verdict of false stops here
    // and returns null, so an outer file cannot exclude what an inner one re-included.
    if (auto v = it->matcher.verdict(below, is_dir)) return *v ? &*it : nullptr;
  }
  return nullptr;
}

// ENOENT is dropped because an entry that vanished during the walk has nothing left to ship.
void note_unreadable(WalkState& st, std::string text, int err) {
  if (st.unreadable && err != ENOENT) st.unreadable->push_back({std::move(text), err});
}

// `inherited`: the inner ignore file that leaves a folder above out (git never looks below it).
void walk_entries(WalkState& st, const std::string& dir_raw, const std::string& prefix_text,
                  const std::string& prefix_raw, const std::string& inherited) {
  // The folder is read completely and closed before any subfolder is entered, so deep trees do not
  // hold one open descriptor per level.
  DIR* d = ::opendir(dir_raw.empty() ? "." : dir_raw.c_str());
  if (!d) {
    note_unreadable(st, prefix_text.empty() ? std::string("./") : prefix_text + "/", errno);
    return;
  }
  // The name is kept as raw bytes for opening the file later; the decoded text is worked out in
  // the second pass. The stamp is filled for regular files only.
  struct Item {
    std::string name;
    bool is_dir;
    platform::FileStamp stamp{};
  };
  std::vector<Item> items;
  // Lets fstatat look names up relative to the open folder. The descriptor belongs to the DIR and
  // is closed by closedir.
  int dfd = ::dirfd(d);
  while (true) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // errno must be cleared before each call to tell the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      // After a read error the entries already seen are still walked, and the folder itself is
      // recorded as unreadable with a trailing "/".
      if (errno != 0) note_unreadable(st, prefix_text.empty() ? std::string("./") : prefix_text + "/", errno);
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat sb;
    // Links (whatever they point to), FIFOs, sockets and devices never ship.
    if (::fstatat(dfd, e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
      // Unknown kind: it matters unless the walk would leave it out as a file and as a folder.
      const int err = errno;
      // errno was saved before this point because the calls below may overwrite it.
      std::string name_text = utf8::decode_lossy(n);
      std::string rel = prefix_text.empty() ? name_text : prefix_text + "/" + name_text;
      bool dropped_as_dir = platform::is_temp_name(name_text) || is_walk_ignored(st.filter, rel, true) ||
                            std::find(kExcludedDirs.begin(), kExcludedDirs.end(), name_text) != kExcludedDirs.end();
      bool dropped_as_file = is_excluded_file_name(name_text) || is_walk_ignored(st.filter, rel, false);
      // Silence needs both answers to be "dropped". An entry named "x.tgz" that cannot be examined
      // would be skipped as a file but entered as a folder, so it is reported unless an ignore
      // line also covers it as a folder.
      if (!(dropped_as_dir && dropped_as_file)) note_unreadable(st, std::move(rel), err);
      continue;
    }
    if (S_ISDIR(sb.st_mode)) {
      items.push_back({std::string(n), true});
    } else if (S_ISREG(sb.st_mode)) {
      items.push_back({std::string(n), false, platform::file_stamp(sb)});
    } else if (S_ISLNK(sb.st_mode) && st.links_outside) {
      std::string name_text = utf8::decode_lossy(n);
      std::string rel = prefix_text.empty() ? name_text : prefix_text + "/" + name_text;
      // A link whose name the walk would leave out anyway is not worth telling the user about, so
      // it is judged as a file before its target is resolved.
      if (is_excluded_file_name(name_text) || is_walk_ignored(st.filter, rel, false)) continue;
      auto real = platform::real_path(std::filesystem::path(dir_raw.empty() ? "." : dir_raw) / std::string(n));
      // A dangling link has no real path and counts as leading outside.
      if (!st.root_real || !real || !platform::real_path_inside(*st.root_real, *real))
        st.links_outside->push_back(std::move(rel));
    }
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting by raw bytes makes the list repeatable, and the
  // tarball's member order follows from it.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

  // This folder's own ignore files, for the verdicts below it (the root's are the walk filter).
  std::size_t pushed = 0;
  // Below a folder that is already left out, inner ignore files are not read, since nothing they
  // say could bring a file back.
  if (!prefix_text.empty() && inherited.empty()) {
    for (std::string_view name : NESTED_IGNORE_FILES) {
      // Only regular files got into items, so an ignore file that is a link is not read here.
      bool present =
          std::any_of(items.begin(), items.end(), [&](const Item& i) { return !i.is_dir && i.name == name; });
      if (!present) continue;
      std::string_view one[] = {name};
      auto patterns = parse_ignore_patterns(std::filesystem::path(dir_raw), one);
      if (patterns.empty()) continue;
      // Each file gets its own frame, named by its package path, because that path is what an
      // excluded entry carries in its nested field.
      st.frames.push_back({prefix_text, prefix_text + "/" + std::string(name), IgnoreMatcher(std::move(patterns))});
      ++pushed;
    }
  }

  for (const auto& it : items) {
    std::string name_text = utf8::decode_lossy(it.name);
    std::string rel_text = prefix_text.empty() ? name_text : prefix_text + "/" + name_text;
    std::string rel_raw = prefix_raw.empty() ? it.name : prefix_raw + "/" + it.name;
    // Starts from the folder's exclusion, if any. A non-empty value skips the frame lookup below,
    // so a re-including line deeper down has no effect.
    std::string nested = inherited;
    if (it.is_dir) {
      if (std::find(kExcludedDirs.begin(), kExcludedDirs.end(), name_text) != kExcludedDirs.end()) continue;
      if (platform::is_temp_name(name_text)) continue;
      // The root ignore files cut the folder off entirely, whereas an inner ignore file further
      // down only marks what it matches: the walk goes on and the entries are listed with the
      // file's name.
      if (is_walk_ignored(st.filter, rel_text, true)) continue;
      if (nested.empty() && !st.frames.empty())
        if (const NestedFrame* f = nested_exclusion(st.frames, rel_text, true)) nested = f->file;
      walk_entries(st, dir_raw + "/" + it.name, rel_text, rel_raw, nested);
    } else {
      if (is_excluded_file_name(name_text) || is_walk_ignored(st.filter, rel_text, false)) continue;
      if (nested.empty() && !st.frames.empty())
        if (const NestedFrame* f = nested_exclusion(st.frames, rel_text, false)) nested = f->file;
      // Has to be worked out first, as the next line moves rel_text away.
      bool credential = is_credential_file_name(rel_text);
      st.out.push_back({PackageEntry{std::move(rel_text), std::move(rel_raw), std::move(nested), it.stamp}, credential});
    }
  }
  // Removes just the frames this call pushed, so a sibling folder is not judged by them.
  for (; pushed > 0; --pushed) st.frames.pop_back();
}

// Entries come out depth first, folder by folder: "a/x" precedes "a.txt", because the names "a"
// and "a.txt" are sorted before "a" is entered.
std::vector<WalkedFile> walk_all(const std::filesystem::path& package_dir, std::vector<UnreadablePath>* unreadable,
                                 std::vector<std::string>* links_outside = nullptr) {
  WalkFilter filter = read_package_walk_filter(package_dir);
  std::vector<WalkedFile> out;
  // The state refers to the two locals above, which live until the recursion is done. The package
  // folder's real path is resolved once here for all link checks.
  WalkState st{filter, out, unreadable, {}, links_outside, platform::real_path(package_dir)};
  walk_entries(st, package_dir.native(), "", "", "");
  return out;
}

std::vector<std::string> texts(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// Tells "no whitelist" from "empty whitelist": without a files array the result is nothing and all
// walked files stay, while an empty array still yields a list and so still restricts the
// selection.
std::optional<std::vector<std::string>> files_entries(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  const Json* files = json::find(manifest, "files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  return json::string_elements(files);
}

// The wording follows the count: one path gives "drop it" and "installed copy", two or more give
// "drop them" and "installed copies".
std::string skill_coverage_message(const std::vector<std::string>& paths) {
  const std::string joined = join(paths, ", ");
  bool one = paths.size() == 1;
  return fmt::format(
      "package.json files[] does not cover {} skill file(s) on disk: {}. Publishing would silently drop {} and the "
      "next pkg update would DELETE the installed cop{} from ~/.claude/skills (zorv/wiki#142). Add the path(s) to "
      "files[] (e.g. \"skills/**\"), or exclude deliberately with a .pkgignore line or a \"!path\" files[] entry",
      paths.size(), joined, one ? "it" : "them", one ? "y" : "ies");
}

// Opens a member for reading without blocking on something that turned into a FIFO.
platform::UniqueFd open_member(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last component has become a link since the walk;
  // folders above it are still followed. A failed open comes back as an empty descriptor with
  // errno set, so the caller has to read errno at once.
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

// The executable bits a root install.sh or uninstall.sh without any gets (those the umask
// allows), in the tarball and in the working copy; 0 for any other file.
unsigned exec_bits_to_add(std::string_view text, unsigned perm, unsigned umask_bits) {
  // With perm 0644 and umask 022 the result is 0111, giving 0755; with umask 077 it is 0100,
  // giving 0744. One executable bit already present, as in 0744, means nothing is added. Only the
  // root scripts match, since the text is the whole package path.
  if ((text != "install.sh" && text != "uninstall.sh") || (perm & 0111) != 0) return 0;
  return 0111 & ~umask_bits;
}

// What remains of a PackageEntry once the selection is settled: the text is for messages and
// results, the raw spelling for opening the file and naming it in the tarball.
struct Member {
  std::string text;  // the package path as text
  std::string raw;   // the package path as the folder spells it
  std::optional<platform::FileStamp> stamp;  // as the list (and so the scan) saw it
};
}  // namespace

// Compiled on the first call and shared afterwards; initialisation of a function-local static is
// safe across threads.
const re2::RE2& readme_regex() {
  static const re2::RE2 re{std::string(README_PATTERN)};
  return re;
}

bool is_walk_ignored(const WalkFilter& filter, std::string_view path, bool is_dir) {
  if (filter.root_patterns.empty()) return false;
  // Asked before the patterns, so an ignore line such as "*.md" cannot drop the root README.md.
  if (is_root_always_kept(path)) return false;
  // No matching line means not ignored.
  return filter.root_patterns.verdict(path, is_dir).value_or(false);
}

// The three files form one ordered list in which the last match wins, so a .pkgignore line
// overrides .zorvignore, and that one overrides .gitignore.
WalkFilter read_package_walk_filter(const std::filesystem::path& package_dir) {
  return WalkFilter{IgnoreMatcher(parse_ignore_patterns(package_dir, PACKAGE_IGNORE_FILES))};
}

// Credential files are left out without being named, and unreadable paths go unreported; callers
// that need either use build_package_file_list.
std::vector<std::string> list_all_package_files(const std::filesystem::path& package_dir) {
  std::vector<std::string> out;
  for (auto& e : walk_all(package_dir, nullptr))
    if (!e.credential) out.push_back(std::move(e.entry.text));
  return out;
}

std::vector<std::string> select_package_files(const std::filesystem::path& package_dir, const Json& manifest) {
  return build_package_file_list(package_dir, manifest).selected_texts();
}

std::vector<std::string> PackageFileList::selected_texts() const { return texts(selected); }

namespace {

// The package path without its leading "./" when it is relative and no ".." component climbs out.
std::optional<std::string_view> lexically_inside(std::string_view package_path) {
  // The result is a view into the argument, so the caller's string must stay alive while it is
  // used.
  std::string_view p = strip_dot_slash(package_path);
  if (p.empty() || p.front() == '/') return std::nullopt;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    // Whole components are compared: "a..b" passes, while "a/../b" is turned down even though it
    // would end up inside. The check is purely textual and knows nothing of links.
    if (p.substr(i, j - i) == "..") return std::nullopt;
    i = j + 1;
  }
  return p;
}

}  // namespace

// Answers for paths that may not exist yet. The links are resolved first, then the place they lead
// to is compared with the real package folder; the returned path is the resolved one, not the
// realpath result.
std::optional<std::filesystem::path> contained_package_path(const std::filesystem::path& package_dir,
                                                            std::string_view package_path) {
  auto p = lexically_inside(package_path);
  if (!p) return std::nullopt;
  auto resolved = platform::resolve_links(package_dir / std::filesystem::path(std::string(*p)));
  if (!resolved) return std::nullopt;
  char real_root[PATH_MAX];
  char real_target[PATH_MAX];
  if (!::realpath(package_dir.c_str(), real_root)) return std::nullopt;
  // lstat looks at the resolved path itself, so a last hop that is still a link counts as existing
  // and is judged by its real target.
  struct stat st {};
  if (::lstat(resolved->c_str(), &st) == 0) {
    // It exists: where it really is decides (a link's last hop may name "." or "..").
    if (!::realpath(resolved->c_str(), real_target)) return std::nullopt;
    if (!platform::real_path_inside(real_root, real_target, false)) return std::nullopt;
    return *resolved;
  }
  // Not there yet: its folder must be the package folder or lie inside it.
  std::filesystem::path parent = resolved->parent_path();
  // A bare file name has an empty parent path, which realpath would reject.
  if (parent.empty()) parent = ".";
  if (!::realpath(parent.c_str(), real_target)) return std::nullopt;
  if (!platform::real_path_inside(real_root, real_target, true)) return std::nullopt;
  return *resolved;
}

std::optional<std::filesystem::path> resolve_package_file(const std::filesystem::path& package_dir,
                                                          std::string_view package_path) {
  // Lexically: no ".." component may climb out.
  auto inside = lexically_inside(package_path);
  if (!inside) return std::nullopt;
  std::string_view p = *inside;
  std::filesystem::path full = package_dir / std::filesystem::path(std::string(p));
  char real_root[PATH_MAX];
  char real_file[PATH_MAX];
  // realpath fails on a path that does not exist, so this function answers for existing files
  // only. Unlike plain_package_file it accepts links, as long as the final target lies inside the
  // package.
  if (!::realpath(package_dir.c_str(), real_root) || !::realpath(full.c_str(), real_file)) return std::nullopt;
  if (!platform::real_path_inside(real_root, real_file, false)) return std::nullopt;
  struct stat st;
  // The stat is done on the real path, so folders and devices are turned down whatever the package
  // path looked like.
  if (::stat(real_file, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::filesystem::path(real_file);
}

// The root names are accepted before the globs are asked, so an entry such as "!README.md" does
// not remove them. Paths in subfolders are left to the patterns alone.
bool keep_in_files_selection(std::string_view path, const re2::RE2& readme, const PatternList& files) {
  if (path.find('/') == std::string_view::npos) {
    if (path == "package.json" || path == "README.md" || path == "LICENSE") return true;
    if (re2::RE2::PartialMatch(path, readme)) return true;
  }
  return pattern_list_matches(files, path);
}

namespace {

// A package path that names a plain regular file: inside the package lexically, no component a
// link (a link to a file inside the package never ships, whatever adds it).
bool plain_package_file(const std::filesystem::path& package_dir, std::string_view package_path) {
  auto inside = lexically_inside(package_path);
  if (!inside) return false;
  std::string_view p = *inside;
  std::string walked = package_dir.native();
  std::size_t i = 0;
  while (true) {
    std::size_t j = p.find('/', i);
    std::string_view part = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Turns down "a//b", "a/./b" and a trailing "/", so an accepted path is spelled the way the
    // walk would spell it and can be compared with walked entries as text.
    if (part.empty() || part == ".") return false;
    walked += "/";
    walked += part;
    struct stat st {};
    // lstat does not follow the component just added, and each earlier one has already been seen
    // to be a real folder, so no link takes part in the lookup.
    if (::lstat(walked.c_str(), &st) != 0) return false;
    // The last component must be a regular file. One before it must be a folder, and a link to a
    // folder fails that test because lstat reports the link.
    if (j == std::string_view::npos) return S_ISREG(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    i = j + 1;
  }
}

// An entry for a plain package file, with its stamp.
PackageEntry stamped_entry(const std::filesystem::path& package_dir, const std::string& path) {
  PackageEntry e{path, path, {}};
  struct stat st {};
  // If the file is gone the stamp stays empty, and the packer then has nothing to compare the
  // opened file with.
  if (::lstat((package_dir / path).c_str(), &st) == 0) e.stamp = platform::file_stamp(st);
  return e;
}

// Walked entries keep their order; files added from kAlwaysPresent go to the end.
std::vector<PackageEntry> whitelist_entries(std::vector<PackageEntry> walked, const std::filesystem::path& package_dir,
                                            const Json& manifest) {
  auto entries = files_entries(manifest);
  // Without a files array the walk's result is the selection.
  if (!entries) return walked;
  PatternList files = pattern_list(*entries);
  std::vector<PackageEntry> kept;
  for (auto& e : walked)
    if (keep_in_files_selection(e.text, readme_regex(), files)) kept.push_back(std::move(e));
  for (std::string_view name : kAlwaysPresent) {
    if (std::any_of(kept.begin(), kept.end(), [&](const PackageEntry& e) { return e.text == name; })) continue;
    // The extra files must pass the same no-link rule as the walk, so a LICENSE that is a link is
    // not added.
    if (plain_package_file(package_dir, name)) kept.push_back(stamped_entry(package_dir, std::string(name)));
  }
  return kept;
}

// Whether a files[] entry names the path exactly (trimmed, leading "./" removed).
bool named_exactly(std::span<const std::string> entries, std::string_view path) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const std::string& e) { return strip_dot_slash(utf8::trim(e)) == path; });
}

}  // namespace

bool is_plain_package_file(const std::filesystem::path& package_dir, std::string_view package_path) {
  return plain_package_file(package_dir, package_path);
}

// Checks the path component by component from the package folder down and returns the first reason
// found. An empty result means no rule forbids the file, not that the file exists: a component
// that lstat cannot find is passed over.
std::optional<std::string> hero_left_out_reason(const std::filesystem::path& package_dir, std::string_view path) {
  auto inside = lexically_inside(path);
  if (!inside) return std::string("it lies outside the package folder");
  std::string_view p = *inside;
  std::string walked = package_dir.native();
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    const bool last = j == std::string_view::npos;
    std::string_view part = p.substr(i, last ? std::string_view::npos : j - i);
    walked += "/";
    walked += part;
    struct stat st {};
    // Names the path up to the link. If "img" is a link, "img/shot.png" is reported as "img".
    if (::lstat(walked.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fmt::format("{} is a link, and links never ship", p.substr(0, last ? p.size() : j));
    const std::string text = utf8::decode_lossy(part);
    // Folder rules apply to the components before the last, file rules to the last one, as in the
    // walk.
    if (!last && (platform::is_temp_name(text) ||
                  std::find(kExcludedDirs.begin(), kExcludedDirs.end(), text) != kExcludedDirs.end()))
      return fmt::format("it lies in {}/, which never ships", p.substr(0, j));
    if (last && is_excluded_file_name(text)) return std::string("files of that name never ship");
    if (last && is_credential_file_name(p)) return std::string("it is a credential file, which never ships");
    if (last) break;
    i = j + 1;
  }
  return std::nullopt;
}

// The steps depend on their order: credential files are removed before files[] is applied, and
// hero files are looked up once the selection is known.
PackageFileList build_package_file_list(const std::filesystem::path& package_dir, const Json& manifest) {
  PackageFileList list;
  std::vector<WalkedFile> walked = walk_all(package_dir, &list.unreadable, &list.links_outside);
  // Links are recorded in the order readdir returned them, so they are sorted to give a stable
  // report.
  std::sort(list.links_outside.begin(), list.links_outside.end());
  const std::vector<std::string> entries = files_entries(manifest).value_or(std::vector<std::string>{});
  std::vector<PackageEntry> all;
  all.reserve(walked.size());
  for (auto& w : walked) {
    // Must happen before whitelist_entries, where a glob such as "**" would select the file like
    // any other. Without a files array entries is empty and all credential files are left out.
    if (w.credential && !named_exactly(entries, w.entry.text)) {
      list.credentials_left_out.push_back(std::move(w.entry.text));
      continue;
    }
    all.push_back(std::move(w.entry));
  }
  // Taken before the entries are moved into the selection. It is the state before files[], which
  // packer_refusals needs to find skill files that files[] dropped.
  list.walked = texts(all);
  list.selected = whitelist_entries(std::move(all), package_dir, manifest);
  for (const auto& h : declared_hero_paths(manifest)) {
    auto same = [&](const PackageEntry& e) { return e.text == h; };
    // Skips a hero that is already selected, and the second of two keys that name the same file.
    if (std::any_of(list.selected.begin(), list.selected.end(), same) ||
        std::any_of(list.declared_heroes.begin(), list.declared_heroes.end(), same))
      continue;
    // Both tests are needed: the first proves the file exists without links, the second applies
    // the name and credential rules. The heroes stay apart from the selection because
    // shipped_entries adds them on request only.
    if (plain_package_file(package_dir, h) && !hero_left_out_reason(package_dir, h))
      list.declared_heroes.push_back(stamped_entry(package_dir, h));
  }
  return list;
}

// Returns up to two paths, "path" first, without a leading "./" so they compare equal to walked
// package paths. Duplicates are kept, and nothing is checked on disk.
std::vector<std::string> declared_hero_paths(const Json& manifest) {
  std::vector<std::string> out;
  if (!manifest.is_object()) return out;
  auto hero = manifest.find("hero");
  if (hero == manifest.end() || !hero->is_object()) return out;
  for (const char* key : {"path", "screenshot"}) {
    auto v = hero->find(key);
    if (v != hero->end() && v->is_string()) out.emplace_back(strip_dot_slash(v->get_ref<const std::string&>()));
  }
  return out;
}

bool is_page_asset_media(std::string_view path, std::span<const std::string> declared, bool ship_declared_hero) {
  // The declaration decides before the name does: a declared "screenshots/a.png" ships when
  // ship_declared_hero is set, while an undeclared neighbour still counts as page media.
  if (std::find(declared.begin(), declared.end(), path) != declared.end()) return !ship_declared_hero;
  // Only the extension test ignores case, so "Demo.MP4" counts as media; the folder name must be
  // spelled "screenshots".
  std::string lower = ascii_lower(path);
  if (lower.ends_with(".mp4") || lower.ends_with(".webm") || lower.ends_with(".mov")) return true;
  return path == "screenshots" || path.starts_with("screenshots/");
}

bool is_uncovered_skill_file(std::string_view path, const std::set<std::string, std::less<>>& selected,
                             const PatternList& files) {
  // Matches "SKILL.md", "skills/SKILL.md" and "skills/a/b/SKILL.md", but not "docs/SKILL.md".
  bool skill = path == "SKILL.md" || (path.starts_with("skills/") && path.ends_with("/SKILL.md"));
  if (!skill) return false;
  if (selected.find(path) != selected.end()) return false;
  // An exclusion that matches shows the omission was deliberate, so it is not reported.
  for (const auto& g : files.exclude)
    if (glob_matches(g, path)) return false;
  return true;
}

// The first list holds the paths no entry names, the second those named exactly; both keep the
// input order. Entries lose a leading "./" before the comparison, paths are taken as they are.
std::pair<std::vector<std::string>, std::vector<std::string>> split_named_paths(std::span<const std::string> paths,
                                                                                std::span<const std::string> entries) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : paths) {
    bool named = false;
    for (const auto& e : entries)
      if (strip_dot_slash(e) == p) {
        named = true;
        break;
      }
    (named ? out.second : out.first).push_back(p);
  }
  return out;
}

// Gives paths the "./" prefix that tarball members carry.
std::vector<std::string> dot_slash_paths(std::span<const std::string> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back("./" + p);
  return out;
}

// Takes both lists by value and moves entries out of them. The collector and PackSession both come
// through here, which is what makes their member lists comparable.
ShippedEntries shipped_entries(std::vector<PackageEntry> list, std::vector<PackageEntry> heroes, const Json& manifest,
                               const PackageFileOptions& options) {
  // 3. Folders that never ship.
  ShippedEntries result;
  std::vector<PackageEntry> kept;
  for (auto& e : list) {
    // The prefix includes the "/", so a root file called "dev-skills" is not caught.
    if (e.text.starts_with("dev-skills/")) {
      result.dev_skills.push_back(std::move(e.text));
    } else if (e.text.starts_with("publish-skills/")) {
      result.publish_skills.push_back(std::move(e.text));
    } else {
      kept.push_back(std::move(e));
    }
  }
  list = std::move(kept);

  // 4. The declared hero files, when asked for.
  const std::vector<std::string> declared = declared_hero_paths(manifest);
  if (options.ship_declared_hero)
    for (auto& h : heroes)
      if (std::none_of(list.begin(), list.end(), [&](const PackageEntry& e) { return e.text == h.text; }))
        list.push_back(std::move(h));
  // 5. Page-asset media.
  if (!options.include_media) {
    // The predicate also records the path. std::erase_if applies it once per element, so a path is
    // noted once, and it is copied because the entry is still in the list.
    std::erase_if(list, [&](const PackageEntry& e) {
      if (!is_page_asset_media(e.text, declared, options.ship_declared_hero)) return false;
      result.media_excluded.push_back(e.text);
      return true;
    });
  }
  // 6. Paths the wiki generates itself.
  if (!options.generated_paths.empty()) {
    // Runs last, so a generated path is removed even when it came in as a declared hero.
    std::erase_if(list, [&](const PackageEntry& e) {
      bool named = std::any_of(options.generated_paths.begin(), options.generated_paths.end(),
                               [&](const std::string& g) { return strip_dot_slash(g) == e.text; });
      if (named) result.generated_excluded.push_back(e.text);
      return named;
    });
  }
  result.shipped = std::move(list);
  return result;
}

namespace {

// A files[] entry that names one path (no pattern, no exclusion), as a package path.
std::optional<std::string> literal_entry(std::string_view entry) {
  // " ./docs/ " gives "docs". Entries with "!" or a glob character name no single path and yield
  // nothing.
  std::string_view e = strip_dot_slash(utf8::trim(entry));
  if (e.empty() || e.starts_with('!') || e.find_first_of("*?[{") != std::string_view::npos) return std::nullopt;
  while (e.ends_with('/')) e.remove_suffix(1);
  // An entry made of slashes alone is empty by now.
  if (e.empty()) return std::nullopt;
  return std::string(e);
}

// A path that is too long gets its own advice, since making it readable would not help.
std::string unreadable_text(const UnreadablePath& u) {
  if (u.error == ENAMETOOLONG)
    return fmt::format("reading {}: the path is longer than the system lets a program open (File name too long). "
                       "Nothing was packed: move it up to a shorter path, or leave it out with a .pkgignore line",
                       u.text);
  return fmt::format("reading {}: {}. Nothing was packed: make it readable, or leave it out with a .pkgignore line",
                     u.text, Error::from_errno(u.error).text());
}

}  // namespace

std::vector<std::string> packer_refusals(const std::filesystem::path& package_dir, const PackageFileList& list,
                                         const Json& manifest) {
  // Unreadable paths come first, then links leading outside, then skill coverage. The order
  // matters because collect_package_files reports just the first entry.
  std::vector<std::string> out;
  // A folder that could not be read may hold files that would ship: refuse, as for a file.
  for (const auto& u : list.unreadable) {
    // Nothing below these folders ships. The walk records an unreadable folder with a trailing
    // "/", so the folder itself matches the prefix too.
    if (u.text.starts_with("dev-skills/") || u.text.starts_with("publish-skills/")) continue;
    out.push_back(unreadable_text(u));
  }
  // A path the manifest names that leads out of the folder through a link: nothing leaves by it.
  std::vector<std::string> named;
  if (auto entries = files_entries(manifest))
    for (const auto& e : *entries)
      if (auto p = literal_entry(e)) named.push_back(std::move(*p));
  for (auto& h : declared_hero_paths(manifest))
    if (auto p = literal_entry(h)) named.push_back(std::move(*p));
  std::set<std::string> seen;
  for (const auto& p : named) {
    // Each path is tested once, even if files[] and the hero both name it. Paths that climb out
    // textually are skipped here, since they match no walked file.
    if (!lexically_inside(p) || !seen.insert(p).second) continue;
    if (platform::link_leading_outside(package_dir, std::filesystem::path(p)))
      out.push_back(fmt::format("refused: '{}' is a link that leads outside {}. Nothing was sent.", p,
                                platform::path_text(platform::real_path(package_dir).value_or(package_dir.native()))));
  }
  // Skill files on disk that the files[] selection would drop without saying so.
  if (auto entries = files_entries(manifest)) {
    PatternList files = pattern_list(*entries);
    std::set<std::string, std::less<>> selected;
    for (const auto& e : list.selected) selected.insert(e.text);
    std::vector<std::string> uncovered;
    // Uses the walked list, so a skill file already removed by a root ignore line raises no
    // refusal.
    for (const auto& p : list.walked)
      if (is_uncovered_skill_file(p, selected, files)) uncovered.push_back(p);
    if (!uncovered.empty()) out.push_back(skill_coverage_message(uncovered));
  }
  return out;
}

Result<PackageFiles> collect_package_files(const std::filesystem::path& package_dir, std::string_view name,
                                           std::string_view version, const Json& manifest,
                                           const std::optional<std::filesystem::path>& output,
                                           const PackageFileOptions& options) {
  // Walks the folder anew and hands over to the overload below; callers that already hold a list
  // use that one directly.
  return collect_package_files(package_dir, name, version, build_package_file_list(package_dir, manifest), manifest,
                               output, options);
}

Result<PackageFiles> collect_package_files(const std::filesystem::path& package_dir, std::string_view name,
                                           std::string_view version, const PackageFileList& source,
                                           const Json& manifest, const std::optional<std::filesystem::path>& output,
                                           const PackageFileOptions& options) {
  // Comes before any output is created, so a refused run leaves no tarball behind.
  if (auto refusals = packer_refusals(package_dir, source, manifest); !refusals.empty())
    return Error(std::move(refusals.front()));
  // Copies, as the caller keeps its list and the steps below take entries out.
  std::vector<PackageEntry> list = source.selected;
  std::vector<PackageEntry> heroes = source.declared_heroes;
  // The tarball never packs itself: a listed file that is the file at the output path stays out.
  if (output) {
    struct stat out_st {};
    // If the output does not exist yet, no listed file can be it and nothing is removed.
    if (::stat(output->c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode)) {
      auto is_output = [&](const PackageEntry& e) {
        struct stat st {};
        // Device and inode identify the file, so a different spelling of the path or a hard link
        // to it is recognised as well.
        return ::lstat((package_dir / std::filesystem::path(e.raw)).c_str(), &st) == 0 &&
               st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino;
      };
      // Both lists need the check, because a hero file can join the members later.
      std::erase_if(list, is_output);
      std::erase_if(heroes, is_output);
    }
  }

  // 3-6.
  PackageFiles result;
  result.credentials_left_out = source.credentials_left_out;
  result.links_outside = source.links_outside;
  ShippedEntries split = shipped_entries(std::move(list), std::move(heroes), manifest, options);
  list = std::move(split.shipped);
  result.dev_skills = std::move(split.dev_skills);
  result.publish_skills = std::move(split.publish_skills);
  result.media_excluded = std::move(split.media_excluded);
  result.generated_excluded = std::move(split.generated_excluded);
  // 7.
  if (list.empty())
    return Error(
        "nothing to package: no files matched after applying excludes / the 'files' whitelist (dev-skills/ and "
        "publish-skills/ never ship). Check your package.json 'files' field and .zorvignore.");

  // Every member is opened by the bytes of its name and never followed.
  std::vector<Member> members;
  members.reserve(list.size());
  for (auto& e : list) members.push_back({std::move(e.text), std::move(e.raw), e.stamp});
  // 8. Where the tarball goes.
  std::filesystem::path tarball;
  platform::TempFile staged;
  int out_fd = -1;
  platform::UniqueFd default_fd;
  if (output) {
    tarball = *output;
    // The stream goes to a temporary file beside the target and replaces it at the end, so a run
    // that fails halfway leaves an earlier tarball as it was.
    staged = ZW_TRY(platform::TempFile::create_beside(tarball, "partial").context("writing {}",
                                                                                  platform::path_text(tarball)));
    out_fd = staged.fd();
  } else {
    std::string file_name = fmt::format("{}-{}.tgz", name, version);
    // Name and version become a file name, so the result is checked before it is joined to a
    // folder.
    ZW_TRY_VOID(check_safe_name("tarball", file_name, "the manifest"));
    // The folder handle lives in the result, so it stays with the tarball path handed to the
    // caller.
    result.temp_folder = ZW_TRY(platform::TempFolder::create("zorv-wiki-"));
    tarball = result.temp_folder.path() / file_name;
    // O_EXCL refuses a file that is already there, and the umask narrows 0666.
    default_fd.reset(::open(tarball.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!default_fd) {
      Error e = Error::from_errno(errno);
      e.push_context(fmt::format("writing {}", platform::path_text(tarball)));
      return e;
    }
    out_fd = default_fd.get();
  }
  const std::string shown = platform::path_text(tarball);

  // 9-12. The tarball, written from the list in its order.
  auto writer = ZW_TRY(TarballWriter::open(out_fd, tarball));
  const unsigned umask_bits = platform::current_umask();
  for (const auto& m : members) {
    platform::UniqueFd fd = open_member(package_dir / std::filesystem::path(m.raw));
    if (!fd) {
      Error e = Error::from_errno(errno);
      e.push_context(fmt::format("opening {}", m.text));
      e.push_context(fmt::format("writing {}", shown));
      return e;
    }
    struct stat st;
    // Asks the open descriptor rather than the path, so the answer is about the very file whose
    // bytes will be read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Error::format("writing {}: {} is no longer a regular file", shown, m.text);
    // The bytes packed must be the bytes the scan read: a file written to since the list was made
    // refuses the run.
    auto changed = [&] { return Error::format("{} changed while it was read; nothing was sent for it", m.text); };
    // An entry without a stamp has nothing to compare and passes this check; the one around the
    // read still applies.
    if (m.stamp && !platform::same_stamp(*m.stamp, platform::file_stamp(st))) return changed();
    unsigned perm = st.st_mode & 0777;
    if (const unsigned add = exec_bits_to_add(m.text, perm, umask_bits)) {
      perm |= add;
      // The working copy gets the bit as well, so the next clone starts right.
      if (::fchmod(fd.get(), static_cast<mode_t>((st.st_mode & 07777) | add)) != 0)
        result.exec_bit_not_local.push_back(m.text);
      result.exec_bit_set.push_back(m.text);
    }
    struct stat before {};
    // Taken after fchmod, so this run's own change to the file is already included and only
    // changes made during the read show up as a difference.
    if (::fstat(fd.get(), &before) != 0) return Error::from_errno(errno, "reading " + m.text);
    ZW_TRY_VOID(writer->add_file("./" + m.raw, fd.get(), st, perm, m.text));
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) return Error::from_errno(errno, "reading " + m.text);
    // A difference discards the whole tarball, since the member may hold a mix of old and new
    // bytes.
    if (!platform::same_stamp(platform::file_stamp(before), platform::file_stamp(after))) return changed();
    result.files.push_back(m.text);
    result.sizes.push_back(static_cast<std::uint64_t>(st.st_size));
  }
  // The stream has to be complete and the writer gone before the file is put in place or closed.
  ZW_TRY_VOID(writer->finish());
  writer.reset();

  if (output) {
    struct stat old;
    // A replaced tarball passes its permissions on to the new one; a new file gets what the umask
    // allows, for example 0644 with umask 022. The mode is set before the commit, so the file
    // appears with its final permissions.
    unsigned mode = ::stat(tarball.c_str(), &old) == 0 ? (old.st_mode & 0777) : (0666 & ~umask_bits);
    ZW_TRY_VOID(staged.set_mode(mode).context("writing {}", shown));
    ZW_TRY_VOID(staged.commit_to(tarball).context("writing {}", shown));
  } else {
    // Some file systems report a write error only at close, so the result is checked before the
    // tarball is handed out.
    if (int err = default_fd.close_checked(); err != 0) {
      Error e = Error::from_errno(err);
      e.push_context(fmt::format("writing {}", shown));
      return e;
    }
  }
  result.tarball = tarball;
  return result;
}

}  // namespace zw

namespace zw {

struct PackSession::State {
  std::filesystem::path package_dir;
  // Not owned: the caller's list must outlive the session, since collect() reads it again.
  const PackageFileList* list = nullptr;
  Json manifest;
  // The options the stream is built for; collect() may be given others and then compares the
  // outcome.
  PackageFileOptions expected;
  ShippedEntries split;  // the members expected, in order
  std::size_t next = 0;  // the next member the scan should hand over
  bool whole = true;     // every member handed over so far reached the tarball
  unsigned umask_bits = 0;
  std::string bytes;  // the compressed stream, filled on the stream's own thread
  std::unique_ptr<TarballWriter> writer;
  // The scripts that get executable bits, with a descriptor kept to set them on collect().
  struct ExecFix {
    std::string text;
    // A duplicate, because the descriptor handed to add() belongs to the caller.
    platform::UniqueFd fd;
    // The mode as seen at add(), so the later fchmod adds bits to it without another stat.
    mode_t mode = 0;
    unsigned add = 0;
  };
  std::vector<ExecFix> exec_fixes;
  std::vector<std::string> files;
  std::vector<std::uint64_t> sizes;
};

// Defined here, where State is a complete type, as the owning pointer needs it to destroy the
// state.
PackSession::~PackSession() = default;

Result<std::unique_ptr<PackSession>> PackSession::start(const std::filesystem::path& package_dir,
                                                        const PackageFileList& list, const Json& manifest,
                                                        const PackageFileOptions& expected) {
  std::unique_ptr<PackSession> session(new PackSession());
  session->state_ = std::make_unique<State>();
  State& st = *session->state_;
  st.package_dir = package_dir;
  st.list = &list;
  st.manifest = manifest;
  st.expected = expected;
  // Fixes the member order up front; add() accepts entries in this order only.
  st.split = shipped_entries(list.selected, list.declared_heroes, manifest, expected);
  st.umask_bits = platform::current_umask();
  // Room for the whole stream at once, so that it never moves while it grows: the members' tar
  // size (headers, long names, padding), which DEFLATE stays within but for a sliver.
  std::uint64_t room = 64 << 10;
  for (const PackageEntry& e : st.split.shipped)
    room += 3 * 512 + e.raw.size() + static_cast<std::uint64_t>(e.stamp ? e.stamp->size : 0);
  st.bytes.reserve(static_cast<std::size_t>(room + room / 256));
  // The callback keeps a pointer to the state, which sits on the heap, so it stays valid when the
  // session pointer is moved to the caller.
  State* state = &st;
  st.writer = ZW_TRY(TarballWriter::open(
      [state](const unsigned char* data, std::size_t n) -> Result<void> {
        state->bytes.append(reinterpret_cast<const char*>(data), n);
        return ok();
      },
      package_dir / "package.tgz"));
  return session;
}

void PackSession::add(const PackageEntry& entry, std::string_view bytes, int fd, const struct stat& st) {
  State& s = *state_;
  // An entry that is not the next expected one is ignored, so files that are not members may be
  // handed over too. A member skipped this way leaves next behind, and collect() notices that the
  // count falls short.
  if (!s.whole || s.next >= s.split.shipped.size() || s.split.shipped[s.next].raw != entry.raw) return;
  ++s.next;
  unsigned perm = st.st_mode & 0777;
  if (const unsigned add = exec_bits_to_add(entry.text, perm, s.umask_bits)) {
    perm |= add;
    // The mode change waits for collect(), by which time the caller may have closed its
    // descriptor.
    platform::UniqueFd kept(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!kept) {
      // The stream can no longer be complete. This is not reported as an error, because collect()
      // then packs from disk.
      s.whole = false;
      return;
    }
    s.exec_fixes.push_back({entry.text, std::move(kept), st.st_mode, add});
  }
  // Packs the bytes the caller already read, so the file is not opened a second time.
  if (!s.writer->add_bytes("./" + entry.raw, bytes, st, perm)) {
    s.whole = false;
    return;
  }
  s.files.push_back(entry.text);
  s.sizes.push_back(bytes.size());
}

// Matters only for the next expected member; without it the stream would have a gap, so the
// session is given up. Other entries are not part of the tarball at this point.
void PackSession::miss(const PackageEntry& entry) {
  State& s = *state_;
  if (s.next < s.split.shipped.size() && s.split.shipped[s.next].raw == entry.raw) s.whole = false;
}

Result<PackageFiles> PackSession::collect(std::string_view name, std::string_view version,
                                          const PackageFileOptions& options) {
  State& s = *state_;
  // Compares raw paths in order, since a stream already written cannot be reordered.
  auto same_members = [&](const ShippedEntries& split) {
    if (split.shipped.size() != s.split.shipped.size()) return false;
    for (std::size_t i = 0; i < split.shipped.size(); ++i)
      if (split.shipped[i].raw != s.split.shipped[i].raw) return false;
    return true;
  };
  // Split again with the options that really apply. Different options are harmless as long as they
  // lead to the same members, and the lists of excluded paths come from this new split.
  ShippedEntries split = shipped_entries(s.list->selected, s.list->declared_heroes, s.manifest, options);
  bool usable = s.whole && s.next == s.split.shipped.size() && !split.shipped.empty() && same_members(split);
  if (usable && !packer_refusals(s.package_dir, *s.list, s.manifest).empty()) usable = false;
  // Finishing is tried last, when all other conditions hold; a failure here also leads to the
  // fallback.
  if (usable) usable = s.writer->finish().has_value();
  // The stream's own thread fills the bytes, so the writer must be gone before they are moved out
  // below.
  s.writer.reset();
  // Anything else (and every refusal, in its own words) is the packer's own road.
  if (!usable) return collect_package_files(s.package_dir, name, version, *s.list, s.manifest, std::nullopt, options);

  // The result carries the stream in memory and no tarball path. Bytes, files and sizes are moved
  // out of the state, so a session can be collected once.
  PackageFiles result;
  result.bytes = std::move(s.bytes);
  result.files = std::move(s.files);
  result.sizes = std::move(s.sizes);
  result.credentials_left_out = s.list->credentials_left_out;
  result.links_outside = s.list->links_outside;
  result.dev_skills = std::move(split.dev_skills);
  result.publish_skills = std::move(split.publish_skills);
  result.media_excluded = std::move(split.media_excluded);
  result.generated_excluded = std::move(split.generated_excluded);
  // The working copy gets the bit as well, so the next clone starts right.
  for (auto& fix : s.exec_fixes) {
    // Delayed until the stream is known to be used, so an abandoned session leaves the working
    // copy's modes alone. As in the packer, a failure is recorded and does not end the run.
    if (::fchmod(fix.fd.get(), static_cast<mode_t>((fix.mode & 07777) | fix.add)) != 0)
      result.exec_bit_not_local.push_back(fix.text);
    result.exec_bit_set.push_back(fix.text);
  }
  return result;
}

}  // namespace zw
