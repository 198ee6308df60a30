/*
 * Installs the skills a package ships as folders under a skills directory and reports what
 * happened to each one. package_skill_units works out the units from the package's layout, and
 * deliver_skills compares each with what already stands at its target to choose between writing,
 * adopting, completing and leaving alone. Names delivered earlier but no longer shipped are then
 * moved to a quarantine folder. The comparisons and copies share kind_of, so both agree on which
 * entries exist. skill_delivery_hints turns the finished report into messages.
 */
#include "core/package/skills.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "core/package/destination.h"
#include "core/package/file_text.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/real_path.h"
#include "platform/temp.h"
#include "support/safe_name.h"

namespace zw::skills {

std::vector<std::string> folder_entry_names(const fs::path& folder);

namespace {

enum class Kind { none, file, folder };

// The real path of `p` (links resolved), or none.
std::optional<std::string> real_path(const fs::path& p) {
  // Given a null buffer, realpath allocates the result itself, so it must be released with free.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool inside(const std::string& path, const std::string& root) { return platform::real_path_inside(root, path); }

// What an entry counts as: a regular file, a real folder, or (for a link) the regular file it
// resolves to when that lies inside `root`. Links to folders, links that leave the tree and
// every other kind of entry count as not existing.
Kind kind_of(const fs::path& p, const fs::path& root) {
  struct stat st;
  // lstat describes the entry itself; stat would report a link as its target, and links to folders
  // would pass as real folders.
  if (::lstat(p.c_str(), &st) != 0) return Kind::none;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (!S_ISLNK(st.st_mode)) return Kind::none;
  // Both paths are resolved before they are compared, so a root that is itself reached through a
  // link still matches its own contents.
  const auto target = real_path(p);
  const auto base = real_path(root);
  if (!target || !base || !inside(*target, *base)) return Kind::none;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Kind::none;
  return Kind::file;
}

// Also true for a link whose target is gone, which still occupies the name.
bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Keeps the sorted order of folder_entry_names; same_content_in relies on it to compare two
// listings directly.
std::vector<std::string> existing_names(const fs::path& folder, const fs::path& root) {
  std::vector<std::string> names;
  for (std::string& n : folder_entry_names(folder))
    if (kind_of(folder / n, root) != Kind::none) names.push_back(std::move(n));
  return names;
}

std::optional<std::string> read_bytes(const fs::path& p) { return platform::read_regular_file(p); }

bool same_file_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  // Comparing sizes first avoids reading two files that cannot be equal.
  const auto sa = fs::file_size(a, ea);
  const auto sb = fs::file_size(b, eb);
  if (ea || eb || sa != sb) return false;
  const auto ba = read_bytes(a);
  const auto bb = read_bytes(b);
  return ba && bb && *ba == *bb;
}

// The roots stay the same through the recursion, so a link is judged against the whole tree and
// not against the subfolder being compared. With the package as root, a link in `skills/x` to a
// file in the package's `shared` folder counts as a file; with `skills/x` as root it would not
// exist.
bool same_content_in(const fs::path& a, const fs::path& root_a, const fs::path& b, const fs::path& root_b) {
  const Kind ka = kind_of(a, root_a);
  const Kind kb = kind_of(b, root_b);
  if (ka == Kind::file && kb == Kind::file) return same_file_bytes(a, b);
  if (ka != Kind::folder || kb != Kind::folder) return false;
  const auto names_a = existing_names(a, root_a);
  if (names_a != existing_names(b, root_b)) return false;
  for (const std::string& n : names_a)
    if (!same_content_in(a / n, root_a, b / n, root_b)) return false;
  return true;
}

// A one-way test: everything in `a` must be in `b` with the same bytes, but `b` may hold more. A
// folder with just SKILL.md is contained in one with the same SKILL.md and `docs`, not the other
// way round. An empty `a` is contained in any `b`.
bool contained_in_roots(const fs::path& a, const fs::path& root_a, const fs::path& b, const fs::path& root_b) {
  std::error_code ec;
  // folder_entry_names gives an empty list for a folder it cannot open, which would pass as
  // contained; opening it here first turns that case into false.
  fs::directory_iterator probe(a, ec);
  if (ec) return false;
  for (const std::string& n : existing_names(a, root_a)) {
    if (platform::is_temp_name(n)) continue;  // an orphan of a stopped copy is no part of it
    const Kind ka = kind_of(a / n, root_a);
    const Kind kb = kind_of(b / n, root_b);
    if (ka == Kind::file) {
      if (kb != Kind::file || !same_file_bytes(a / n, b / n)) return false;
    } else if (ka == Kind::folder) {
      if (kb != Kind::folder || !contained_in_roots(a / n, root_a, b / n, root_b)) return false;
    }
  }
  return true;
}

// A link standing where something is to be written is removed, never followed.
Result<void> clear_link(const fs::path& p) {
  if (!is_link(p)) return {};
  return platform::remove_file(p).context("removing {}", platform::path_text(p));
}

// A link at `p` is cleared first, so the files that follow land in a real folder and not in the
// link's target. Links higher up in the path are not looked at.
Result<void> make_folder(const fs::path& p) {
  ZW_TRY_VOID(clear_link(p));
  return platform::create_folders(p);
}

// Removes T when it is a link: as a file, else as a folder; its target is never touched.
Result<void> remove_link(const fs::path& p) {
  const Result<void> unlinked = platform::remove_file(p);
  if (unlinked) return {};
  // The first error is the one reported, even when rmdir then fails for a different reason.
  const int first = unlinked.error().sys_errno();
  if (::rmdir(p.c_str()) == 0) return {};
  return Error::from_errno(first, fmt::format("removing {}", platform::path_text(p)));
}

std::uint64_t system_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// For `usage` at second 1000 this tries `usage-1000`, then `usage-1000-2`, `usage-1000-3` and so
// on, so an earlier quarantined copy is not overwritten.
fs::path free_quarantine_name(const fs::path& quarantine, const std::string& name, std::uint64_t seconds) {
  const fs::path first = quarantine / fmt::format("{}-{}", name, seconds);
  if (!lexists(first)) return first;
  for (unsigned n = 2;; ++n) {
    fs::path next = quarantine / fmt::format("{}-{}-{}", name, seconds, n);
    if (!lexists(next)) return next;
  }
}

std::optional<fs::path> home_dir() {
  auto home = platform::KnownFolders().home();
  if (!home) return std::nullopt;
  return *home;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Hint make_hint(HintLevel level, std::string code, std::string message) {
  Hint h;
  h.level = level;
  h.code = std::move(code);
  h.message = std::move(message);
  return h;
}

}  // namespace

Result<fs::path> pkg_claude_skills_dir() { return agents::claude_skills_dir(); }

std::optional<fs::path> orphaned_skills_dir() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".zorv" / "orphaned-skills";
}

// The slug `brand` can come from several owners, so the owner is added: owner `lab` gives
// `brand-lab`, while `zorv` or no owner gives plain `brand`. For other slugs the owner is ignored.
std::string unit_name_for_package(std::string_view slug, const std::optional<std::string>& owner) {
  if (slug == "brand" && owner && *owner != "zorv") return fmt::format("brand-{}", *owner);
  return std::string(slug);
}

// Picks the top-level folders that must travel with the root SKILL.md. A folder is taken when
// SKILL.md mentions its name or, for packages of type `skill`, when it has one of the usual names
// in kSkillFolders.
std::vector<fs::path> reference_folders(const fs::path& package_dir, std::string_view type) {
  static constexpr std::string_view kSkipped[] = {
      "SKILL.md",  ".claude-plugin", "install.sh",  "skills",       ".git",         "page.json",
      "README.md", "generated",      "readme.html", "screenshots",  "uninstall.sh", "package.json",
      "node_modules", "readme.public.html"};
  static constexpr std::string_view kSkillFolders[] = {"references", "reference", "docs",     "assets",
                                                       "scripts",    "examples",  "templates"};
  const std::string text =
      kind_of(package_dir / "SKILL.md", package_dir) == Kind::file ? read_bytes(package_dir / "SKILL.md").value_or("") : "";
  std::vector<fs::path> out;
  for (const std::string& name : folder_entry_names(package_dir)) {
    if (kind_of(package_dir / name, package_dir) != Kind::folder) continue;
    // The skip list wins over both reasons for taking a folder, so `skills` stays out even when
    // SKILL.md mentions it; package_skill_units handles that folder itself.
    if (name.starts_with(".") || std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped))
      continue;
    const bool skill_folder =
        type == "skill" && std::find(std::begin(kSkillFolders), std::end(kSkillFolders), name) != std::end(kSkillFolders);
    // A plain substring search: the text `img/a.png` is enough to take the folder `img`. Without a
    // readable SKILL.md the text is empty and only the usual names can match.
    if (skill_folder || text.find(name) != std::string::npos) out.push_back(package_dir / name);
  }
  return out;
}

// A root SKILL.md together with a plugin.json makes the whole package one unit. Otherwise each
// `skills/<name>` with its own SKILL.md becomes a unit, and a root SKILL.md adds one more. A
// package with none of these gives an empty list.
std::vector<SkillUnit> package_skill_units(const fs::path& package_dir, std::string_view type, std::string_view slug,
                                           const std::optional<std::string>& owner) {
  std::vector<SkillUnit> units;
  const bool root_skill = kind_of(package_dir / "SKILL.md", package_dir) == Kind::file;
  auto with_references = [&](SkillUnit& unit) {
    for (const fs::path& folder : reference_folders(package_dir, type))
      unit.files.push_back({folder, folder.filename().string()});
  };
  // The early return keeps `skills` inside the plugin's unit; going on would deliver each of its
  // folders a second time as a unit of its own.
  if (root_skill && kind_of(package_dir / ".claude-plugin" / "plugin.json", package_dir) == Kind::file) {
    SkillUnit unit{unit_name_for_package(slug, owner), {}, package_dir};
    unit.files.push_back({package_dir / "SKILL.md", "SKILL.md"});
    unit.files.push_back({package_dir / ".claude-plugin", ".claude-plugin"});
    if (kind_of(package_dir / "skills", package_dir) == Kind::folder) unit.files.push_back({package_dir / "skills", "skills"});
    with_references(unit);
    units.push_back(std::move(unit));
    return units;
  }
  // An empty `dest` means the source folder's contents become the unit folder itself; stage_unit
  // and same_as_unit both test for it.
  const fs::path skills = package_dir / "skills";
  if (kind_of(skills, package_dir) == Kind::folder)
    for (const std::string& name : folder_entry_names(skills))
      if (kind_of(skills / name, package_dir) == Kind::folder &&
          kind_of(skills / name / "SKILL.md", package_dir) == Kind::file)
        units.push_back(SkillUnit{name, {{skills / name, ""}}, package_dir});
  if (root_skill) {
    SkillUnit unit{unit_name_for_package(slug, owner), {{package_dir / "SKILL.md", "SKILL.md"}}, package_dir};
    with_references(unit);
    units.push_back(std::move(unit));
  }
  return units;
}

Result<void> copy_file_unless_same(const fs::path& source, const fs::path& target) {
  const auto a = real_path(source);
  const auto b = real_path(target);
  // When both names lead to one file there is nothing to copy, and a target that links to its
  // source stays a link. A missing target has no real path and goes on to the copy.
  if (a && b && *a == *b) return {};
  // The source is read before the target is touched, so a failed read leaves an old link in place.
  const std::string bytes = ZW_TRY(pkg_detail::read_file_bytes(source));
  struct stat st;
  unsigned mode = 0666;
  if (::stat(source.c_str(), &st) == 0) mode = st.st_mode & 0777;
  ZW_TRY_VOID(clear_link(target));
  platform::AtomicWriteOptions options;
  // Carries over execute bits while respecting the umask: a 0775 source under umask 022 gives
  // 0755. If stat fails, 0666 gives 0644.
  options.mode = mode & ~platform::current_umask();
  options.force_mode = true;
  options.suffix = "zorv-skill";
  return platform::write_file_atomic(target, bytes, options);
}

// Adds to whatever `target` already holds and removes nothing from it, so a caller that wants an
// exact copy must start from an empty or absent folder. Entries that kind_of counts as none are
// left out without an error.
Result<void> copy_folder(const fs::path& source, const fs::path& target, const fs::path& root) {
  ZW_TRY_VOID(make_folder(target));
  for (const std::string& name : folder_entry_names(source)) {
    const Kind k = kind_of(source / name, root);
    if (k == Kind::folder) ZW_TRY_VOID(copy_folder(source / name, target / name, root));
    else if (k == Kind::file) ZW_TRY_VOID(copy_file_unless_same(source / name, target / name));
  }
  return {};
}

// Lays a unit out as it will look when delivered. A source that does not exist, or that kind_of
// rejects, is skipped and does not fail the unit.
Result<void> stage_unit(const std::vector<SkillFile>& files, const fs::path& folder, const fs::path& root) {
  ZW_TRY_VOID(make_folder(folder));
  for (const SkillFile& f : files) {
    if (f.dest.empty()) {
      ZW_TRY_VOID(copy_folder(f.source, folder, root));
      continue;
    }
    const Kind k = kind_of(f.source, root);
    if (k == Kind::folder) ZW_TRY_VOID(copy_folder(f.source, folder / f.dest, root));
    else if (k == Kind::file) ZW_TRY_VOID(copy_file_unless_same(f.source, folder / f.dest));
  }
  return {};
}

// The order a directory iterator gives is unspecified, so the names are sorted to make listings
// comparable and results repeatable. A folder that cannot be opened looks the same as an empty
// one.
std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool same_content(const fs::path& a, const fs::path& b) { return same_content_in(a, a, b, b); }

std::vector<std::string> sorted_entry_names(const fs::path& folder) { return existing_names(folder, folder); }

// A strict match in both directions: an extra entry in `folder` fails it just as a missing one
// does. For a unit of SKILL.md and `docs`, the folder must list exactly those two names before any
// bytes are compared.
bool same_as_unit(const SkillUnit& unit, const fs::path& folder) {
  if (unit.files.size() == 1 && unit.files[0].dest.empty())
    return same_content_in(unit.files[0].source, unit.package_dir, folder, folder);
  std::vector<std::string> dests;
  for (const SkillFile& f : unit.files) dests.push_back(f.dest);
  std::sort(dests.begin(), dests.end());
  if (dests != sorted_entry_names(folder)) return false;
  for (const SkillFile& f : unit.files)
    if (!same_content_in(f.source, unit.package_dir, folder / f.dest, folder)) return false;
  return true;
}

// Stages the unit into a temporary folder, so `folder` is compared with what a delivery would
// really write. A full copy and an empty folder pass as well, so a caller that needs to tell a
// full copy apart must ask same_as_unit first. If staging fails the answer is false.
bool is_partial_copy(const SkillUnit& unit, const fs::path& folder) {
  auto staging = platform::TempFolder::create("zorv-unit-");
  if (!staging) return false;
  if (!stage_unit(unit.files, staging->path(), unit.package_dir)) return false;
  return contained_in_roots(folder, folder, staging->path(), staging->path());
}

// For each unit the first matching case decides: a refused destination, a link, a copy of package
// files beyond the unit, an absent or recorded folder, an exact match, a partial copy, and last a
// collision. An error returns at once and drops the report, though units handled before it stay
// written. Dropped names are dealt with only after all units.
Result<SkillDeliveryReport> deliver_skills(const fs::path& package_dir, std::string_view type, std::string_view slug,
                                           const std::optional<std::string>& owner, const fs::path& skills_dir,
                                           const std::vector<std::string>& previously_delivered,
                                           const DeliverySeams& seams) {
  const std::vector<SkillUnit> units = package_skill_units(package_dir, type, slug, owner);
  // Every name becomes a folder under the skills folder: judge them all before touching anything.
  for (const SkillUnit& unit : units)
    ZW_TRY_VOID(check_safe_name("skill", unit.name, platform::path_text(package_dir)));
  // Earlier names are joined to the skills folder and moved in the second loop, so they must pass
  // the same check as the new ones.
  for (const std::string& name : previously_delivered) ZW_TRY_VOID(check_safe_name("skill", name, ".installed.json"));

  SkillDeliveryReport report;
  for (const SkillUnit& unit : units) {
    const fs::path target = skills_dir / unit.name;
    outside::Verdict verdict = outside::judge_destination(target, outside::Road::skill);
    if (!verdict.cleared) {
      // A refusal affects this unit alone; the loop goes on with the others.
      report.refused.emplace_back(unit.name, std::move(verdict.refused));
      continue;
    }
    const outside::Cleared& cleared = *verdict.cleared;
    const bool ours = contains(previously_delivered, unit.name);
    // Links are handled before any comparison, because listing the folder would follow the link
    // and compare its target, possibly the package itself.
    if (is_link(target)) {
      ZW_TRY_VOID(remove_link(target));
      ZW_TRY_VOID(outside::stage_skill(cleared, unit.files, package_dir));
      report.links_replaced.push_back(unit.name);
      report.delivered.push_back(unit.name);
      continue;
    }
    const bool exists = lexists(target);
    // Catches a folder made by copying the package, not just the unit: with SKILL.md and README.md
    // both equal to the package's, and a unit of SKILL.md alone, the first test holds and
    // is_partial_copy does not. All its content came from this package, so it is taken over and
    // not called a collision.
    if (exists && contained_in_roots(target, target, package_dir, package_dir) && !is_partial_copy(unit, target)) {
      ZW_TRY_VOID(outside::stage_skill(cleared, unit.files, package_dir));
      if (!ours) report.adopted.push_back(unit.name);
      report.delivered.push_back(unit.name);
      continue;
    }
    if (!exists || ours) {
      // A recorded folder is removed whole before staging, so files that the new version dropped
      // do not linger. Local edits in it are lost.
      if (exists) ZW_TRY_VOID(platform::remove_tree(target));
      ZW_TRY_VOID(outside::stage_skill(cleared, unit.files, package_dir));
      report.delivered.push_back(unit.name);
      continue;
    }
    // Nothing is written for an exact match; listing it as delivered is enough for later runs to
    // treat it as recorded.
    if (same_as_unit(unit, target)) {
      report.adopted.push_back(unit.name);
      report.delivered.push_back(unit.name);
    } else if (is_partial_copy(unit, target)) {
      // Everything in the folder is also in the unit, so removing it loses no content that staging
      // does not put back.
      ZW_TRY_VOID(platform::remove_tree(target));
      ZW_TRY_VOID(outside::stage_skill(cleared, unit.files, package_dir));
      report.completed.push_back(unit.name);
      report.delivered.push_back(unit.name);
    } else {
      // Left out of `delivered`, so a caller that records that list does not claim someone else's
      // folder, and a later run will not replace it.
      report.collisions.push_back(unit.name);
    }
  }

  const std::optional<fs::path> quarantine = seams.quarantine ? *seams.quarantine : orphaned_skills_dir();
  for (const std::string& name : previously_delivered) {
    // Compares with the units the package ships, not with those delivered, so a skill that was
    // refused or collided this time is not treated as dropped.
    if (std::any_of(units.begin(), units.end(), [&](const SkillUnit& u) { return u.name == name; })) continue;
    // A claimed name is neither moved nor reported as removed.
    if (seams.claimed.contains(name)) continue;
    const fs::path folder = skills_dir / name;
    if (lexists(folder) && quarantine) {
      const std::uint64_t seconds = seams.now_seconds ? seams.now_seconds() : system_seconds();
      const fs::path dest = free_quarantine_name(*quarantine, name, seconds);
      bool moved = platform::create_folders(*quarantine).has_value() && platform::rename_entry(folder, dest).has_value();
      // When the move fails, the folder is copied instead, and the original is removed only if the
      // whole copy reported success.
      if (!moved && copy_folder(folder, dest, folder)) (void)platform::remove_tree(folder);
      // Looks at the disk and not at `moved`, so a copy made by the fallback is listed too.
      if (lexists(dest)) report.quarantined.push_back(platform::path_text(dest));
    }
    report.removed.push_back(name);
  }
  // The units come in layout order, with a root skill after those under `skills`; sorting makes
  // these lists independent of that.
  for (auto* list : {&report.delivered, &report.adopted, &report.completed, &report.collisions, &report.removed})
    std::sort(list->begin(), list->end());
  return report;
}

// True when a unit has nothing at its target, or when an unrecorded folder there could be adopted
// or completed.
bool skills_need_delivery(const std::vector<SkillUnit>& units, const fs::path& skills_dir,
                          const std::vector<std::string>& previously_delivered) {
  for (const SkillUnit& unit : units) {
    const fs::path target = skills_dir / unit.name;
    if (!lexists(target)) return true;
    // A recorded folder that is still there counts as done without comparing its content, so local
    // edits or a newer package version do not show up here.
    if (contains(previously_delivered, unit.name)) continue;
    // A folder with foreign content does not ask for delivery; otherwise a standing collision
    // would give true on every call.
    if (same_as_unit(unit, target) || is_partial_copy(unit, target)) return true;
  }
  return false;
}

// Refusals and collisions get one hint per skill, while the other outcomes are gathered into one
// hint each. An empty report gives no hints.
Hints skill_delivery_hints(std::string_view package, const SkillDeliveryReport& report) {
  Hints hints;
  for (const auto& [name, why] : report.refused)
    hints.push_back(make_hint(HintLevel::warn, "SKILL_REFUSED",
                              fmt::format("skill '{}' of {} was not delivered: {}; a package may not write there",
                                          name, package, why)));
  for (const std::string& name : report.collisions) {
    Hint h = make_hint(HintLevel::warn, "SKILL_COLLISION",
                       fmt::format("skill '{}' already exists with different content and wasn't delivered by {}; left "
                                   "it untouched",
                                   name, package));
    h.action =
        "namespace skills by their owning package (e.g. bq25792-usage) to avoid clashes; if this is the package's "
        "own install-script copy that has drifted, republish so the tarball and script agree";
    hints.push_back(std::move(h));
  }
  if (!report.delivered.empty())
    hints.push_back(make_hint(HintLevel::info, "SKILLS_DELIVERED",
                              fmt::format("{} installed {} skill(s) to ~/.claude/skills: {}", package,
                                          report.delivered.size(), joined(report.delivered))));
  if (!report.completed.empty())
    hints.push_back(make_hint(HintLevel::info, "SKILLS_COMPLETED",
                              fmt::format("{} pre-CLI partial skill cop(ies) (content matched, reference files missing) "
                                          "replaced with the full unit and adopted: {}",
                                          report.completed.size(), joined(report.completed))));
  if (!report.links_replaced.empty()) {
    Hint h = make_hint(HintLevel::info, "SKILL_LINK_REPLACED",
                       fmt::format("{} skill folder(s) were a link made by the package's install script; replaced "
                                   "with a real folder the CLI manages: {}",
                                   report.links_replaced.size(), joined(report.links_replaced)));
    h.action =
        "the CLI delivers a package's skills itself, so the package's install.sh does not need to link or copy them "
        "into ~/.claude/skills (tell its maintainer)";
    hints.push_back(std::move(h));
  }
  if (!report.adopted.empty()) {
    // Whose delivery was adopted: another package's record, else the package's own script.
    std::vector<std::string> from;
    // Adopted skills can have mixed origins, so names without an entry in `adopted_from` are noted
    // separately from the packages that delivered the rest.
    bool unclaimed = false;
    for (const std::string& name : report.adopted) {
      auto it = report.adopted_from.find(name);
      if (it == report.adopted_from.end()) unclaimed = true;
      else if (!contains(from, it->second)) from.push_back(it->second);
    }
    std::string origin = "the package's install script put them there";
    // With one skill from package `a` and one of unknown origin this reads "a delivered some; the
    // package's install script put the rest there"; with both from `a` it is "a delivered them".
    if (!from.empty())
      origin = fmt::format("{} delivered {}{}", joined(from), unclaimed ? "some" : "them",
                           unclaimed ? "; the package's install script put the rest there" : "");
    hints.push_back(make_hint(HintLevel::info, "SKILLS_ADOPTED",
                              fmt::format("{} skill(s) were already in place byte-identical ({}); recorded as "
                                          "delivered so upgrades and uninstall manage them: {}",
                                          report.adopted.size(), origin, joined(report.adopted))));
  }
  if (!report.removed.empty()) {
    Hint h = make_hint(HintLevel::warn, "SKILLS_REMOVED",
                       fmt::format("{}: this version no longer ships {} skill(s): {}. The content was NOT deleted; it "
                                   "moved to ~/.zorv/orphaned-skills",
                                   package, report.removed.size(), joined(report.removed)));
    h.action =
        "if the drop was a publisher mistake (a skill missing from files[]), the copy is recoverable from the "
        "quarantine; republish with files[] fixed and it redelivers";
    // The paths are attached only when something reached the quarantine, so the data never carries
    // an empty list.
    if (!report.quarantined.empty()) h.data = Json{{"quarantined", report.quarantined}};
    hints.push_back(std::move(h));
  }
  return hints;
}

}  // namespace zw::skills
