#pragma once
// Whole-file rewrites that either replace the file completely or leave the old one intact,
// and folder creation with a mode.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "support/error.h"

namespace zw::platform {

struct AtomicWriteOptions {
  // Mode of a new file, & ~umask (0666 by default; 0600 for files holding a token or private
  // data). An existing file keeps its own permission bits unless `force_mode` is set.
  unsigned mode = 0666;
  bool force_mode = false;
  // The temporary file's suffix in the one temporary name pattern (platform/temp.h).
  std::string_view suffix = "tmp";
  // Writes the bytes into the temporary file's descriptor; a seam for tests that make writes
  // fail. The default writes them all.
  std::function<Result<void>(int fd, std::string_view bytes)> writer{};
  // Set when the caller holds a lock that every writer of this target takes: any temporary file
  // of the target found then was left by a writer that died, and is removed before writing.
  bool sweep_orphans = false;
  // Set to write to the target's own name: a symbolic link there is replaced by the new file
  // instead of being followed (for names that come from outside).
  bool replace_links = false;
  // Cleared for a working file that the caller copies elsewhere and flushes there: the rename
  // still replaces the file whole, but neither the file nor its folder is flushed.
  bool flush = true;
};

// Removes the temporary files of `suffix` beside the resolved target. Only for a caller holding
// the lock that every writer of the target takes (else it would remove a live writer's file).
// Files that cannot be removed are left; the write that follows does not depend on it.
void remove_orphan_temp_files(const std::filesystem::path& target, std::string_view suffix = "tmp");

// Follows `path` while it is a symbolic link (relative links against the link's folder) and
// returns the path that is finally not a link, existing or not.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Writes `bytes` to a temporary file in the folder of the resolved target, flushes it, renames
// it over the resolved target (so a link stays a link) and flushes the folder (both flushes
// only with `flush`). On any failure
// the temporary file is removed and the old file is left as it was.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options = {});
// The same for a file made of `pieces`, written one after the other (the writer seam gets each).
Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                               const AtomicWriteOptions& options = {});

// Creates `folder` and its missing parents. New parents get 0777 & ~umask, the folder itself
// `mode` & ~umask; folders that exist are left as they are.
Result<void> create_folders(const std::filesystem::path& folder, unsigned mode = 0777);

// create_folders(folder, 0700): for folders that hold a token or fetched private data.
Result<void> create_private_folder(const std::filesystem::path& folder);

}  // namespace zw::platform
