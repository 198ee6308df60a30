/*
 * Copies skill folders from Claude Code's tree into Codex's, on two roads that meet in
 * mirror_skill_folders. An installation hands its delivered and removed names to
 * mirror_install_skills. mirror_skills_to_codex instead walks the store's owner/slug folders,
 * takes candidate names from the SKILL.md files it finds, and keeps those whose installed copy has
 * the same bytes. On both roads the destination judge clears a target before the old copy is
 * removed and the new one written.
 */
#include "core/package/codex_mirror.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "core/package/destination.h"
#include "core/package/skills.h"
#include "core/package/store.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/temp.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::skills {

namespace {

namespace fs = std::filesystem;

// Follows links, so a link to a folder counts as one; a failed stat, as for a dangling link,
// counts as no folder.
bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Does not follow links: a dangling link in the target's place still counts as present, so the
// mirror removes it before copying.
bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool safe(std::string_view name) { return check_safe_name("skill", name, "the skills folder").has_value(); }

// `path_ids` holds the device and inode of the folders between the start and the current one, not
// of every folder visited.
void collect(const fs::path& folder, int level, std::set<std::pair<dev_t, ino_t>>& path_ids,
             std::vector<fs::path>& out) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Never enter a folder already on the walk path (a link back up would loop).
  const auto id = std::make_pair(st.st_dev, st.st_ino);
  if (!path_ids.insert(id).second) return;
  for (const std::string& name : folder_entry_names(folder)) {
    if (name.starts_with(".") || name == "node_modules") continue;
    const fs::path entry = folder / name;
    if (is_folder(entry)) {
      // The starting folder is level 0, so a/b/c/d/SKILL.md below it is found, while a folder
      // inside d is not entered.
      if (level < 4) collect(entry, level + 1, path_ids, out);
    } else if (name == "SKILL.md") {
      out.push_back(entry);
    }
  }
  // Taken out again on the way back, so the same folder reached later through a sibling link is
  // still walked.
  path_ids.erase(id);
}

// Drops every leading and trailing quote of either kind without pairing them: "'pdf'" with both
// layers becomes pdf. Quotes inside the value stay.
std::string strip_quotes(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

Result<fs::path> pkg_codex_skills_dir() { return agents::codex_skills_dir(); }

std::size_t mirror_skill_folders(const fs::path& source, const fs::path& target, const std::vector<std::string>& names) {
  std::size_t copied = 0;
  for (const std::string& name : names) {
    // Checked before the name is joined to either folder, since it becomes a path component of
    // both.
    if (!safe(name)) continue;
    const fs::path from = source / name;
    const fs::path to = target / name;
    if (!is_folder(from)) continue;
    const outside::Verdict verdict = outside::judge_destination(to, outside::Road::skill);
    if (!verdict.cleared) continue;
    if (lexists(to)) {
      // An equal copy is left alone and not counted, so a second run over unchanged skills returns
      // 0.
      if (same_content(to, from)) continue;
      (void)platform::remove_tree(to);
    }
    // Writes to the path the judge cleared, not to `to`. A copy that fails is left out of the
    // count and the remaining names still get their turn.
    if (outside::copy_skill_folder(*verdict.cleared, from)) ++copied;
  }
  return copied;
}

Hints mirror_install_skills(const std::vector<std::string>& names, const std::vector<std::string>& removed,
                            std::string_view package, bool heal) {
  Hints hints;
  // Without a home the install has delivered nothing to mirror, and said why.
  const Result<fs::path> codex = pkg_codex_skills_dir();
  const Result<fs::path> claude = pkg_claude_skills_dir();
  if (!codex || !claude) return hints;
  // Removal runs before mirroring, so a name in both lists loses its old copy and is then copied
  // afresh.
  for (const std::string& name : removed)
    if (safe(name)) (void)platform::remove_tree(*codex / name);
  const std::size_t copied = mirror_skill_folders(*claude, *codex, names);
  if (copied == 0) return hints;
  Hint h;
  h.level = HintLevel::info;
  h.code = "SKILLS_MIRRORED_CODEX";
  // `heal` changes only the wording of the hint; the folders are handled the same way.
  h.message = heal ? fmt::format("{}: {} skill(s) mirrored to ~/.codex/skills (backfill/heal; Codex reads the same "
                                 "SKILL.md format)",
                                 package, copied)
                   : fmt::format("{} skill(s) mirrored to ~/.codex/skills (Codex reads the same SKILL.md format; the "
                                 "~/.claude tree stays canonical)",
                                 copied);
  hints.push_back(std::move(h));
  return hints;
}

std::vector<fs::path> collect_skill_md_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::set<std::pair<dev_t, ino_t>> path_ids;
  collect(folder, 0, path_ids, out);
  return out;
}

std::string skill_front_matter_name(std::string_view text) {
  if (!text.starts_with("---")) return "";
  std::string_view front = text.substr(3);
  // Cuts at the closing marker so that a `name:` line in the body is not taken. Without a closing
  // marker the whole remaining text is searched.
  if (const std::size_t end = front.find("\n---"); end != std::string_view::npos) front = front.substr(0, end);
  while (!front.empty()) {
    const std::size_t nl = front.find('\n');
    std::string_view line = front.substr(0, nl);
    // On the last line there is no newline: `line` already took everything, and emptying `front`
    // ends the loop.
    front = nl == std::string_view::npos ? std::string_view() : front.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim(line);
    // The line was trimmed first, so an indented `name:` matches too. The first match decides,
    // even if its value is empty.
    if (line.starts_with("name:")) return strip_quotes(utf8::trim(line.substr(5)));
  }
  return "";
}

std::size_t mirror_skills_to_codex(Json& index) {
  const fs::path root = store_root();
  const Result<fs::path> claude_dir = pkg_claude_skills_dir();
  const Result<fs::path> codex_dir = pkg_codex_skills_dir();
  // The sync has already reported a missing home folder.
  if (!claude_dir || !codex_dir) return 0;
  const fs::path& claude = *claude_dir;
  const fs::path& codex = *codex_dir;
  std::size_t total = 0;
  for (const std::string& owner : folder_entry_names(root)) {
    if (owner.starts_with(".") || !is_folder(root / owner)) continue;
    for (const std::string& slug : folder_entry_names(root / owner)) {
      if (!is_folder(root / owner / slug)) continue;
      std::vector<std::string> found;
      for (const fs::path& file : collect_skill_md_files(root / owner / slug)) {
        const std::optional<std::string> bytes = platform::read_regular_file(file);
        if (!bytes) continue;
        // Decoded only to read the name; the comparison below uses the raw bytes, so replaced
        // characters cannot make two different files look equal.
        const std::string text = utf8::decode_lossy(*bytes);
        // The front matter's name is tried before the folder's. For tools/pdf/SKILL.md naming
        // itself pdf-tools, pdf-tools is looked up in Claude Code's folder first, then pdf; the
        // first match ends the search, so a file adds at most one name.
        for (const std::string& candidate : {skill_front_matter_name(text), file.parent_path().filename().string()}) {
          if (candidate.empty() || candidate.find('/') != std::string::npos || candidate.starts_with(".") ||
              std::find(found.begin(), found.end(), candidate) != found.end() || !safe(candidate))
            continue;
          const std::optional<std::string> installed = platform::read_regular_file(claude / candidate / "SKILL.md");
          if (installed && *installed == *bytes) {
            found.push_back(candidate);
            break;
          }
        }
      }
      // With nothing found, the names an earlier run recorded for this package stay as they are.
      if (found.empty()) continue;
      // The names are recorded below even when this copies nothing, because the record says which
      // skills belong to the package, not what changed in this run.
      total += mirror_skill_folders(claude, codex, found);
      const std::string key = owner + "/" + slug;
      if (index.is_object())
        if (auto it = index.find(key); it != index.end() && it->is_object()) (*it)["codex_script_skills"] = found;
    }
  }
  return total;
}

}  // namespace zw::skills
