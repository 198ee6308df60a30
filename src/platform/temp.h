#pragma once
// Temporary things: private folders removed on every exit path, and uniquely named files (or
// staging folders) beside a target that are renamed into place or removed.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fd.h"
#include "support/error.h"

namespace zw::platform {

// Every temporary beside a target has one name: `<name>.zorv-<suffix>-<pid>-<start>-XXXXXX`,
// where `<pid>` and `<start>` (the process's start time in clock ticks since boot) name the
// process that made it, and `<name>` is shortened (at a character boundary) so that the whole
// stays within 255 bytes. The push walk and the package walk leave every such name out, so an
// orphan is never shipped. Earlier versions wrote `<name>.zorv-<suffix>-XXXXXX` and, before
// that, `<name>.<suffix>-XXXXXX`; the sweeps below know both.

// `<name>.zorv-<suffix>-<pid>-<start>-` for a target whose last component is `target_name`,
// made by this process.
std::string temp_name_prefix(std::string_view target_name, std::string_view suffix);

// The temporary name this process would give beside `target`, with its random part shown as
// XXXXXX: for messages.
std::string temp_name_shown(const std::filesystem::path& target, std::string_view suffix);

// Whether `file_name` (one component) has the temporary pattern, whatever its suffix.
bool is_temp_name(std::string_view file_name);

// The time this process first asked for it: "older than the run" for temporaries whose name
// does not say who made them.
std::chrono::system_clock::time_point run_start_time();

// Whether the temporary `file_name` of `suffix` belongs to a process that is gone: its named
// owner no longer runs (or its pid now names a later process), or, for a name of an earlier
// version that names no owner, it was last changed (full precision) before `older_than`.
// `changed` is the temporary's last change. A live temporary is never an orphan.
bool is_orphan_temp(std::string_view file_name, std::chrono::system_clock::time_point changed,
                    std::chrono::system_clock::time_point older_than = run_start_time());

// Removes the orphaned temporaries of the one target `target` and `suffix` (files and staging
// folders; links are removed, never followed). With `unmarked_form`, also the
// `<name>.<suffix>-XXXXXX` form, for the suffixes earlier versions wrote that way. Returns how
// many were removed; what cannot be removed is left.
std::size_t sweep_orphan_temps_of(const std::filesystem::path& target, std::string_view suffix,
                                  std::chrono::system_clock::time_point older_than = run_start_time(),
                                  bool unmarked_form = false);

// The same for every target in `folder` (a tree one command owns, such as a working copy),
// sparing each name `keep` holds (a file a listing names is the user's, whatever its name).
std::size_t sweep_orphan_temps(const std::filesystem::path& folder, std::string_view suffix,
                               const std::function<bool(std::string_view name)>& keep = {},
                               std::chrono::system_clock::time_point older_than = run_start_time());

// A package's staging folder beside its folder `package_dir`: `<last>.tmp-<pid>-XXXXXX`, and
// `<that>.old` for a previous version set aside. `staging_prefix` is `<last>.tmp-`.
std::string staging_prefix(const std::filesystem::path& package_dir);
// Whether `name` is exactly a staging folder's name for `prefix`. A name that merely begins
// with the prefix is not one.
bool is_staging_name(std::string_view name, std::string_view prefix);
// Whether `name` is in the staging form for any package name: such a name never becomes a
// store folder, or a sweep beside its package would take it.
bool has_staging_form(std::string_view name);

// "<name>.link-XXXXXX": the new link of `pkg link` as earlier versions named it, before it took
// the package's name.
bool is_unmarked_link_temp(std::string_view name);

// Removes `path` and, when it is a folder, everything below it. Links are removed, never
// followed. A missing path is not an error.
Result<void> remove_tree(const std::filesystem::path& path);

// A folder made by mkdtemp (0700), removed with its contents when the object goes.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&& o) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  // `<system temp>/<prefix>XXXXXX`.
  static Result<TempFolder> create(std::string_view prefix);
  // `<parent>/<prefix>XXXXXX`.
  static Result<TempFolder> create_in(const std::filesystem::path& parent, std::string_view prefix);
  // A staging folder beside `target`, named with the temporary pattern above.
  static Result<TempFolder> create_beside(const std::filesystem::path& target, std::string_view suffix);
  // The package staging folder beside `package_dir` (see staging_prefix).
  static Result<TempFolder> create_staging(const std::filesystem::path& package_dir);

  const std::filesystem::path& path() const { return path_; }

  // Gives the folder the ordinary mode (0777 & ~umask) and renames it to `target`; from then
  // on it is no longer removed. On failure it stays temporary.
  Result<void> rename_to(const std::filesystem::path& target);

  // Removes the folder now, reporting a failure.
  Result<void> remove();

  // Keeps the folder: from now on it is no longer removed. Returns its path.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  static Result<TempFolder> make(std::string templ);
  std::filesystem::path path_;
};

// A symbolic link to `source`, made beside `target` under the temporary pattern (suffix "link"),
// for the caller to rename over `target`. Returns its path.
Result<std::filesystem::path> create_link_beside(const std::filesystem::path& target,
                                                 const std::filesystem::path& source);

// A file made by mkostemp beside its target, named with the temporary pattern (0600 until set_mode),
// removed when the object goes unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  static Result<TempFile> create_beside(const std::filesystem::path& target, std::string_view suffix);

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Writes all of `bytes` at the current position.
  Result<void> write(std::string_view bytes);
  Result<void> set_mode(unsigned mode);
  // fsync, close, rename over `target`. On failure the temporary file is removed.
  Result<void> commit_to(const std::filesystem::path& target);
  // The same without the fsync: for working-copy files and downloads, where a crash may lose the
  // new file but must never leave a half-written one under its name. Records and settings flush.
  Result<void> commit_to_unsynced(const std::filesystem::path& target);

 private:
  void discard();
  Result<void> commit(const std::filesystem::path& target, bool sync);
  UniqueFd fd_;
  std::filesystem::path path_;
};

}  // namespace zw::platform
