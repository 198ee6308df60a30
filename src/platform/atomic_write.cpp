/*
 * Replaces a file by filling a temporary beside it and renaming that over the target, and creates
 * chains of folders. A write settles the real destination first, then the permission bits, then
 * the content, and commits last, so an error before the commit leaves the old file untouched. The
 * temporary has to sit in the destination's own folder because a rename cannot cross file systems.
 */
#include "platform/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/disk_sync.h"
#include "platform/fd.h"
#include "platform/stop_point.h"
#include "platform/temp.h"

namespace zw::platform {

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit for one lookup

Error sys_error(int err, const std::string& what) { return Error::from_errno(err, what); }

}  // namespace

Result<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // The bound is inclusive: the starting path and up to 40 link targets are inspected. A cycle
  // such as a -> b -> a uses them up and ends in ELOOP.
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      int err = errno;
      // A missing path is a valid answer, so a dangling link yields the place where the new file
      // is to be created.
      if (err == ENOENT) return p;
      return sys_error(err, fmt::format("reading {}", path_text(p)));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) {
      int err = errno;
      return sys_error(err, fmt::format("reading the link {}", path_text(p)));
    }
    // readlink adds no terminator; its return value is the only mark of where the link text ends.
    buf.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(buf);
    // For a link /etc/app/conf holding "../shared/conf" this gives /etc/app/../shared/conf; the
    // dots stay for the kernel to resolve.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return sys_error(ELOOP, fmt::format("resolving {}", path_text(path)));
}

void remove_orphan_temp_files(const std::filesystem::path& target, std::string_view suffix) {
  auto resolved = resolve_links(target);
  if (!resolved) return;
  // Every writer takes the caller's lock, so a temporary that names no owner is a dead one's
  // whatever its age; one that names a running owner is still spared.
  (void)sweep_orphan_temps_of(*resolved, suffix, std::chrono::system_clock::time_point::max(), true);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               const AtomicWriteOptions& options) {
  return write_file_atomic(target, std::span(&bytes, 1), options);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::string_view> pieces,
                               const AtomicWriteOptions& options) {
  std::filesystem::path resolved =
      options.replace_links ? target : ZW_TRY(resolve_links(target).context("writing {}", path_text(target)));
  if (options.sweep_orphans) remove_orphan_temp_files(resolved, options.suffix);

  // The bits for a new file: 0666 under a umask of 022 gives 0644. An existing file's bits replace
  // this value below, without the umask, unless force_mode is set.
  unsigned mode = options.mode & 0777 & ~current_umask();
  if (!options.force_mode) {
    struct stat st {};
    if ((options.replace_links ? ::lstat(resolved.c_str(), &st) : ::stat(resolved.c_str(), &st)) == 0) {
      // A link about to be replaced reports its own bits, 0777 on Linux, which say nothing about
      // the wanted access, so the mode computed above stays.
      if (!S_ISLNK(st.st_mode)) mode = st.st_mode & 0777;
    } else if (int err = errno; err != ENOENT) {
      return sys_error(err, fmt::format("writing {}", path_text(target)));
    }
  }

  TempFile temp =
      ZW_TRY(TempFile::create_beside(resolved, options.suffix).context("writing {}", path_text(target)));
  // Every failure below drops `temp`, which removes the temporary file.
  ZW_TRY_VOID(temp.set_mode(mode).context("writing {}", path_text(target)));
  for (std::string_view bytes : pieces) {
    auto written =
        options.writer
            ? std::move(options.writer(temp.fd(), bytes)).context("writing {}", path_text(temp.path()))
            : temp.write(bytes);
    ZW_TRY_VOID(std::move(written).context("writing {}", path_text(target)));
  }
  if (!options.flush) return temp.commit_to_unsynced(resolved).context("writing {}", path_text(target));
  ZW_TRY_VOID(temp.commit_to(resolved).context("writing {}", path_text(target)));

  // The rename is durable only once the folder holding the entry is flushed too. A bare file name
  // has an empty parent, which stands for the current folder.
  std::filesystem::path folder = resolved.parent_path();
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    int err = errno;
    return sys_error(err, fmt::format("flushing the folder of {}", path_text(resolved)));
  }
  if (int err = sync_to_disk(dir.get()); err != 0) {
    // Some file systems cannot flush a folder; the rename itself has happened.
    if (err != EINVAL && err != ENOTSUP)
      return sys_error(err, fmt::format("flushing the folder of {}", path_text(resolved)));
  }
  return {};
}

// Works from the innermost folder outwards by recursion and creates on the way back. For "a/b/c"
// with 0700, missing "a" and "b" are made with 0777 less the umask, and only "c" gets 0700.
Result<void> create_folders(const std::filesystem::path& folder, unsigned mode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::format("cannot create the folder {}: a file of that name exists", path_text(folder));
  }
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder && folder.has_filename())
    ZW_TRY_VOID(create_folders(parent, 0777));
  else if (!parent.empty() && parent != folder)
    return create_folders(parent, mode);  // "a/b/" names the folder "a/b"
  StopPoint step("make-folder", folder);
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode & 0777)) != 0) {
    int err = errno;
    // Another process may create the folder between the stat above and mkdir; that counts as
    // success, and the mode it chose is kept.
    if (err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sys_error(err, fmt::format("creating the folder {}", path_text(folder)));
  }
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
  return create_folders(folder, 0700);
}

}  // namespace zw::platform
