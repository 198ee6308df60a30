#pragma once
// The local package store: where it is, the paths inside it, the install lock that serialises
// install runs across processes, and the time stamps of its records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw {

// ZORVPKG_PREFIX, else ZORV_WIKI_PREFIX (each used when set to UTF-8 text, even empty), else
// <home>/project/zorv_modules with "." for a home that cannot be found. Computed on every call.
std::filesystem::path store_root();
std::filesystem::path store_root(const env::Lookup& env, const platform::KnownFolders& folders);

// Creates the root (with its parents) and <root>/.cache (0700: it holds fetched data).
// Returns the file system's error unchanged.
Result<void> store_cache_dir();

// <root>/<owner>/<slug>, or <root>/<slug> for an absent or empty owner. Owner and slug must
// each be one safe file name; `source` names where they came from in the refusal.
Result<std::filesystem::path> package_dir(std::optional<std::string_view> owner, std::string_view slug,
                                          std::string_view source);
// The same under a given store root.
Result<std::filesystem::path> package_dir(const std::filesystem::path& root, std::optional<std::string_view> owner,
                                          std::string_view slug, std::string_view source);
// The folder of a package the records already hold: the same checks, except that a name in a
// staging folder's form (refused for every new name) is still found, so it can be removed.
Result<std::filesystem::path> recorded_package_dir(const std::filesystem::path& root,
                                                   std::optional<std::string_view> owner, std::string_view slug,
                                                   std::string_view source);

// <root>/.cache/<owner>__<slug>-<version>.tgz, or <root>/.cache/<slug>-<version>.tgz.
Result<std::filesystem::path> cached_tarball_path(std::optional<std::string_view> owner, std::string_view slug,
                                                  std::string_view version, std::string_view source);

// Takes <root>/.install.lock for the rest of the process; a second call is free. Waits for
// another holder after saying so once on standard error; when the lock cannot be had at all
// it warns and lets the run go on. Fails only with the error of store_cache_dir().
Result<void> take_install_lock();
// Opens the store for a verb that reads or changes it: makes the root and its cache, takes the
// install lock, and (with the lock held) removes the staging-form folders that a stopped run left
// and no record names. Every error names the store: "preparing the package store <root>: ...".
// Every store verb calls this, never take_install_lock() itself.
Result<void> open_store();
// Whether `name` (one folder name) has the form of a staging folder: "<slug>.tmp-<pid>-XXXXXX",
// optionally followed by ".old".
bool is_store_staging_name(std::string_view name);
// Whether this process holds the install lock (taking it can fall back to going on without).
bool install_lock_held();

// The clock's time in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ; a time before 1970 reads as the epoch.
std::string now_iso8601(const platform::Clock& clock = platform::system_clock());

// A folder is a skill folder when <dir>/SKILL.md is a regular file.
bool is_skill_folder(const std::filesystem::path& dir);

}  // namespace zw
