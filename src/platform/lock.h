#pragma once
// Exclusive advisory locks on lock files (flock), released when the lock object goes.
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/fd.h"
#include "support/error.h"

namespace zw::platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens (creating it with `mode` & ~umask when missing) and locks `path`, waiting while
  // another holder has it. `before_wait` is called once, just before the wait begins, when the
  // lock is held elsewhere (callers print their "waiting" line there).
  static Result<FileLock> acquire(const std::filesystem::path& path,
                                  const std::function<void()>& before_wait = {}, unsigned mode = 0600);

  // Locks `path` only when nobody holds it; nothing when it is held elsewhere. With
  // `follow_links` false a link at `path` is not opened (an error), so the lock never lands
  // on a file the link points at.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path, unsigned mode = 0600,
                                                     bool follow_links = true);

  bool held() const { return fd_.valid(); }
  // Whether acquire() had to wait for another holder.
  bool waited() const { return waited_; }
  const std::filesystem::path& path() const { return path_; }

  // Unlocks now (also for copies of the descriptor a fork left behind) and closes the file.
  void release();

 private:
  UniqueFd fd_;
  std::filesystem::path path_;
  bool waited_ = false;
};

}  // namespace zw::platform
