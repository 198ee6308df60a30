/*
 * Answers small questions for the package linter: what a page record says about a key, whether a
 * link, part number or trigger is usable, which known name is nearest to the input, and where the
 * .glb models lie. Nothing is kept between calls; results are returned or written into the issue
 * or path list the caller passes in. The record checks read through two lookup helpers that treat
 * a non-string value differently, so one cannot stand in for the other. The folder walk carries a
 * stack of the folders above it, which is what ends a loop of links.
 */
#include "core/lint/checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include <re2/re2.h>

#include "core/lint/lint.h"
#include "core/lint/utilities.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// A member of the record's `page` object when it is there, else of the record itself; a value
// that is not a string counts as absent.
std::optional<std::string> page_or_top_string(const Json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  const Json* where = &record;
  auto page = record.find("page");
  // The page object wins as soon as it has the key, whatever the value: {"type": "app", "page":
  // {"type": 3}} gives nothing, not "app".
  if (page != record.end() && page->is_object() && page->contains(key)) where = &*page;
  auto it = where->find(key);
  if (it == where->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first string among the top-level key and then the key inside `page`.
std::optional<std::string> top_then_page_string(const Json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  // Unlike page_or_top_string, a non-string here does not end the search; the key inside `page`
  // still gets its turn.
  if (it != record.end() && it->is_string()) return it->get<std::string>();
  auto page = record.find("page");
  if (page != record.end() && page->is_object()) {
    auto in = page->find(key);
    if (in != page->end() && in->is_string()) return in->get<std::string>();
  }
  return std::nullopt;
}

bool contains_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = utf8::next_scalar(s, pos);
    if (c && utf8::is_white_space(*c)) return true;
  }
  return false;
}

// Names a folder by device and inode, so two paths that reach the same folder through links
// compare equal.
struct DevIno {
  dev_t dev;
  ino_t ino;
  bool operator==(const DevIno&) const = default;
};

void walk_glb(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out,
              std::vector<DevIno>& on_path) {
  if (depth >= 7) return;
  struct stat self;
  if (::stat(folder.c_str(), &self) != 0) return;
  DevIno id{self.st_dev, self.st_ino};
  // `on_path` holds just the folders above this one, so a link back to a parent stops here, while
  // a folder reached through two sibling links is walked twice.
  if (std::find(on_path.begin(), on_path.end(), id) != on_path.end()) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    // The name is copied because a later readdir may overwrite the entry it points into.
    if (n != "." && n != "..") names.emplace_back(n, e->d_type);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the walk, and so the order of the issues built
  // from it, repeatable.
  std::sort(names.begin(), names.end());
  on_path.push_back(id);
  for (const auto& [n, type] : names) {
    std::filesystem::path full = folder / n;
    // The entry's own type where the folder gives it: only a link (followed) or an unknown kind
    // costs a stat.
    bool is_dir = type == DT_DIR;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st;
      // A link whose target is gone fails the stat and is treated as a file, so a dangling "a.glb"
      // is still listed.
      is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      if (n == ".git" || n == ".zorvpkg" || n == "__MACOSX" || n == "node_modules") continue;
      walk_glb(full, depth + 1, out, on_path);
    } else if (ascii_lower(n).ends_with(".glb")) {
      out.push_back(std::move(full));
    }
  }
  on_path.pop_back();
}

}  // namespace

std::vector<std::string> clean_discovery_triggers(std::span<const std::string> triggers,
                                                  const std::optional<std::string>& slug) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (auto t = next_usable_trigger(triggers, pos, slug, seen)) out.push_back(std::move(*t));
  return out;
}

// Only the trigger is lowered, so TRIGGER_PLACEHOLDER_PREFIX has to stay in lower case for this to
// match.
bool is_trigger_placeholder(std::string_view trigger) {
  return utf8::to_lower(utf8::trim(trigger)).starts_with(TRIGGER_PLACEHOLDER_PREFIX);
}

std::optional<LintIssue> license_visibility_check(const Json& manifest, const Json& page_record) {
  TagSourceAxis tags = tag_source_axis(manifest);
  if (tags == TagSourceAxis::Unstated) return std::nullopt;
  auto axis = top_then_page_string(page_record, "source_visibility");
  if (!axis) axis = top_then_page_string(page_record, "visibility");
  enum { unknown, is_public, is_private } source = unknown;
  if (axis && utf8::char_count(*axis) == 6) source = *axis == "public" ? is_public : is_private;
  // The two tags are judged differently when the record states no axis: an open tag warns on
  // everything but a definite public, a closed tag warns on a definite public alone.
  if (tags == TagSourceAxis::Open && source != is_public)
    return LintIssue{
        "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but the source axis is private. Publish the source so "
        "it matches the tag: `zorv-wiki page visibility <ref> --show-source`.",
        std::nullopt, LintSeverity::Warning};
  if (tags == TagSourceAxis::Closed && source == is_public)
    return LintIssue{
        "LICENSE_VISIBILITY_MISMATCH: tagged \"closed-source\" but the source axis is PUBLIC (the repo is "
        "world-browsable). Make the source private: `zorv-wiki page visibility <ref> --hide-source`.",
        std::nullopt, LintSeverity::Warning};
  return std::nullopt;
}

void apply_served_hero(std::vector<LintIssue>& issues, const Json& page_record) {
  auto hero_path = page_or_top_string(page_record, "hero_path");
  if (hero_path && utf8::trim(*hero_path).empty()) hero_path.reset();
  auto hero_type = page_or_top_string(page_record, "hero_type");
  auto type = page_or_top_string(page_record, "type");
  if (!hero_path) return;
  // For a skill or an app the path is not enough: the hero type must also be image or video. Other
  // types, and records without a type, need only the path.
  if (type && (*type == "skill" || *type == "app")) {
    if (!hero_type || (*hero_type != "image" && *hero_type != "video")) return;
  }
  note_hero_already_served(issues, *hero_path);
}

void distributor_numbers_check(std::vector<LintIssue>& issues, const Json& page_record) {
  if (!page_record.is_object()) return;
  bool exists = page_record.contains("slug");
  auto page = page_record.find("page");
  if (page != page_record.end() && page->is_object() && page->contains("slug")) exists = true;
  if (!exists) return;
  constexpr std::string_view kHead = "DISTRIBUTOR_NUMBERS_REQUIRED:";
  for (auto& issue : issues) {
    // Lowering the severity also makes a second run harmless, since the issue no longer counts as
    // an error and its note is not added twice.
    if (issue.severity != LintSeverity::Error || !issue.message.starts_with(kHead)) continue;
    issue.severity = LintSeverity::Warning;
    issue.message = fmt::format(
        "{} (this page already exists, so the server grandfathers it as a warning; a NEW page would be refused)",
        issue.message);
  }
}

std::optional<std::string> closest_name(std::string_view input, std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (auto c : candidates) {
    std::size_t d = levenshtein(input, c);
    // The strict comparison keeps the earlier candidate on a tie, so the order of `candidates`
    // decides between equally near names.
    if (!best || d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (!best) return std::nullopt;
  // The allowed distance grows with the candidate's length but is at least 2: a 3-byte name allows
  // 2 edits, a 10-byte name allows 5.
  std::size_t limit = std::max<std::size_t>(2, best->size() / 2);
  if (best_distance > limit) return std::nullopt;
  return std::string(*best);
}

bool is_http_url(std::string_view text) {
  std::string_view t = utf8::trim_start(text);
  return ascii_istarts_with(t, "http://") || ascii_istarts_with(t, "https://");
}

bool is_usable_distributor_link(const Json& entry) {
  if (!entry.is_object()) return false;
  auto url_it = entry.find("url");
  auto part_it = entry.find("part");
  if (url_it == entry.end() || !url_it->is_string() || part_it == entry.end() || !part_it->is_string()) return false;
  std::string_view url = utf8::trim(url_it->get_ref<const std::string&>());
  if (url.size() <= 8 || !ascii_istarts_with(url, "https://")) return false;
  if (contains_white_space(url) || url.find_first_of("\"'<>") != std::string_view::npos) return false;
  const std::string& part_raw = part_it->get_ref<const std::string&>();
  if (is_http_url(part_raw)) return false;
  std::string_view part = utf8::trim(part_raw);
  // Limits count characters, not bytes, after trimming: a part of 120 characters passes and one of
  // 121 fails, in whatever script it is written.
  if (part.empty() || utf8::char_count(part) > 120) return false;
  return utf8::char_count(url) <= 500;
}

bool looks_like_placeholder(std::string_view text) {
  std::string t = ascii_lower(utf8::trim(text));
  // Without this return an empty text would pass the last test, because find_first_not_of finds
  // nothing in it.
  if (t.empty()) return false;
  for (std::string_view word : {"tbd", "todo", "wip", "placeholder", "n/a", "none"})
    if (t == word) return true;
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>') return true;
  return t.find_first_not_of("x?-_.") == std::string::npos;
}

bool is_platform_binary(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = seg.rfind('.');
  // Text after the last dot decides, so "setup.exe.txt" is no binary. A name without a dot is
  // compared whole, so a file called just "app" counts as one.
  std::string ext = ascii_lower(dot == std::string_view::npos ? seg : seg.substr(dot + 1));
  static constexpr std::array<std::string_view, 8> kExt = {"exe", "msi", "dmg", "pkg", "deb", "rpm", "app", "appimage"};
  return std::find(kExt.begin(), kExt.end(), ext) != kExt.end();
}

// Starts each walk with an empty ancestor stack and appends to `out` without clearing it.
void walk_for_lint(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out) {
  std::vector<DevIno> on_path;
  walk_glb(folder, depth, out, on_path);
}

std::optional<std::string> read_package_text(const std::filesystem::path& package_dir, std::string_view package_path) {
  auto text =
      platform::read_regular_file(package_dir / std::filesystem::path(std::string(package_path)), kLintReadLimit);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  return text;
}

}  // namespace zw
