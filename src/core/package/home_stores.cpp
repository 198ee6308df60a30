/*
 * Maintains the shared list of store roots and answers from it which skills the stores' records
 * claim. Changes to the list go through with_list, which reads it afresh under a file lock, while
 * plain lookups take no lock; a decision made on such a lookup is therefore checked again inside
 * the change. Failures on the way give an empty result or leave the list unwritten, and are not
 * reported to the caller.
 */
#include "core/package/home_stores.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/lock.h"
#include "support/json_util.h"

namespace zw {

namespace fs = std::filesystem;

namespace {

// A list of store roots, or an index, is small: anything larger is not one.
constexpr std::uint64_t kMaxListBytes = 1 << 20;
constexpr std::uint64_t kMaxIndexBytes = 64ull << 20;

// The root as one text for every road to it, so a store is listed once.
std::string root_text(const fs::path& root) {
  // realpath resolves links but needs an existing path, and it allocates its result, which is
  // freed once copied. A root that does not exist falls back to its absolute, normalized spelling.
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    std::string out(real);
    ::free(real);
    return out;
  }
  return fs::absolute(root).lexically_normal().string();
}

std::vector<std::string> read_list(const fs::path& path) {
  // A missing or unreadable list reads as an empty one, which is also how the first store starts
  // it.
  auto bytes = platform::read_file_bytes(path, kMaxListBytes);
  if (!bytes) return {};
  return parse_home_stores(*bytes);
}

void write_list(const fs::path& path, const std::vector<std::string>& roots) {
  (void)platform::write_file_atomic(path, json::pretty(Json(roots)) + "\n");
}

// No folder, no readable index, broken JSON and JSON that is not an object all give the same empty
// answer, which other_stores takes to mean the store is gone.
std::optional<Json> read_index(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto bytes = platform::read_file_bytes(root / ".installed.json", kMaxIndexBytes);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Runs `change` on the list under its lock; it returns whether to write the list back.
template <typename F>
void with_list(const platform::KnownFolders& folders, F&& change) {
  const std::optional<fs::path> path = home_stores_path(folders);
  if (!path) return;
  // Made before the lock is taken, because the lock file sits beside the list in the same folder.
  if (!platform::create_folders(path->parent_path())) return;
  auto lock = platform::FileLock::acquire(path->string() + ".lock");
  if (!lock) return;
  // Read only once the lock is held; a copy read earlier could overwrite a root that another
  // process added in between.
  std::vector<std::string> roots = read_list(*path);
  if (change(roots)) write_list(*path, roots);
}

// Joins the skills the installation delivered with those mirror_skills_to_codex found for the
// package. A name in both fields appears twice; the callers only test for emptiness or insert into
// a map.
std::vector<std::string> skill_names_of(const Json& record) {
  std::vector<std::string> out;
  for (const char* field : {"delivered_skills", "codex_script_skills"})
    for (std::string& n : json::string_elements(json::find(record, field))) out.push_back(std::move(n));
  return out;
}

}  // namespace

std::vector<std::string> parse_home_stores(std::string_view text) {
  std::vector<std::string> out;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return out;
  for (std::string& root : json::string_elements(&*parsed)) {
    // A relative root would change its meaning with the current folder, and a NUL would cut the
    // path short in system calls. ["/a", "b", "/a"] yields just "/a".
    if (!root.starts_with('/') || root.find('\0') != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), root) == out.end()) out.push_back(std::move(root));
  }
  return out;
}

std::optional<fs::path> home_stores_path(const platform::KnownFolders& folders) {
  auto home = folders.home();
  if (!home) return std::nullopt;
  return *home / ".zorv" / "stores.json";
}

void note_delivering_store(const fs::path& root, const platform::KnownFolders& folders) {
  const std::string self = root_text(root);
  // Read without the lock first: a store listed already (every run but the first) writes nothing.
  if (const auto path = home_stores_path(folders)) {
    const std::vector<std::string> roots = read_list(*path);
    if (std::find(roots.begin(), roots.end(), self) != roots.end()) return;
  }
  with_list(folders, [&](std::vector<std::string>& roots) {
    // Asked again under the lock, as another process may have added this root since the first
    // look.
    if (std::find(roots.begin(), roots.end(), self) != roots.end()) return false;
    roots.push_back(self);
    return true;
  });
}

std::vector<OtherStore> other_stores(const fs::path& self, const platform::KnownFolders& folders) {
  std::vector<OtherStore> out;
  const std::optional<fs::path> path = home_stores_path(folders);
  if (!path) return out;
  const std::string me = root_text(self);
  // Collected during the loop and pruned afterwards, so the lock is taken only when something has
  // to go.
  std::vector<std::string> gone;
  for (const std::string& root : read_list(*path)) {
    if (root == me) continue;
    if (auto index = read_index(root)) out.push_back(OtherStore{root, std::move(*index)});
    else gone.push_back(root);
  }
  if (!gone.empty())
    with_list(folders, [&](std::vector<std::string>& roots) {
      const std::size_t before = roots.size();
      std::erase_if(roots, [&](const std::string& r) {
        // The index is read once more under the lock: a store that has come back since the first
        // look keeps its entry.
        return std::find(gone.begin(), gone.end(), r) != gone.end() && !read_index(r);
      });
      // Only erasing happens here, so an unchanged size means an unchanged list and spares the
      // write.
      return roots.size() != before;
    });
  return out;
}

// One skill or one registered permission in any record is enough; the search stops there.
bool index_delivers(const Json& index) {
  if (!index.is_object()) return false;
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (!skill_names_of(it.value()).empty()) return true;
    if (!json::string_elements(json::find(it.value(), "registered_permissions")).empty()) return true;
  }
  return false;
}

std::map<std::string, std::string> skill_claimants(const Json& index, std::string_view except,
                                                   const std::vector<OtherStore>& others) {
  std::map<std::string, std::string> out;
  auto take = [&](const Json& idx, std::string_view skip, const std::string& suffix) {
    if (!idx.is_object()) return;
    for (auto it = idx.begin(); it != idx.end(); ++it) {
      if (it.key() == skip) continue;
      // emplace keeps the first claimant. If ann/tools here and a record in another store both
      // claim pdf, the map names ann/tools, because this index is taken before the others.
      for (const std::string& name : skill_names_of(it.value())) out.emplace(name, it.key() + suffix);
    }
  };
  take(index, except, "");
  // `except` is not passed on: a record under the same key in another store is a separate claim
  // and still counts.
  for (const OtherStore& s : others) take(s.index, {}, fmt::format(" (store {})", platform::path_text(s.root)));
  return out;
}

std::set<std::string> claimed_skills(const Json& index, std::string_view except, const std::vector<OtherStore>& others) {
  std::set<std::string> out;
  for (auto& [name, who] : skill_claimants(index, except, others)) out.insert(name);
  return out;
}

}  // namespace zw
