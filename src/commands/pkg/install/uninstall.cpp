#include "commands/pkg/install/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/pkg/agent_permissions.h"
#include "commands/pkg/install/package_json.h"
#include "commands/pkg/install/install_one_package.h"
#include "commands/pkg/install/placement.h"
#include "commands/pkg/install/scripts.h"
#include "commands/pkg/local/record_reads.h"
#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "core/integrity.h"
#include "core/package/codex_mirror.h"
#include "core/package/home_stores.h"
#include "core/package/queries.h"
#include "core/package/records.h"
#include "core/package/skills.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/env.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"

namespace zw::pkg {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = ".installed.json";

// One reference as the check phase settled it.
struct Planned {
  std::string key;
  bool ghost = false;  // only the lock file knows it
  Json record;         // the index entry as it was read
  fs::path dir;        // the package folder (for a ghost: only one that is there)
};

enum class Kind { none, folder, file, link, other };

Kind kind_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::none;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = key.find('/', start);
    parts.emplace_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// A placed file's key is a relative path of safe names: it may never reach out of the project.
Result<void> check_placed_key(const std::string& key) {
  bool safe = true;
  for (const std::string& part : split_key(key))
    if (!check_safe_name("placed file", part, kSource)) safe = false;
  if (safe) return ok();
  if (Result<void> whole = check_safe_name("placed file", key, kSource); !whole) return whole;
  return Error::format("unsafe placed file name '{}' from {}; nothing was changed", key, kSource);
}

// Every name the record would have us remove, checked before anything is removed.
Result<fs::path> checked_package_dir(const std::string& key, const Json& record) {
  const std::optional<std::string> owner = json::string_field(record, "owner");
  const std::string slug = json::string_field(record, "slug").value_or(key);
  const std::optional<std::string_view> owner_view =
      owner ? std::optional<std::string_view>(*owner) : std::nullopt;
  fs::path dir = ZW_TRY(recorded_package_dir(store_root(), owner_view, slug, kSource));
  for (const char* field : {"delivered_skills", "codex_script_skills"})
    for (const std::string& name : json::string_elements(json::find(record, field)))
      ZW_TRY_VOID(check_safe_name("skill", name, kSource));
  if (const Json* placed = json::find(record, "placed_files"); placed != nullptr && placed->is_object())
    for (auto it = placed->begin(); it != placed->end(); ++it) ZW_TRY_VOID(check_placed_key(it.key()));
  // Removing below a linked owner folder would remove what lies outside the store.
  if (owner && !owner->empty()) {
    const fs::path folder = store_root() / *owner;
    if (kind_at(folder) == Kind::link)
      return Error::format("{} is a symbolic link, not a folder of the store; nothing was changed",
                           platform::path_text(folder));
  }
  return dir;
}

bool is_true(const Json& record, std::string_view field) {
  const Json* value = json::find(record, field);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool scripts_ignored() {
  const std::optional<std::string> value = env::get("ZORVPKG_IGNORE_SCRIPTS");
  return value && *value == "1";
}

// Only an installed copy's own script runs: a linked checkout's script belongs to its user.
void run_uninstall_script(const Json& record, const fs::path& dir) {
  if (is_true(record, "linked") || scripts_ignored()) return;
  if (kind_at(dir) != Kind::folder) return;
  const fs::path script = dir / "uninstall.sh";
  if (kind_at(script) != Kind::file) return;
  (void)run_package_script(script, dir, false);  // its failure does not stop the uninstall
}

// A placed file goes only when it is still the very file placed, reached through real folders.
void remove_placed_files(const Json& record) {
  const Json* placed = json::find(record, "placed_files");
  if (placed == nullptr || !placed->is_object()) return;
  const fs::path project = project_dir();
  for (auto it = placed->begin(); it != placed->end(); ++it) {
    if (!it.value().is_string()) continue;
    const std::vector<std::string> parts = split_key(it.key());
    fs::path file = project;
    bool through_folders = true;
    for (std::size_t i = 0; i + 1 < parts.size() && through_folders; ++i) {
      file /= parts[i];
      through_folders = kind_at(file) == Kind::folder;
    }
    if (!through_folders) continue;
    file /= parts.back();
    if (kind_at(file) != Kind::file) continue;
    const Result<std::string> digest = sha1_file_hex(file);
    if (!digest || *digest != it.value().get_ref<const std::string&>()) continue;
    (void)platform::remove_file(file);
  }
}

// A skill another record still claims (of this store, or of another store that delivers into the
// same home) stays: it is that package's too.
void remove_skills(const Json& record, const std::set<std::string>& claimed) {
  auto unclaimed = [&](const char* field) {
    std::vector<std::string> names = json::string_elements(json::find(record, field));
    std::erase_if(names, [&](const std::string& n) { return claimed.contains(n); });
    return names;
  };
  const std::vector<std::string> delivered = unclaimed("delivered_skills");
  // A folder without a place (no home folder) holds nothing to remove; the rules' hint says why.
  if (const Result<fs::path> claude = skills::pkg_claude_skills_dir()) remove_named_folders(*claude, delivered);
  if (const Result<fs::path> codex = skills::pkg_codex_skills_dir()) {
    remove_named_folders(*codex, delivered);
    remove_named_folders(*codex, unclaimed("codex_script_skills"));
  }
}

std::optional<Hint> unregister_rules(const Json& index, const std::string& key, const Json& record,
                                     const std::vector<OtherStore>& others) {
  std::vector<std::string> rules = agents::rules_to_unregister(index, key, agents::read_registered_permissions(record));
  // A rule a record of another store registers stays too (no key of an index is empty).
  for (const OtherStore& s : others) rules = agents::rules_to_unregister(s.index, "", rules);
  const Result<std::filesystem::path> settings = agents::claude_settings_path();
  if (rules.empty()) return std::nullopt;
  Result<std::vector<std::string>> removed =
      settings ? agents::unregister_allow_rules(*settings, rules) : Result<std::vector<std::string>>(settings.error());
  if (removed) return std::nullopt;
  return hints::make_warn_hint("PERMISSIONS_SETTINGS_UNTOUCHED",
                               fmt::format("{}: its allow rule(s) {} are still in Claude Code's settings: {}", key,
                                           joined(rules), removed.error().text()));
}

// The destinations a package's manifest lists for its managed files.
std::set<std::string> managed_destinations(const fs::path& dir) {
  std::set<std::string> out;
  const std::optional<Json> manifest = read_installed_package_json(dir);
  const Json* managed = manifest ? json::find(*manifest, "managed_files") : nullptr;
  if (managed == nullptr || !managed->is_array()) return out;
  for (const Json& element : *managed)
    if (auto dest = json::string_field(element, "dest")) out.insert(std::move(*dest));
  return out;
}

// A managed file is shared by every record whose package lists it: one package's uninstall script
// may remove it, so each remaining claimant, of this store or another delivering into the home,
// puts its copy back.
void keep_shared_managed_files(const std::set<std::string>& gone, const Json& index, Hints& hints) {
  if (gone.empty() || scripts_ignored()) return;
  auto heal = [&](const fs::path& root, const Json& records) {
    if (!records.is_object()) return;
    for (auto it = records.begin(); it != records.end(); ++it) {
      const std::optional<std::string> owner = json::string_field(it.value(), "owner");
      const std::string slug = json::string_field(it.value(), "slug").value_or(it.key());
      const Result<fs::path> dir =
          package_dir(root, owner ? std::optional<std::string_view>(*owner) : std::nullopt, slug, kSource);
      if (!dir) continue;
      const std::set<std::string> dests = managed_destinations(*dir);
      if (std::any_of(dests.begin(), dests.end(), [&](const std::string& d) { return gone.contains(d); }))
        reassert_managed_files(*dir, it.key(), hints);
    }
  };
  heal(store_root(), index);
  for (const OtherStore& other : other_stores(store_root())) heal(other.root, other.index);
}

Hint ghost_hint(const std::string& key, const std::optional<fs::path>& left) {
  std::string message =
      fmt::format("{} was not installed but still haunted the lockfile (resolved/order/packages); pruned so no "
                  "ci/install can resurrect it",
                  key);
  if (left)
    message += fmt::format("; its store folder {} could not be removed and was left", platform::path_text(*left));
  return hints::make_info_hint("LOCK_GHOST_REMOVED", std::move(message));
}

// A ghost's store folder (an install whose record was never written) goes with it, so nothing is
// left that no record knows about. Its script is not run: no record says it is the package's own.
std::optional<fs::path> ghost_folder(const std::string& key, const Json& index, const std::optional<Json>& lock) {
  const std::size_t slash = key.find('/');
  // A bare name's folder may be an owner's folder: it goes only when no package lives inside it.
  if (slash == std::string::npos) {
    const std::string prefix = key + "/";
    auto names_inside = [&](const Json* object) {
      if (object == nullptr || !object->is_object()) return false;
      for (auto it = object->begin(); it != object->end(); ++it)
        if (it.key().starts_with(prefix)) return true;
      return false;
    };
    if (names_inside(&index) || (lock && names_inside(json::find(*lock, "packages")))) return std::nullopt;
  }
  const std::string_view name = key;
  const std::optional<std::string_view> owner =
      slash == std::string::npos ? std::nullopt : std::optional<std::string_view>(name.substr(0, slash));
  const std::string_view slug = slash == std::string::npos ? name : name.substr(slash + 1);
  Result<fs::path> dir = recorded_package_dir(store_root(), owner, slug, ".lock.json");
  if (!dir) return std::nullopt;
  if (slash == std::string::npos && kind_at(*dir / "package.json") != Kind::file) return std::nullopt;
  if (kind_at(*dir) == Kind::none) return std::nullopt;
  if (slash != std::string::npos && kind_at(store_root() / key.substr(0, slash)) == Kind::link) return std::nullopt;
  return *dir;
}

// Takes the package folder away from its name: a folder is renamed into the staging form beside
// it (returned, to be removed once the records are written); a link (a linked checkout, whose
// files stay) or anything else is removed at once.
Result<std::optional<fs::path>> set_aside(const fs::path& dir) {
  const Kind kind = kind_at(dir);
  if (kind == Kind::none) return std::optional<fs::path>();
  if (kind != Kind::folder) {
    if (Result<void> gone = platform::remove_tree(dir); !gone && kind_at(dir) != Kind::none) return gone.error();
    return std::optional<fs::path>();
  }
  platform::TempFolder staging =
      ZW_TRY(platform::TempFolder::create_staging(dir).context("removing {}", platform::path_text(dir)));
  // The rename replaces the empty staging folder; on failure the staging folder goes with `staging`.
  ZW_TRY_VOID(platform::rename_entry(dir, staging.path()).context("removing {}", platform::path_text(dir)));
  return std::optional<fs::path>(staging.release());
}

// Settles every reference on copies of the records, in order, so that each one sees the
// earlier ones gone. Nothing on disk changes here.
Result<std::vector<Planned>> plan_removals(const std::vector<std::string>& refs, bool force, const Json& index,
                                           const std::optional<Json>& lock) {
  Json left = index;
  std::optional<Json> lock_left = lock;
  std::vector<Planned> plan;
  for (const std::string& ref : refs) {
    const std::string key = resolve_installed_key(left, ref);
    const Json* record = json::find(left, key);
    if (record == nullptr) {
      if (lock_left && lockfile_remove(*lock_left, key)) {
        plan.push_back(Planned{key, true, Json(), ghost_folder(key, index, lock).value_or(fs::path())});
        continue;
      }
      return Error::format("{} is not installed", key);
    }
    if (!force) {
      const std::vector<std::string> dependents = installed_dependents(left, key);
      if (!dependents.empty())
        return Error::format("{} is required by: {}. Re-run with --force to remove it anyway.", key,
                             joined(dependents));
    }
    fs::path dir = ZW_TRY(checked_package_dir(key, *record));
    plan.push_back(Planned{key, false, *record, std::move(dir)});
    json::swap_remove(left, key);
    if (lock_left) lockfile_remove(*lock_left, key);
  }
  return plan;
}

}  // namespace

Result<int> cmd_pkg_uninstall(const std::vector<std::string>& refs, bool force, const ApiClient& client) {
  ZW_TRY_VOID(open_store());
  RecordState state = RecordState::missing;
  Json index = read_installed_noting_damage(&state);
  // Read as empty, every package would look like a ghost whose folder may go: nothing is touched.
  if (state == RecordState::damaged)
    return Error::format("{} could not be read, so what is installed is not known; nothing was removed",
                         platform::path_text(store_root() / std::string(kSource)));
  // A lock file that does not parse reads as none and is never rewritten here.
  std::optional<Json> lock = read_lockfile();
  const std::vector<Planned> plan = ZW_TRY(plan_removals(refs, force, index, lock));

  Json removed = Json::array();
  Hints ghost_hints;
  Hints rule_hints;
  std::set<std::string> managed_gone;
  bool lock_changed = false;
  for (const Planned& p : plan) {
    if (p.ghost) {
      if (lock && lockfile_remove(*lock, p.key)) lock_changed = true;
      removed.push_back(p.key);
      std::optional<fs::path> left;
      if (!p.dir.empty() && !platform::remove_tree(p.dir) && kind_at(p.dir) != Kind::none) left = p.dir;
      ghost_hints.push_back(ghost_hint(p.key, left));
      continue;
    }
    managed_gone.merge(managed_destinations(p.dir));
    run_uninstall_script(p.record, p.dir);
    // What the record placed goes first, while the record still names it all: a run stopped
    // here leaves a whole folder under its record, which the next install heals.
    remove_placed_files(p.record);
    const std::vector<OtherStore> others = other_stores(store_root());
    remove_skills(p.record, claimed_skills(index, p.key, others));
    if (std::optional<Hint> hint = unregister_rules(index, p.key, p.record, others))
      rule_hints.push_back(std::move(*hint));
    // The folder then leaves its name in one rename, so no final name ever holds a part of it.
    Result<std::optional<fs::path>> aside = set_aside(p.dir);
    if (!aside) {
      // What was done so far is recorded; this package keeps its record.
      ZW_TRY_VOID(write_installed(index));
      if (lock_changed && lock) ZW_TRY_VOID(write_lockfile(*lock));
      return std::move(aside).error();
    }
    json::swap_remove(index, p.key);
    if (lock && lockfile_remove(*lock, p.key)) lock_changed = true;
    removed.push_back(p.key);
    // The records follow the store at once (the sync below may wait on the network), then the
    // staging folder goes; one left by a stopped run is swept by the next store verb.
    ZW_TRY_VOID(write_installed(index));
    if (lock_changed && lock) ZW_TRY_VOID(write_lockfile(*lock));
    if (*aside) (void)platform::remove_tree(**aside);
  }

  ZW_TRY_VOID(write_installed(index));
  if (lock_changed && lock) ZW_TRY_VOID(write_lockfile(*lock));
  Hints hints = std::move(ghost_hints);
  for (Hint& h : rule_hints) hints.push_back(std::move(h));
  keep_shared_managed_files(managed_gone, index, hints);
  // The sync caches what it learnt in the records: written again after it.
  const Json before_sync = index;
  for (Hint& h : sync_agent_permissions(client, index)) hints.push_back(std::move(h));
  if (!json::strict_equal(before_sync, index)) ZW_TRY_VOID(write_installed(index));
  Json data = Json::object();
  data["removed"] = std::move(removed);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
