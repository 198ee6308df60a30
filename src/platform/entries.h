#pragma once
// Single changes to folder entries: a rename, an exchange of two entries, the removal of one
// file or link, a new symbolic link. Command code makes these changes through here (each one
// durable step), never with the raw calls. Errors carry the system's errno (Error::sys_errno).
#include <filesystem>

#include "support/error.h"

namespace zw::platform {

// rename(2): `to` is replaced when it is a file, or an empty folder where `from` is a folder.
Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// renameat(2) between two open folders, names taken in them (no link on the way is followed);
// `shown` names the destination in the step log.
Result<void> rename_entry_at(int from_dir, const char* from_name, int to_dir, const char* to_name,
                             const std::filesystem::path& shown);

// Swaps two existing entries in one step (renameat2 with RENAME_EXCHANGE). False when the file
// system cannot exchange (the caller then takes its two-rename road); an error otherwise.
Result<bool> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to` only while `to` does not exist (renameat2 with RENAME_NOREPLACE): an
// error with EEXIST when it does. False when the file system cannot do it.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// unlink(2) of a file or link (never followed). A missing entry is an error (ENOENT) the caller
// may ignore.
Result<void> remove_file(const std::filesystem::path& path);

// symlink(2): a new link at `link` pointing at `target`; EEXIST when `link` exists.
Result<void> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace zw::platform
