/*
 * Exercises the lock file between processes and between separate opens in one process. Forked
 * children report through their exit status, which wait_child turns into one number for the parent
 * to check. Where timing matters, a pipe tells the parent that the child has reached the blocking
 * wait before the lock is released.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_folder.h"

namespace zw::platform {
namespace {

using test::Scratch;

// Gives the exit status, 100 plus the signal number for a killed child (SIGKILL, 9, gives 109), or
// -1 when waiting fails.
int wait_child(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(FileLock, SecondProcessWaitsUntilTheHolderReleases) {
  Scratch s;
  auto path = s / "config.json.lock";
  auto held = FileLock::acquire(path);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_FALSE(held->waited());

  int waiting[2];
  ASSERT_EQ(::pipe(waiting), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(waiting[0]);
    int waits_announced = 0;
    // The callback announces the wait, so the child passes only if it really blocked and announced
    // that once.
    auto mine = FileLock::acquire(path, [&] {
      ++waits_announced;
      (void)!::write(waiting[1], "w", 1);
    });
    ::_exit(mine && mine->held() && mine->waited() && waits_announced == 1 ? 0 : 1);
  }
  ::close(waiting[1]);
  char c = 0;
  // The child says it is about to wait; only then is the lock let go.
  ASSERT_EQ(::read(waiting[0], &c, 1), 1);
  ::close(waiting[0]);
  // Releasing must come before wait_child, or the parent would wait for a child that is itself
  // waiting for this lock.
  held->release();
  EXPECT_EQ(wait_child(pid), 0);
}

TEST(FileLock, TryFormSeesAHeldLockAndRaiiReleasesIt) {
  Scratch s;
  auto path = s / ".install.lock";
  {
    auto held = FileLock::acquire(path);
    ASSERT_TRUE(held) << held.error().text();
    // Another open of the file, even in this process, is another holder.
    auto other = FileLock::try_acquire(path);
    ASSERT_TRUE(other) << other.error().text();
    // A lock held elsewhere is a success with an empty optional; an error means the attempt itself
    // failed.
    EXPECT_FALSE(other->has_value());

    pid_t pid = ::fork();
    if (pid == 0) {
      auto r = FileLock::try_acquire(path);
      ::_exit(r && !r->has_value() ? 0 : 1);
    }
    EXPECT_EQ(wait_child(pid), 0);
  }
  // The block's end destroyed the holder, so this attempt must get the lock.
  auto again = FileLock::try_acquire(path);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(again->has_value());
  EXPECT_TRUE((*again)->held());
}

TEST(FileLock, DescriptorIsCloseOnExecAndTheFilePrivate) {
  Scratch s;
  // Under this umask a file created with 0666 would show 0644, so 0600 below has to come from the
  // requested mode.
  test::UmaskGuard um(022);
  auto lock = FileLock::acquire(s / "x.lock");
  ASSERT_TRUE(lock) << lock.error().text();
  // The only descriptor to the lock file is ours: find it through /proc.
  int found = -1;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == s / "x.lock") found = std::stoi(e.path().filename());
  }
  ASSERT_GE(found, 0);
  EXPECT_TRUE(::fcntl(found, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(test::mode_of(s / "x.lock"), 0600u);
}

TEST(FileLock, UnopenableLockFileNamesThePath) {
  Scratch s;
  auto r = FileLock::acquire(s / "missing" / "a.lock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "opening the lock file " + (s / "missing" / "a.lock").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zw::platform
