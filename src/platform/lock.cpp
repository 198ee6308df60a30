/*
 * Takes an exclusive flock on a file that is created when missing and left in place on release.
 * Both ways of locking open the file and try once without blocking; if another holder has it,
 * acquire() goes on to wait and try_acquire() returns nothing. The open descriptor carries the
 * lock, so moving a FileLock hands the lock over.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace zw::platform {

namespace {

Result<UniqueFd> open_lock_file(const std::filesystem::path& path, unsigned mode, bool follow_links = true) {
  // There is no O_TRUNC, so an existing file keeps its content. O_NOFOLLOW concerns only the last
  // part of the path.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
  if (!fd) {
    // Saved first, because building the message may change errno.
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("opening the lock file {}", path_text(path)));
  }
  return fd;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // Unlocks explicitly: the descriptor's own move would only close it, and a copy in a forked
    // child would keep the old lock.
    release();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    waited_ = o.waited_;
  }
  return *this;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path,
                                   const std::function<void()>& before_wait, unsigned mode) {
  FileLock lock;
  lock.fd_ = ZW_TRY(open_lock_file(path, mode));
  lock.path_ = path;
  if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("locking {}", path_text(path)));
  }
  lock.waited_ = true;
  if (before_wait) before_wait();
  // A signal can interrupt the wait with EINTR, which is no failure, so the wait starts again.
  while (::flock(lock.fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int saved = errno;
      return Error::from_errno(saved, fmt::format("locking {}", path_text(path)));
    }
  }
  return lock;
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path, unsigned mode,
                                                     bool follow_links) {
  FileLock lock;
  lock.fd_ = ZW_TRY(open_lock_file(path, mode, follow_links));
  lock.path_ = path;
  if (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
  if (errno == EWOULDBLOCK) return std::optional<FileLock>();
  {
    const int saved = errno;
    return Error::from_errno(saved, fmt::format("locking {}", path_text(path)));
  }
}

void FileLock::release() {
  if (!fd_) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace zw::platform
