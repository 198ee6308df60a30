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
#include "platform/temp.h"
#include "support/safe_name.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

constexpr std::array<std::string_view, 5> kExcludedDirs = {".git", ".zorvpkg", "__MACOSX", "node_modules",
                                                           ".zorvpkg-build"};
constexpr std::array<std::string_view, 3> kAlwaysPresent = {"package.json", "README.md", "LICENSE"};

std::string_view strip_dot_slash(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

bool is_excluded_file_name(std::string_view name) {
  return platform::is_temp_name(name) || name == ".pkgignore" || name == ".zorvignore" || name.ends_with(".tgz") || name.starts_with("._") ||
         name == ".DS_Store" || ascii_iequals(name, "desktop.ini") || ascii_iequals(name, "thumbs.db");
}

bool is_root_always_kept(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return false;
  if (path == "LICENSE" || path == "README.md" || path == "package.json") return true;
  return re2::RE2::PartialMatch(path, readme_regex());
}

// One walked file: its path as text (lossy) for matching and showing, its bytes for opening.
struct WalkEntry {
  std::string text;
  std::string raw;
};

void walk_entries(const std::string& dir_raw, const std::string& prefix_text, const std::string& prefix_raw,
                  std::vector<WalkEntry>& out, const WalkFilter& filter) {
  DIR* d = ::opendir(dir_raw.empty() ? "." : dir_raw.c_str());
  if (!d) return;
  struct Item {
    std::string name;
    bool is_dir;
  };
  std::vector<Item> items;
  int dfd = ::dirfd(d);
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // Links (whatever they point to), FIFOs, sockets and devices never ship.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      items.push_back({std::string(n), true});
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({std::string(n), false});
    }
  }
  ::closedir(d);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  for (const auto& it : items) {
    std::string name_text = utf8::decode_lossy(it.name);
    std::string rel_text = prefix_text.empty() ? name_text : prefix_text + "/" + name_text;
    std::string rel_raw = prefix_raw.empty() ? it.name : prefix_raw + "/" + it.name;
    if (it.is_dir) {
      if (std::find(kExcludedDirs.begin(), kExcludedDirs.end(), name_text) != kExcludedDirs.end()) continue;
      if (platform::is_temp_name(name_text)) continue;
      if (is_walk_ignored(filter, rel_text, true)) continue;
      walk_entries(dir_raw + "/" + it.name, rel_text, rel_raw, out, filter);
    } else {
      if (is_excluded_file_name(name_text) || is_walk_ignored(filter, rel_text, false)) continue;
      out.push_back({std::move(rel_text), std::move(rel_raw)});
    }
  }
}

std::vector<WalkEntry> walk_all(const std::filesystem::path& package_dir) {
  WalkFilter filter = read_package_walk_filter(package_dir);
  std::vector<WalkEntry> out;
  walk_entries(package_dir.native(), "", "", out, filter);
  return out;
}

std::vector<std::string> texts(const std::vector<WalkEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

std::optional<std::vector<std::string>> files_entries(const Json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto it = manifest.find("files");
  if (it == manifest.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::string skill_coverage_message(const std::vector<std::string>& paths) {
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ", ";
    joined += paths[i];
  }
  bool one = paths.size() == 1;
  return fmt::format(
      "package.json files[] does not cover {} skill file(s) on disk: {}. Publishing would silently drop {} and the "
      "next pkg update would DELETE the installed cop{} from ~/.claude/skills (zorv/wiki#142). Add the path(s) to "
      "files[] (e.g. \"skills/**\"), or exclude deliberately with a .pkgignore line or a \"!path\" files[] entry",
      paths.size(), joined, one ? "it" : "them", one ? "y" : "ies");
}

// Opens a member for reading without blocking on something that turned into a FIFO.
platform::UniqueFd open_member(const std::filesystem::path& path, bool follow_links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  return platform::UniqueFd(::open(path.c_str(), flags));
}

struct Member {
  std::string text;                 // the package path as text
  std::string raw;                  // the package path as the folder spells it
  std::filesystem::path open_path;  // what is opened
  bool follow_links;                // a whitelist or hero addition: a link resolved inside the package
};

}  // namespace

const re2::RE2& readme_regex() {
  static const re2::RE2 re{std::string(README_PATTERN)};
  return re;
}

bool is_walk_ignored(const WalkFilter& filter, std::string_view path, bool is_dir) {
  if (filter.root_patterns.empty()) return false;
  if (is_root_always_kept(path)) return false;
  return filter.root_patterns.verdict(path, is_dir).value_or(false);
}

WalkFilter read_package_walk_filter(const std::filesystem::path& package_dir) {
  return WalkFilter{IgnoreMatcher(parse_ignore_patterns(package_dir, PACKAGE_IGNORE_FILES))};
}

void walk_package_files(const std::filesystem::path& dir, std::string_view prefix, std::vector<std::string>& out,
                        const WalkFilter& filter) {
  std::vector<WalkEntry> entries;
  walk_entries(dir.native(), std::string(prefix), std::string(prefix), entries, filter);
  for (auto& e : entries) out.push_back(std::move(e.text));
}

std::vector<std::string> list_all_package_files(const std::filesystem::path& package_dir) {
  return texts(walk_all(package_dir));
}

std::vector<std::string> select_package_files(const std::filesystem::path& package_dir, const Json& manifest) {
  return apply_files_whitelist(list_all_package_files(package_dir), package_dir, manifest);
}

namespace {

// The package path without its leading "./" when it is relative and no ".." component climbs out.
std::optional<std::string_view> lexically_inside(std::string_view package_path) {
  std::string_view p = strip_dot_slash(package_path);
  if (p.empty() || p.front() == '/') return std::nullopt;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (p.substr(i, j - i) == "..") return std::nullopt;
    i = j + 1;
  }
  return p;
}

// Whether the real path `file` lies in the real folder `root` (strictly below it, or the folder
// itself when `or_equal`).
bool real_path_inside(std::string_view root, std::string_view file, bool or_equal) {
  if (or_equal && file == root) return true;
  return file.size() > root.size() && file.starts_with(root) && (root == "/" || file[root.size()] == '/');
}

}  // namespace

std::optional<std::filesystem::path> contained_package_path(const std::filesystem::path& package_dir,
                                                            std::string_view package_path) {
  auto p = lexically_inside(package_path);
  if (!p) return std::nullopt;
  auto resolved = platform::resolve_links(package_dir / std::filesystem::path(std::string(*p)));
  if (!resolved) return std::nullopt;
  char real_root[PATH_MAX];
  char real_target[PATH_MAX];
  if (!::realpath(package_dir.c_str(), real_root)) return std::nullopt;
  struct stat st {};
  if (::lstat(resolved->c_str(), &st) == 0) {
    // It exists: where it really is decides (a link's last hop may name "." or "..").
    if (!::realpath(resolved->c_str(), real_target)) return std::nullopt;
    if (!real_path_inside(real_root, real_target, false)) return std::nullopt;
    return *resolved;
  }
  // Not there yet: its folder must be the package folder or lie inside it.
  std::filesystem::path parent = resolved->parent_path();
  if (parent.empty()) parent = ".";
  if (!::realpath(parent.c_str(), real_target)) return std::nullopt;
  if (!real_path_inside(real_root, real_target, true)) return std::nullopt;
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
  if (!::realpath(package_dir.c_str(), real_root) || !::realpath(full.c_str(), real_file)) return std::nullopt;
  std::string_view root = real_root, file = real_file;
  if (!(file.size() > root.size() && file.starts_with(root) && (root == "/" || file[root.size()] == '/')))
    return std::nullopt;
  struct stat st;
  if (::stat(real_file, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::filesystem::path(real_file);
}

bool keep_in_files_selection(std::string_view path, const re2::RE2& readme, const PatternList& files) {
  if (path.find('/') == std::string_view::npos) {
    if (path == "package.json" || path == "README.md" || path == "LICENSE") return true;
    if (re2::RE2::PartialMatch(path, readme)) return true;
  }
  return pattern_list_matches(files, path);
}

std::vector<std::string> apply_files_whitelist(std::vector<std::string> walked, const std::filesystem::path& package_dir,
                                               const Json& manifest) {
  auto entries = files_entries(manifest);
  if (!entries) return walked;
  PatternList files = pattern_list(*entries);
  std::vector<std::string> kept;
  for (auto& p : walked)
    if (keep_in_files_selection(p, readme_regex(), files)) kept.push_back(std::move(p));
  for (auto name : kAlwaysPresent) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    // Present only as a regular file inside the package (a link may point within it).
    if (resolve_package_file(package_dir, name)) kept.emplace_back(name);
  }
  return kept;
}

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
  if (std::find(declared.begin(), declared.end(), path) != declared.end()) return !ship_declared_hero;
  std::string lower = ascii_lower(path);
  if (lower.ends_with(".mp4") || lower.ends_with(".webm") || lower.ends_with(".mov")) return true;
  return path == "screenshots" || path.starts_with("screenshots/");
}

bool is_uncovered_skill_file(std::string_view path, const std::set<std::string, std::less<>>& selected,
                             const PatternList& files) {
  bool skill = path == "SKILL.md" || (path.starts_with("skills/") && path.ends_with("/SKILL.md"));
  if (!skill) return false;
  if (selected.find(path) != selected.end()) return false;
  for (const auto& g : files.exclude)
    if (glob_matches(g, path)) return false;
  return true;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_media_paths(
    std::span<const std::string> paths, std::span<const std::string> page_assets, bool include_flag) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& p : paths) (is_page_asset_media(p, page_assets, include_flag) ? out.second : out.first).push_back(p);
  return out;
}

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

std::vector<std::string> dot_slash_paths(std::span<const std::string> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back("./" + p);
  return out;
}

Result<PackageFiles> collect_package_files(const std::filesystem::path& package_dir, std::string_view name,
                                           std::string_view version, const Json& manifest,
                                           const std::optional<std::filesystem::path>& output,
                                           const PackageFileOptions& options) {
  std::vector<WalkEntry> walked = walk_all(package_dir);
  // The tarball never packs itself: a walked file that is the file at the output path stays out.
  if (output) {
    struct stat out_st {};
    if (::stat(output->c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode))
      std::erase_if(walked, [&](const WalkEntry& e) {
        struct stat st {};
        return ::lstat((package_dir / std::filesystem::path(e.raw)).c_str(), &st) == 0 &&
               st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino;
      });
  }
  std::vector<std::string> all = texts(walked);
  std::vector<std::string> list = apply_files_whitelist(all, package_dir, manifest);

  // 1. Skill files on disk that the files[] selection would drop without saying so.
  if (auto entries = files_entries(manifest)) {
    PatternList files = pattern_list(*entries);
    std::set<std::string, std::less<>> selected(list.begin(), list.end());
    std::vector<std::string> uncovered;
    for (const auto& p : all)
      if (is_uncovered_skill_file(p, selected, files)) uncovered.push_back(p);
    if (!uncovered.empty()) return Error(skill_coverage_message(uncovered));
  }

  // 3. Folders that never ship.
  PackageFiles result;
  std::vector<std::string> kept;
  for (auto& p : list) {
    if (p.starts_with("dev-skills/")) {
      result.dev_skills.push_back(std::move(p));
    } else if (p.starts_with("publish-skills/")) {
      result.publish_skills.push_back(std::move(p));
    } else {
      kept.push_back(std::move(p));
    }
  }
  list = std::move(kept);

  // 4. The declared hero files, when asked for.
  std::vector<std::string> heroes = declared_hero_paths(manifest);
  if (options.ship_declared_hero) {
    for (const auto& h : heroes)
      if (std::find(list.begin(), list.end(), h) == list.end() && resolve_package_file(package_dir, h))
        list.push_back(h);
  }
  // 5. Page-asset media.
  if (!options.include_media) {
    auto [stay, media] = split_media_paths(list, heroes, options.ship_declared_hero);
    list = std::move(stay);
    result.media_excluded = std::move(media);
  }
  // 6. Paths the wiki generates itself.
  if (!options.generated_paths.empty()) {
    auto [stay, generated] = split_named_paths(list, options.generated_paths);
    list = std::move(stay);
    result.generated_excluded = std::move(generated);
  }
  // 7.
  if (list.empty())
    return Error(
        "nothing to package: no files matched after applying excludes / the 'files' whitelist (dev-skills/ and "
        "publish-skills/ never ship). Check your package.json 'files' field and .zorvignore.");

  // Map the kept texts back to what the walk saw: walked names keep their bytes and are never
  // followed; additions of the whitelist and the hero step may be links resolved inside the package.
  std::unordered_map<std::string, std::deque<std::string>> raw_of;
  for (auto& e : walked) raw_of[e.text].push_back(std::move(e.raw));
  std::vector<Member> members;
  members.reserve(list.size());
  for (const auto& p : list) {
    auto it = raw_of.find(p);
    if (it != raw_of.end() && !it->second.empty()) {
      const std::string& raw = it->second.front();
      members.push_back({p, raw, package_dir / std::filesystem::path(raw), false});
      it->second.pop_front();
    } else {
      auto resolved = resolve_package_file(package_dir, p);
      if (!resolved) continue;  // gone or leaving the package since it was selected
      members.push_back({p, p, *resolved, true});
    }
  }

  // 8. Where the tarball goes.
  std::filesystem::path tarball;
  platform::TempFile staged;
  int out_fd = -1;
  platform::UniqueFd default_fd;
  if (output) {
    tarball = *output;
    staged = ZW_TRY(platform::TempFile::create_beside(tarball, "partial").context("writing {}",
                                                                                  platform::path_text(tarball)));
    out_fd = staged.fd();
  } else {
    std::string file_name = fmt::format("{}-{}.tgz", name, version);
    ZW_TRY_VOID(check_safe_name("tarball", file_name, "the manifest"));
    result.temp_folder = ZW_TRY(platform::TempFolder::create("zorv-wiki-"));
    tarball = result.temp_folder.path() / file_name;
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
    platform::UniqueFd fd = open_member(m.open_path, m.follow_links);
    if (!fd) {
      Error e = Error::from_errno(errno);
      e.push_context(fmt::format("opening {}", m.text));
      e.push_context(fmt::format("writing {}", shown));
      return e;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return Error::format("writing {}: {} is no longer a regular file", shown, m.text);
    unsigned perm = st.st_mode & 0777;
    if ((m.text == "install.sh" || m.text == "uninstall.sh") && (perm & 0111) == 0) {
      unsigned add = 0111 & ~umask_bits;
      if (add != 0) {
        perm |= add;
        // The working copy gets the bit as well, so the next clone starts right.
        if (::fchmod(fd.get(), static_cast<mode_t>((st.st_mode & 07777) | add)) != 0)
          result.exec_bit_not_local.push_back(m.text);
        result.exec_bit_set.push_back(m.text);
      }
    }
    ZW_TRY_VOID(writer->add_file("./" + m.raw, fd.get(), st, perm, m.text));
    result.files.push_back(m.text);
  }
  ZW_TRY_VOID(writer->finish());
  writer.reset();

  if (output) {
    struct stat old;
    unsigned mode = ::stat(tarball.c_str(), &old) == 0 ? (old.st_mode & 0777) : (0666 & ~umask_bits);
    ZW_TRY_VOID(staged.set_mode(mode).context("writing {}", shown));
    ZW_TRY_VOID(staged.commit_to(tarball).context("writing {}", shown));
  } else {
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
