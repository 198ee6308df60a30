// The executable's path, standard input, clocks and terminals.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/exe_path.h"
#include "platform/stdin.h"
#include "platform/terminal.h"

namespace zw::platform {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a forked child and returns its exit status (body's result, 0 for success).
template <class F>
int in_child(F body) {
  // The child leaves through _exit, so it never returns into the test runner or runs its exit
  // handlers.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A signal becomes 100 plus its number, so a crash in the body cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ExePath, IsThisTestBinary) {
  auto p = executable_path();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->is_absolute());
  // glibc's program_invocation_short_name is the part of argv[0] after the last slash, which gives
  // an independent name to compare with.
  EXPECT_EQ(p->filename(), program_invocation_short_name);
}

TEST(ExePath, SideFiles) {
  struct Case {
    const char* exe;
    SideFile which;
    const char* want;
  } cases[] = {
      {"/usr/local/bin/zorv-wiki", SideFile::old_exe, "/usr/local/bin/zorv-wiki.old.exe"},
      {"/usr/local/bin/zorv-wiki", SideFile::new_exe, "/usr/local/bin/zorv-wiki.new"},
      {"/opt/z w/zorv-wiki.bin", SideFile::new_exe, "/opt/z w/zorv-wiki.bin.new"},
  };
  // The suffix is added to the whole file name: zorv-wiki.bin becomes zorv-wiki.bin.new, with its
  // own extension kept.
  for (const auto& c : cases) EXPECT_EQ(side_file(c.exe, c.which), c.want) << c.exe;
}

TEST(Stdin, ClosedStandardInputReadsAsEmpty) {
  EXPECT_EQ(in_child([] {
              ::close(0);
              auto r = read_all_stdin();
              return r && r->empty() ? 0 : 1;
            }),
            0);
}

TEST(Stdin, ReadsEveryByteToTheEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The explicit length 4 keeps the NUL byte. The total of 200004 bytes exceeds a pipe's usual
  // capacity, so the writer runs in a child while this process reads.
  std::string sent = std::string("a\0b\xFF", 4) + std::string(200000, 'z');
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    (void)!::write(p[1], sent.data(), sent.size());
    ::_exit(0);
  }
  ::close(p[1]);
  // The end of input arrives only once both write ends are closed, the parent's above and the
  // child's at its exit.
  auto r = read_all(p[0]);
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, sent);
}

TEST(Terminal, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  EXPECT_EQ(in_child([] {
              ::close(0);
              ::close(2);
              // Each check returns its own number, so a failed comparison with 0 shows which step
              // broke.
              if (!reopen_closed_std_fds()) return 1;
              struct stat null_st {
              }, st0{}, st2{};
              ::stat("/dev/null", &null_st);
              if (::fstat(0, &st0) != 0 || ::fstat(2, &st2) != 0) return 2;
              // st_rdev identifies the device itself, so equal values mean both descriptors are
              // open on the null device.
              if (st0.st_rdev != null_st.st_rdev || st2.st_rdev != null_st.st_rdev) return 3;
              if (::fcntl(0, F_GETFD) & FD_CLOEXEC) return 4;
              // A file opened now cannot take a standard descriptor.
              int fd = ::open("/dev/null", O_RDONLY);
              // open takes the lowest free number, so 3 or more shows that 0, 1 and 2 are all
              // occupied.
              return fd >= 3 ? 0 : 5;
            }),
            0);
  // Open descriptors are left alone.
  struct stat before {
  }, after{};
  ASSERT_EQ(::fstat(1, &before), 0);
  ASSERT_TRUE(reopen_closed_std_fds());
  ASSERT_EQ(::fstat(1, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(Terminal, TellsTerminalsFromPipes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_FALSE(is_terminal(p[0]));
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_FALSE(is_terminal(-1));

  // A pseudo-terminal gives a real terminal even when the tests run without one. O_NOCTTY keeps it
  // from becoming the controlling terminal of this process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int pts = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(pts, 0);
  EXPECT_TRUE(is_terminal(pts));
  ::close(pts);
  ::close(master);
}

TEST(FakeClock, SleepingAdvancesBothClocksAtOnce) {
  FakeClock clock;
  Clock& c = clock;
  auto wall = c.now();
  auto mono = c.monotonic();
  c.sleep_for(1500ms);
  c.sleep_for(-5s);  // nothing to wait for
  clock.advance(2s);
  // 1500 ms slept, nothing for the negative sleep and 2000 ms advanced make 3500 ms on both
  // clocks.
  EXPECT_EQ(c.now() - wall, 3500ms);
  EXPECT_EQ(c.monotonic() - mono, 3500ms);
  // The negative sleep is recorded as zero, and advance leaves no entry.
  EXPECT_EQ(clock.sleeps(), (std::vector<Clock::Duration>{1500ms, 0ns}));
}

TEST(FakeClock, HugeSleepsAreClampedToAHundredYears) {
  FakeClock clock;
  auto wall = clock.now();
  clock.sleep_for(Clock::Duration::max());
  // The record holds the clamped length, the same amount by which the clock moves.
  EXPECT_EQ(clock.sleeps().at(0), kMaxDuration);
  EXPECT_EQ(clock.now() - wall, kMaxDuration);
  EXPECT_GT(clock.now(), wall);  // no overflow wrapped it round
}

TEST(SystemClock, ZeroSleepReturnsAndTimeMovesForward) {
  Clock& c = system_clock();
  auto a = c.monotonic();
  c.sleep_for(0ns);
  c.sleep_for(-1s);
  // Equality is allowed, as two readings may fall on the same tick.
  EXPECT_GE(c.monotonic(), a);
}

}  // namespace
}  // namespace zw::platform
