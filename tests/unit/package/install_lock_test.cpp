// The install lock across processes. Every take_install_lock() call runs in a forked child, so
// the test process itself never holds the lock (a fork would copy a held slot).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/package/store.h"
#include "platform/lock.h"
#include "store_env.h"

extern char** environ;

namespace zw {
namespace {

using test::StoreEnv;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    close_r();
    close_w();
  }
  void close_r() {
    if (r >= 0) ::close(std::exchange(r, -1));
  }
  void close_w() {
    if (w >= 0) ::close(std::exchange(w, -1));
  }
};

void put(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `fd` ends, or until the text read so far holds `until` when that is given.
std::string read_from(int fd, std::string_view until = {}) {
  std::string out;
  char buf[512];
  while (until.empty() || out.find(until) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Runs `body` in a child whose standard error goes to `err` (when given); the child is killed
// by an alarm if the test hangs, so a read in the parent never waits forever.
template <class F>
pid_t fork_child(F body, int err = -1) {
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::alarm(10);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    body();
    std::_Exit(0);
  }
  return pid;
}

int exit_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool lock_is_free(const std::filesystem::path& path) {
  auto probe = platform::FileLock::try_acquire(path);
  return probe && probe->has_value();
}

TEST(InstallLock, SecondProcessWaitsOnceThenProceeds) {
  StoreEnv store;
  Pipe held, release, b_err, b_done;

  pid_t a = fork_child([&] {
    release.close_w();  // the fork copied the test's end; only the test may close it
    if (!take_install_lock()) std::_Exit(1);
    put(held.w, "H");
    read_from(release.r);  // until the test closes its end
  });
  release.close_r();
  ASSERT_EQ(read_from(held.r, "H"), "H");

  pid_t b = fork_child(
      [&] {
        release.close_w();
        if (!take_install_lock()) std::_Exit(1);
        put(b_done.w, "T");
      },
      b_err.w);
  b_err.close_w();
  b_done.close_w();

  // B says it waits, and has not got the lock while A holds it.
  const std::string waiting = "waiting for another zorv-wiki install to finish...\n";
  std::string err = read_from(b_err.r, waiting);
  EXPECT_EQ(err, waiting);

  release.close_w();  // A ends, and with it its lock
  EXPECT_EQ(exit_status(a), 0);
  EXPECT_EQ(read_from(b_done.r), "T");
  err += read_from(b_err.r);
  EXPECT_EQ(exit_status(b), 0);
  EXPECT_EQ(err, waiting);  // printed once, nothing else
  EXPECT_TRUE(lock_is_free(store.root() / ".install.lock"));
}

TEST(InstallLock, SecondCallInOneProcessIsFreeAndSilent) {
  StoreEnv store;
  Pipe err, held, release;
  pid_t child = fork_child(
      [&] {
        release.close_w();
        if (!take_install_lock() || !take_install_lock()) std::_Exit(1);
        put(held.w, "H");
        read_from(release.r);
      },
      err.w);
  err.close_w();
  release.close_r();
  ASSERT_EQ(read_from(held.r, "H"), "H");
  EXPECT_FALSE(lock_is_free(store.root() / ".install.lock"));
  release.close_w();
  EXPECT_EQ(exit_status(child), 0);
  EXPECT_EQ(read_from(err.r), "");
  EXPECT_TRUE(lock_is_free(store.root() / ".install.lock"));
}

// A lock file that cannot be opened costs the guard, not the install.
TEST(InstallLock, UnopenableLockFileWarnsAndGoesOn) {
  StoreEnv store;
  std::filesystem::create_directories(store.root() / ".install.lock");  // a folder cannot be opened for writing
  Pipe err;
  pid_t child = fork_child([&] { std::_Exit(take_install_lock() ? 0 : 1); }, err.w);
  err.close_w();
  EXPECT_EQ(exit_status(child), 0);
  EXPECT_EQ(read_from(err.r), "warning: could not open the install lock (" + (store.root() / ".install.lock").string() +
                                  "): Is a directory. Continuing without it; concurrent installs may interleave.\n");
}

// A program started while the lock is held (an install script, or a daemon it leaves behind)
// must not keep the store locked once the install has ended. It is started without closing any
// descriptors, so only the lock's own close-on-exec flag can keep it out.
TEST(InstallLock, ProgramStartedUnderTheLockDoesNotKeepIt) {
  StoreEnv store;
  Pipe linger, done;
  pid_t parent = fork_child([&] {
    if (!take_install_lock()) std::_Exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, linger.r, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char* argv[] = {cat, nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) std::_Exit(2);
    put(done.w, "S");
  });
  linger.close_r();
  done.close_w();
  ASSERT_EQ(read_from(done.r), "S");
  ASSERT_EQ(exit_status(parent), 0);
  // `cat` still runs (its standard input is open), yet the lock is free.
  EXPECT_TRUE(lock_is_free(store.root() / ".install.lock"));
  linger.close_w();  // lets `cat` end
}

}  // namespace
}  // namespace zw
