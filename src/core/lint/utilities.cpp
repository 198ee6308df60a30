/*
 * Stateless helpers that work on paths, strings, JSON values and lists of findings. Whatever must
 * last from one call to the next, as in the trigger scan, lives in arguments the caller owns. The
 * search for .lbr files is a recursive walk started at level 0, and a slug becomes a title by
 * being split and passed on word by word. Words and phrases are compared after lowering the input,
 * so the tables and literals they are matched with must stay in lower case.
 */
#include "core/lint/utilities.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "platform/unicode.h"
#include "support/utf8.h"

namespace zw {

namespace {

constexpr std::string_view kPlaceholderPrefix = "replace with a few short everyday phrasings";

// Appends matches depth first. A folder that cannot be opened adds nothing and does not stop the
// walk.
void walk_lbr(const std::filesystem::path& folder, int level, std::vector<std::filesystem::path>& out) {
  // A folder at level 7 is never read: files are found down to six levels below the package.
  if (level >= 7) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name, e->d_type);
  ::closedir(d);
  // readdir promises no order, so sorting makes the result repeatable. The folder is already
  // closed here, so the recursion does not pile up open handles.
  std::sort(names.begin(), names.end());
  for (const auto& [n, type] : names) {
    // The dot test also drops "." and "..", which would otherwise send the walk back into itself
    // or its parent.
    if (n.starts_with('.') || n == "target" || n == "node_modules") continue;
    std::filesystem::path full = folder / n;
    // The entry's own type where the folder gives it; an unknown kind costs an lstat.
    bool is_dir = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    // A link is not a directory by either test, so linked folders are not entered; a link whose
    // own name ends in .lbr is still listed.
    if (is_dir) {
      walk_lbr(full, level + 1, out);
    } else if (utf8::to_lower(utf8::decode_lossy(n)).ends_with(".lbr")) {
      out.push_back(std::move(full));
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> find_lbr_files(const std::filesystem::path& package_dir) {
  std::vector<std::filesystem::path> out;
  walk_lbr(package_dir, 0, out);
  return out;
}

// A closed tag wins wherever it stands: ["oss", "proprietary"] gives Closed. That is why an open
// tag is only remembered while a closed one returns at once.
TagSourceAxis tag_source_axis(const Json& manifest) {
  if (!manifest.is_object()) return TagSourceAxis::Unstated;
  auto it = manifest.find("tags");
  if (it == manifest.end() || !it->is_array()) return TagSourceAxis::Unstated;
  bool open = false;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    std::string t = utf8::to_lower(utf8::trim(v.get_ref<const std::string&>()));
    if (t == "proprietary" || t == "closedsource" || t == "closed-source") return TagSourceAxis::Closed;
    if (t == "oss" || t == "opensource" || t == "open-source") open = true;
  }
  return open ? TagSourceAxis::Open : TagSourceAxis::Unstated;
}

// Start with `pos` at 0 and an empty `seen`, then pass both back unchanged to get the next
// trigger. The result is trimmed but keeps its case, while duplicates are recognised in lower
// case.
std::optional<std::string> next_usable_trigger(std::span<const std::string> triggers, std::size_t& pos,
                                               const std::optional<std::string>& slug, std::set<std::string>& seen) {
  std::optional<std::string> banned;
  if (slug) banned = "use " + utf8::to_lower(*slug);
  while (pos < triggers.size()) {
    std::string_view t = utf8::trim(triggers[pos++]);
    if (utf8::char_count(t) < 3) continue;
    std::string lower = utf8::to_lower(t);
    if (lower.starts_with(kPlaceholderPrefix)) continue;
    // Only the bare phrase is dropped: for the slug rustdesk, "Use RustDesk" goes and "use
    // rustdesk at work" stays.
    if (banned && lower == *banned) continue;
    if (!seen.insert(lower).second) continue;
    return std::string(t);
  }
  return std::nullopt;
}

// Gives one finding per row, in the same order. Any script name other than install.sh is worded as
// the uninstall.
std::vector<LintIssue> install_path_missing_rows(std::span<const InstallPathMiss> rows) {
  std::vector<LintIssue> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(LintIssue{
        fmt::format("{} line {}: `{}` reads \"{}\", which the tarball ships neither as a file nor as a directory; "
                    "under set -e the {} dies there. Ship it, guard it first ([ -e ... ] &&), or fix the path.",
                    r.script, r.line, r.command, r.path, r.script == "install.sh" ? "install" : "uninstall"),
        std::string("INSTALL_PATH_MISSING"), r.severity});
  }
  return out;
}

// Drops empty parts and each "." except a leading one, and keeps "..": "./a//b/./c/" gives ".",
// "a", "b", "c". A leading slash leaves no trace, so "/a" and "a" give the same result.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    bool very_first = first && i == 0;
    first = false;
    i = j + 1;
    if (c.empty()) continue;
    if (c == "." && !very_first) continue;
    out.emplace_back(c);
  }
  return out;
}

// Removes repeated prefixes, so "././a" becomes "a", and drops a path that ends up empty, such as
// "./".
std::vector<std::string> strip_dot_slash_prefixes(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::string_view v = p;
    while (v.starts_with("./")) v.remove_prefix(2);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

// Turns the first hero error into a warning in its place and drops the later ones; other findings
// keep their order.
void note_hero_already_served(std::vector<LintIssue>& issues, std::string_view served_path) {
  bool first = true;
  std::vector<LintIssue> out;
  out.reserve(issues.size());
  for (auto& issue : issues) {
    // Hero errors are recognised by how their message begins, so rewording those messages means
    // updating these prefixes.
    bool hero_error = issue.severity == LintSeverity::Error &&
                      (issue.message.starts_with("No hero.") || issue.message.starts_with("hero."));
    if (!hero_error) {
      out.push_back(std::move(issue));
      continue;
    }
    if (!first) continue;
    first = false;
    issue.message = fmt::format(
        "hero is not satisfiable from this directory, but the page already serves its hero ({}), so the server "
        "accepts this republish. The local declaration is stale: point hero.path at what the page serves, or ship "
        "the file. A NEW page would hard-fail here.",
        served_path);
    issue.severity = LintSeverity::Warning;
    out.push_back(std::move(issue));
  }
  issues = std::move(out);
}

std::string humanize_word(std::string_view word) {
  std::string lower = utf8::to_lower(word);
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"ui", "UI"},   {"ai", "AI"},   {"3d", "3D"},   {"io", "IO"},   {"usb", "USB"},       {"eda", "EDA"},
      {"pcb", "PCB"}, {"cli", "CLI"}, {"api", "API"}, {"hmi", "HMI"}, {"lbr", "Library"}, {"kicad", "KiCad"}};
  for (const auto& [from, to] : kFixed)
    if (lower == from) return std::string(to);
  if (lower.empty()) return lower;
  // Steps over one whole code point, so a first letter of several bytes is not cut apart.
  std::size_t pos = 0;
  (void)utf8::next_scalar(lower, pos);
  std::string out = utf8::to_upper(std::string_view(lower).substr(0, pos));
  out.append(lower, pos);
  return out;
}

std::string humanize_slug(std::string_view slug) {
  std::string out;
  std::size_t start = 0;
  // The index runs one past the end so that the last word is closed like the others. Runs of
  // separators add no extra spaces: "usb-lbr__viewer" gives "USB Library Viewer".
  for (std::size_t i = 0; i <= slug.size(); ++i) {
    if (i < slug.size() && slug[i] != '-' && slug[i] != '_' && slug[i] != ' ') continue;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out += humanize_word(slug.substr(start, i - start));
    }
    start = i + 1;
  }
  return out;
}

}  // namespace zw
