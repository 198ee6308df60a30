/*
 * Gives files and folders the owner and group of the place they land in. A rewritten file is
 * handled through its open descriptor, with the existing target as the model or else its folder; a
 * new folder is handled by path, with its parent as the model. Creating a chain notes what is
 * missing first, creates it, then hands over ownership from the outermost folder inwards.
 */
#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/atomic_write.h"

namespace zw::platform {

namespace {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which stat cannot look up, so it becomes ".".
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

Result<void> take_target_owner(int fd, const fs::path& target, std::string_view shown) {
  struct stat want {};
  const bool exists = ::stat(target.c_str(), &want) == 0;
  if (!exists && ::stat(folder_of(target).c_str(), &want) != 0) return ok();
  struct stat have {};
  if (::fstat(fd, &have) != 0) return ok();
  if (have.st_uid == want.st_uid && have.st_gid == want.st_gid) return ok();
  if (::fchown(fd, want.st_uid, want.st_gid) == 0) return ok();
  // The group alone may be ours to give; the owner is what matters to the user's agent.
  if (want.st_uid == have.st_uid) {
    (void)::fchown(fd, static_cast<uid_t>(-1), want.st_gid);
    return ok();
  }
  if (exists && want.st_uid != ::geteuid()) return Error::format("{} belongs to another user; left as it is", shown);
  return ok();
}

void take_folder_owner(const fs::path& path) {
  struct stat want {}, have {};
  if (::stat(folder_of(path).c_str(), &want) != 0 || ::lstat(path.c_str(), &have) != 0) return;
  if (have.st_uid == want.st_uid && have.st_gid == want.st_gid) return;
  (void)::lchown(path.c_str(), want.st_uid, want.st_gid);
}

Result<void> create_folders_owned(const fs::path& folder) {
  // The folders that are missing, outermost first.
  std::vector<fs::path> missing;
  // With only /a present, /a/b/c walks up to /a and leaves {/a/b, /a/b/c}. That order matters,
  // because each folder copies the owner its parent has just received.
  for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    missing.insert(missing.begin(), p);
    if (p.parent_path() == p) break;
  }
  ZW_TRY_VOID(create_folders(folder));
  for (const fs::path& made : missing) take_folder_owner(made);
  return ok();
}

}  // namespace zw::platform
