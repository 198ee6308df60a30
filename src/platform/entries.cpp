/*
 * Changes folder entries with one system call per function and turns a failure into an error
 * carrying errno. A StopPoint naming the affected entry is set up before each call. The two
 * renameat2 functions have a third outcome, false, which tells the caller to find another way.
 */
#include "platform/entries.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stop_point.h"

namespace zw::platform {

Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  StopPoint step("rename", to);
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::from_errno(errno);
  return {};
}

Result<void> rename_entry_at(int from_dir, const char* from_name, int to_dir, const char* to_name,
                             const std::filesystem::path& shown) {
  StopPoint step("rename", shown);
  // Relative names are looked up in the open descriptors, so renaming either folder in the
  // meantime does not redirect the move.
  if (::renameat(from_dir, from_name, to_dir, to_name) != 0) return Error::from_errno(errno);
  return {};
}

Result<bool> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  StopPoint step("exchange", b);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  const int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return false;
  return Error::from_errno(err);
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  StopPoint step("rename", to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  // An existing destination gives EEXIST, which is not in this set, so it comes back as an error
  // and not as false.
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) return false;
  return Error::from_errno(err);
}

Result<void> remove_file(const std::filesystem::path& path) {
  StopPoint step("remove", path);
  // unlink refuses a folder, so one at this path is reported as an error and kept.
  if (::unlink(path.c_str()) != 0) return Error::from_errno(errno);
  return {};
}

Result<void> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  StopPoint step("symlink", link);
  // The target text is stored unchecked, so it may name nothing yet; a relative one is later
  // resolved against the link's folder.
  if (::symlink(target.c_str(), link.c_str()) != 0) return Error::from_errno(errno);
  return {};
}

}  // namespace zw::platform
