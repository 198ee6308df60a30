/*
 * Decides where a package may write outside its store and carries out the writes that were
 * cleared. judge_destination resolves the destination, puts the result through protected_place and
 * returns either a Cleared or the reason for refusing. No other function can build a Cleared from
 * a path, and the write functions at the end accept nothing else, so control has to pass through
 * the judge first. The comparisons work on resolved paths on both sides, which is why home, skills
 * and store folders go through resolved_path too.
 */
#include "core/package/destination.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "core/package/store.h"
#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace zw::outside {

namespace {

// Compares whole components, not characters: /home/ann/x lies inside /home/ann, but /home/annex
// does not. It reads nothing from disk, so links must be resolved beforehand.
bool inside_or_equal(const fs::path& path, const fs::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// `path` is `root` or lies under it (both resolved); no root is never a match.
bool is_or_under(const fs::path& path, const fs::path& root) {
  // An empty root would match every path, as the loop would have no component to compare, and "/"
  // would match every absolute path; both are excluded first.
  return !root.empty() && root != root.root_path() && inside_or_equal(path, root);
}

// Files a shell or a desktop session runs at start-up, and tool files that name programs to
// run: a package that rewrote one would run its code in every later session.
std::optional<std::string> start_up_file(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kShell = {
      ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases", ".profile", ".zshrc",
      ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".kshrc", ".mkshrc", ".cshrc"};
  static constexpr std::array<std::string_view, 5> kSession = {".pam_environment", ".xprofile", ".xsessionrc",
                                                               ".xinitrc", ".xsession"};
  static constexpr std::array<std::string_view, 2> kTool = {".gitconfig", ".npmrc"};
  const auto among = [name](const auto& list) { return std::find(list.begin(), list.end(), name) != list.end(); };
  // The prefix tests also catch split-off files such as .zshrc.local, which the exact list does
  // not hold.
  if (among(kShell) || name.starts_with(".zshrc.") || name.starts_with(".bashrc.")) return "it is a shell start-up file";
  if (among(kSession)) return "it is a session start-up file";
  if (among(kTool)) return fmt::format("{} names programs that tools run", name);
  return std::nullopt;
}

// Folders whose every file steers what runs, at any depth.
std::optional<std::string> guarded_folder(std::string_view name) {
  // Compares one whole component, so .github is not taken for .git.
  if (name == ".git") return "it lies in a Git folder";
  if (name == ".claude" || name == ".codex") return "it lies in a coding agent's folder";
  if (name == ".ssh" || name == ".gnupg") return fmt::format("it lies in a {} folder", name);
  return std::nullopt;
}

// Under the home folder: folders of programs started at log-in or found on the search path.
std::optional<std::string> guarded_home_place(const fs::path& rel) {
  // `rel` is relative to the home folder: ~/.config/systemd/user/a.service gives .config, systemd,
  // user, a.service and is refused by its second part.
  std::vector<std::string> parts;
  for (const auto& part : rel) parts.push_back(platform::path_text(part));
  if (parts.empty()) return std::nullopt;
  if (parts[0] == ".zorv") return "it lies in this program's own folder";
  if (parts[0] == "bin") return "it lies in ~/bin, on the command search path";
  if (parts.size() >= 2 && parts[0] == ".local" && parts[1] == "bin")
    return "it lies in ~/.local/bin, on the command search path";
  // The size test comes first because ~/.config alone has one part; parts[1] would not exist.
  if (parts.size() >= 2 && parts[0] == ".config") {
    if (parts[1] == "fish") return "it is a shell start-up file";
    if (parts[1] == "git" || parts[1] == "autostart" || parts[1] == "systemd")
      return fmt::format("it lies in ~/.config/{}, whose files start programs", parts[1]);
  }
  return std::nullopt;
}

// Resolved because it is compared with resolved paths: if /home were itself a link, the unresolved
// form would match none of them.
fs::path resolved_home() {
  auto known = platform::KnownFolders().home();
  return resolved_path(known ? *known : fs::path("/root"));
}

// An agent whose folder cannot be determined adds no root. With no roots at all, the skill road
// refuses every path.
std::vector<fs::path> skills_roots() {
  std::vector<fs::path> roots;
  if (auto claude = agents::claude_skills_dir()) roots.push_back(resolved_path(*claude));
  if (auto codex = agents::codex_skills_dir()) roots.push_back(resolved_path(*codex));
  return roots;
}

// Why nothing may be written at the resolved `path` by `road`, or nothing when it may.
std::optional<std::string> protected_place(const fs::path& path, const fs::path& home, Road road) {
  // The home folder itself is refused as well; a managed file has to lie below it.
  if (road == Road::managed_file && (path == home || !inside_or_equal(path, home)))
    return "it lies outside the home folder";
  bool in_skills = false;
  if (road == Road::skill) {
    // Strictly below a root: the skills folder as a whole is not a destination for one skill.
    for (const fs::path& root : skills_roots())
      if (is_or_under(path, root) && path != root) in_skills = true;
    if (!in_skills) return "it lies outside the agents' skills folders";
  }
  if (path != home && inside_or_equal(path, home)) {
    // Tested ahead of the loop below, which would also refuse these folders, so that the reason
    // can name the place under the home folder.
    const std::string first = platform::path_text(*path.lexically_relative(home).begin());
    if (first == ".ssh" || first == ".gnupg") return fmt::format("it lies in ~/{}", first);
  }
  for (const auto& part : path) {
    const std::string name = platform::path_text(part);
    // Skills folders normally lie in .claude or .codex, so those two names are let through for a
    // skill that passed the root test. The exception covers no other name: a .git component still
    // refuses it.
    if (auto why = guarded_folder(name); why && !(in_skills && (name == ".claude" || name == ".codex"))) return why;
    if (auto why = start_up_file(name)) return why;
  }
  if (path != home && inside_or_equal(path, home))
    if (auto why = guarded_home_place(path.lexically_relative(home))) return why;

  const env::Lookup env = env::process_lookup();
  const platform::KnownFolders folders;
  // The name test above misses an agent folder that goes by another name, which CODEX_HOME allows,
  // so here the actual locations are compared. Skills are exempt because their folders lie inside
  // these.
  if (!in_skills) {
    // An agent folder that has no place (no home folder) holds nothing to guard.
    if (auto codex = agents::codex_home_dir(env, folders); codex && is_or_under(path, resolved_path(*codex)))
      return "it lies in a coding agent's folder";
    if (auto claude = agents::claude_settings_path(folders);
        claude && is_or_under(path, resolved_path(claude->parent_path())))
      return "it lies in a coding agent's folder";
  }
  // Applies to every road, skills included, wherever the environment places the store.
  std::vector<fs::path> own{store_root(env, folders)};
  if (auto f = folders.roaming_program_folder()) own.push_back(*f);
  if (auto f = folders.local_program_folder()) own.push_back(*f);
  for (const fs::path& folder : own)
    if (is_or_under(path, resolved_path(folder))) return "it lies in this program's own configuration or store";
  return std::nullopt;
}

}  // namespace

// Walks the components one by one, with `out` as the resolved part so far. For /home/ann/link/x,
// where link leads to ../bob, `out` is /home/ann when the link is met; its target's parts go in
// front of x, and the walk continues through /home and /home/bob to /home/bob/x.
fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  std::vector<fs::path> pending;
  for (const auto& part : (ec ? path : absolute).lexically_normal()) pending.push_back(part);
  // Reversed so that the next component sits at the back, where it can be popped and a link's
  // target pushed cheaply.
  std::reverse(pending.begin(), pending.end());
  fs::path out;
  int hops = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The parent of "/" is "/" itself, so surplus ".." components cannot climb above the root.
      out = out.parent_path();
      continue;
    }
    // A root component starts over, which is how an absolute link target replaces the path
    // gathered so far.
    if (part.has_root_directory()) {
      out = part;
      continue;
    }
    const fs::path next = out / part;
    // Only links count towards the limit. After 40 of them further links are taken as plain names,
    // so a cycle of links ends. A component that does not exist is no link and is appended as it
    // stands.
    if (fs::is_symlink(fs::symlink_status(next, ec)) && ++hops <= 40) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        std::vector<fs::path> parts;
        for (const auto& t : target) parts.push_back(t);
        // Pushed back to front, so the target's first component is popped next and the rest of the
        // original path waits beneath it.
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
        if (target.is_absolute()) out.clear();
        continue;
      }
    }
    out = next;
  }
  return out;
}

Verdict judge_destination(const fs::path& destination, Road road) {
  const fs::path home = resolved_home();
  std::error_code ec;
  fs::path written = destination.is_absolute() ? destination : fs::absolute(destination, ec);
  written = written.lexically_normal();
  // As written (with the home folder's own links resolved), so a name such as ~/.bashrc is
  // refused even where it is a link to an ordinary file; then where every link leads.
  const fs::path home_written = resolved_path(written.parent_path()) / written.filename();
  // Catches the opposite case: ~/notes linking to ~/.bashrc passes under its own name and is
  // refused here.
  const fs::path resolved = resolved_path(written);
  Verdict verdict;
  // A skill's folder is written at its own name: a link standing there is removed, never followed.
  if (road == Road::skill) {
    if (auto why = protected_place(home_written, home, road)) {
      verdict.refused = std::move(*why);
      return verdict;
    }
    // Parent links are resolved but the last name is kept, so the skill lands at that name and not
    // where a link there leads.
    verdict.cleared = Cleared(home_written);
    return verdict;
  }
  for (const fs::path& candidate : {home_written, resolved}) {
    if (auto why = protected_place(candidate, home, road)) {
      verdict.refused = std::move(*why);
      return verdict;
    }
  }
  // Both forms passed; the write goes to the link's target, leaving the link itself in place.
  verdict.cleared = Cleared(resolved);
  return verdict;
}

Result<void> write_file(const Cleared& file, std::string_view bytes, unsigned mode, std::string_view side_suffix) {
  // The parents must exist before the write, since the temporary file is created beside the
  // target.
  ZW_TRY_VOID(platform::create_folders(file.path().parent_path()));
  platform::AtomicWriteOptions options;
  options.mode = mode;
  options.force_mode = true;
  options.suffix = side_suffix;
  return platform::write_file_atomic(file.path(), bytes, options);
}

Result<void> stage_skill(const Cleared& folder, const std::vector<skills::SkillFile>& files, const fs::path& root) {
  return skills::stage_unit(files, folder.path(), root);
}

Result<void> copy_skill_folder(const Cleared& folder, const fs::path& from) {
  return skills::copy_folder(from, folder.path(), from);
}

}  // namespace zw::outside
