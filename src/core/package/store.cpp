#include "core/package/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/core.h>

#include "core/package/records.h"
#include "core/package/time_stamp.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/lock.h"
#include "platform/temp.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw {

namespace {

// The store keeps its own records and cache under names beginning with ".": no package folder
// may take such a name. Nor may a new one take the form of a staging folder, which the sweep
// beside its package would remove; a name already in the records keeps its folder.
Result<void> check_store_name(std::string_view kind, std::string_view value, std::string_view source,
                              bool recorded = false) {
  ZW_TRY_VOID(check_safe_name(kind, value, source));
  if (value.starts_with('.') || (!recorded && platform::has_staging_form(value)))
    return Error::format("unsafe {} name '{}' from {}; nothing was changed", kind, utf8::decode_lossy(value), source);
  return ok();
}

Result<void> check_owner_and_slug(std::optional<std::string_view> owner, std::string_view slug,
                                  std::string_view source, bool recorded = false) {
  if (owner && !owner->empty()) ZW_TRY_VOID(check_store_name("owner", *owner, source, recorded));
  return check_store_name("slug", slug, source, recorded);
}

bool has_owner(std::optional<std::string_view> owner) { return owner && !owner->empty(); }

// The install lock stays held until the process ends: the handle is never destroyed, so no
// static destructor (in this process or a forked copy of it) can unlock it early.
std::mutex g_lock_mutex;
platform::FileLock* g_install_lock = nullptr;

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::filesystem::path store_root(const env::Lookup& env, const platform::KnownFolders& folders) {
  for (const char* name : {"ZORVPKG_PREFIX", "ZORV_WIKI_PREFIX"}) {
    if (auto v = env(name); v && utf8::is_valid(*v)) return std::filesystem::path(*v);
  }
  auto home = folders.home();
  return (home ? *home : std::filesystem::path(".")) / "project" / "zorv_modules";
}

std::filesystem::path store_root() { return store_root(env::process_lookup(), platform::KnownFolders()); }

namespace {

// The file system's own error, without the folder helpers' wording; the opener names the store.
Result<void> unchanged(Result<void> made) {
  if (made) return made;
  const int err = made.error().sys_errno();
  return Error::from_errno(err != 0 ? err : ENOTDIR);
}



// The staging folders and temporaries a stopped run left under `folder` (the root or an owner
// folder), except what the index holds as a key.
void sweep_staging_in(const std::filesystem::path& folder, const std::string& key_prefix, const Json& index,
                      bool links_only = false) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> stale;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!is_store_staging_name(name) && !platform::is_temp_name(name) && !platform::is_unmarked_link_temp(name)) continue;
    if (index.is_object() && index.contains(key_prefix + name)) continue;
    if (links_only && !it->is_symlink(ec)) continue;
    stale.push_back(it->path());
  }
  for (const auto& p : stale) (void)platform::remove_tree(p);
}

void sweep_stale_store_staging(const std::filesystem::path& root) {
  const Json index = read_installed();
  const std::filesystem::path base = root.empty() ? std::filesystem::path(".") : root;
  sweep_staging_in(base, "", index);
  // Only the owner folders the records name: the store may share its root with other folders.
  std::set<std::string> owners;
  if (index.is_object())
    for (auto it = index.begin(); it != index.end(); ++it)
      if (const std::size_t slash = it.key().find('/'); slash != std::string::npos && slash > 0)
        owners.insert(it.key().substr(0, slash));
  // In any other folder only the new link of a stopped `pkg link` (made before its record) goes.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string owner = entry.path().filename().native();
    if (owner.starts_with('.') || is_store_staging_name(owner)) continue;
    // A link is never entered.
    if (entry.symlink_status(ec).type() != std::filesystem::file_type::directory) continue;
    sweep_staging_in(entry.path(), owner + "/", index, owners.count(owner) == 0);
  }
}

}  // namespace

Result<void> store_cache_dir() {
  auto root = store_root();
  // An empty root is the current folder, which exists.
  if (!root.empty()) ZW_TRY_VOID(unchanged(platform::create_folders(root)));
  return unchanged(platform::create_private_folder(root / ".cache"));
}

Result<std::filesystem::path> package_dir(std::optional<std::string_view> owner, std::string_view slug,
                                          std::string_view source) {
  return package_dir(store_root(), owner, slug, source);
}

Result<std::filesystem::path> package_dir(const std::filesystem::path& root, std::optional<std::string_view> owner,
                                          std::string_view slug, std::string_view source) {
  ZW_TRY_VOID(check_owner_and_slug(owner, slug, source));
  if (has_owner(owner)) return root / std::string(*owner) / std::string(slug);
  return root / std::string(slug);
}

Result<std::filesystem::path> recorded_package_dir(const std::filesystem::path& root,
                                                   std::optional<std::string_view> owner, std::string_view slug,
                                                   std::string_view source) {
  ZW_TRY_VOID(check_owner_and_slug(owner, slug, source, true));
  if (has_owner(owner)) return root / std::string(*owner) / std::string(slug);
  return root / std::string(slug);
}

Result<std::filesystem::path> cached_tarball_path(std::optional<std::string_view> owner, std::string_view slug,
                                                  std::string_view version, std::string_view source) {
  ZW_TRY_VOID(check_owner_and_slug(owner, slug, source));
  ZW_TRY_VOID(check_safe_name("version", version, source));
  std::string name = has_owner(owner) ? fmt::format("{}__{}-{}.tgz", *owner, slug, version)
                                      : fmt::format("{}-{}.tgz", slug, version);
  // Each part may be fine while the whole file name is too long for the file system.
  ZW_TRY_VOID(check_safe_name("cache file", name, source));
  return store_root() / ".cache" / name;
}

Result<void> take_install_lock() {
  std::lock_guard guard(g_lock_mutex);
  if (g_install_lock) return ok();
  ZW_TRY_VOID(store_cache_dir());
  auto path = store_root() / ".install.lock";

  auto first = platform::FileLock::try_acquire(path);
  if (!first) {
    const Error& e = first.error();
    const char* reason = std::strerror(e.sys_errno());
    // The platform lock names an open failure "opening ..." and a refused lock "locking ...".
    if (e.outermost().starts_with("opening")) {
      warn(fmt::format("warning: could not open the install lock ({}): {}. Continuing without it; concurrent "
                       "installs may interleave.",
                       platform::path_text(path), reason));
    } else {
      warn(fmt::format("warning: this filesystem cannot lock ({}). Continuing without the install lock; concurrent "
                       "installs may interleave.",
                       reason));
    }
    return ok();
  }
  if (*first) {
    g_install_lock = new platform::FileLock(std::move(**first));
    return ok();
  }
  // Held by another process: say so once, then wait as long as it takes.
  warn("waiting for another zorv-wiki install to finish...");
  auto waited = platform::FileLock::acquire(path);
  if (!waited) {
    warn(fmt::format("warning: could not take the install lock: {}. Continuing without it; concurrent installs may "
                     "interleave.",
                     std::strerror(waited.error().sys_errno())));
    return ok();
  }
  g_install_lock = new platform::FileLock(std::move(*waited));
  return ok();
}

bool is_store_staging_name(std::string_view name) { return platform::has_staging_form(name); }

Result<void> open_store() {
  const std::filesystem::path root = store_root();
  ZW_TRY_VOID(take_install_lock().context("preparing the package store {}", platform::path_text(root)));
  // Once per run, and only under the lock: a staging folder then belongs to no live run.
  static bool swept = false;
  if (!swept && install_lock_held()) {
    swept = true;
    sweep_stale_store_staging(root);
  }
  return ok();
}

bool install_lock_held() {
  std::lock_guard guard(g_lock_mutex);
  return g_install_lock != nullptr;
}

std::string now_iso8601(const platform::Clock& clock) { return pkg_detail::format_iso8601(clock.now()); }

bool is_skill_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat((dir / "SKILL.md").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace zw
