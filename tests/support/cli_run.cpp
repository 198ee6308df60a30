/*
 * Runs a program as a child process and collects its output, exit status and ending signal.
 * Chained setters gather the environment, input, working directory and limits; run() only reads
 * them, so one object can be run repeatedly. run() opens a pipe or pseudo-terminal per stream,
 * spawns the child, closes its own copies of the child's ends, then serves the streams and the
 * child's exit from one poll loop. The loop ends when both outputs are at end of stream and the
 * child is reaped, or at the deadline, when the child's process group is killed. Setup errors fail
 * the test and return early.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fake_wiki.h"
#include "test_paths.h"

namespace zw::test {

namespace {

constexpr const char* kBasePath = "/usr/local/bin:/usr/bin:/bin";
// Sanitizer settings are build plumbing, not behaviour: a sanitized child keeps the parent's.
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// SIG_IGN holds for the whole process. A write to a closed input then fails with EPIPE, which
// run() answers by closing its end.
void ignore_sigpipe_once() {
  // A child that exits without reading its input must not kill the test with SIGPIPE.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Sole owner of one descriptor, with -1 for none. Copying is disabled so that no descriptor is
// closed twice, and run() also reads fd >= 0 as "this stream is still open".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// O_CLOEXEC keeps other programs started by this process from inheriting an end; a stray write end
// would delay end of stream. The dup2 actions in run() give the child copies without that flag.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// For failure messages only: arguments are joined by spaces without quoting.
std::string describe_command(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string text = program.filename().string();
  for (const auto& a : args) text += " " + a;
  return text;
}

// Reads what is there; false at end of stream or on an error.
bool drain(int fd, std::string& into) {
  char buf[65536];
  while (true) {
    // The descriptor must be non-blocking: the loop reads until EAGAIN, and a blocking read would
    // stall run() past its deadline.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // Covers n == 0 and real errors. On Linux a pseudo-terminal whose child side is fully closed
    // reports EIO here instead of 0, so it counts as end of stream too.
    return false;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const CliResult& r) {
  os << "status " << r.status;
  if (r.term_signal != 0) os << " (signal " << r.term_signal << ")";
  if (r.timed_out) os << " (killed after the deadline)";
  os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err << "\n---";
  return os;
}

CliRun::CliRun(const TempHome& home) : stdin_(std::string()), cwd_(home.path()), program_(kZorvWikiBin) {
  env_.emplace_back("PATH", kBasePath);
  for (auto& kv : home.environment()) env_.push_back(std::move(kv));
  env_.emplace_back("NO_COLOR", "1");
  env_.emplace_back("ZORV_WIKI_NO_TELEMETRY", "1");
  // Read when the object is built, so later changes in the parent's environment do not reach this
  // child.
  for (const char* name : kPassedThrough) {
    if (const char* v = std::getenv(name)) env_.emplace_back(name, v);
  }
}

CliRun& CliRun::env(std::string name, std::string value) {
  // Dropping the old entry first keeps one entry per name, and it has to happen before name is
  // moved from.
  unset_env(name);
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

CliRun& CliRun::unset_env(const std::string& name) {
  std::erase_if(env_, [&](const auto& kv) { return kv.first == name; });
  return *this;
}

CliRun& CliRun::wiki(const FakeWiki& wiki) { return env("ZORV_WIKI_REGISTRY", wiki.base_url()); }

CliRun& CliRun::stdin_bytes(std::string bytes) {
  stdin_ = std::move(bytes);
  return *this;
}

CliRun& CliRun::stdin_closed() {
  // No value differs from an empty string: the empty string gives a pipe that is at end of input
  // at once, no value gives no descriptor 0.
  stdin_.reset();
  return *this;
}

CliRun& CliRun::cwd(std::filesystem::path dir) {
  cwd_ = std::move(dir);
  return *this;
}

CliRun& CliRun::deadline(std::chrono::milliseconds limit) {
  deadline_ = limit;
  return *this;
}

CliRun& CliRun::program(std::filesystem::path exe) {
  program_ = std::move(exe);
  return *this;
}

std::vector<std::string> CliRun::environment() const {
  std::vector<std::string> out;
  out.reserve(env_.size());
  for (const auto& [k, v] : env_) out.push_back(k + "=" + v);
  return out;
}

CliRun& CliRun::stdout_terminal() {
  stdout_terminal_ = true;
  return *this;
}

CliRun& CliRun::stderr_terminal() {
  stderr_terminal_ = true;
  return *this;
}

CliRun& CliRun::stdin_terminal() {
  stdin_terminal_ = true;
  return *this;
}

namespace {

// A pseudo-terminal pair: the side the test holds and the one the child gets.
bool open_pty(Fd& master, Fd& child_side, bool raw) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) return false;
  child_side.reset(::open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  if (child_side.fd < 0 || tcgetattr(child_side.fd, &t) != 0) return false;
  if (raw) {
    // Raw mode turns off output processing, so "\n" is not turned into "\r\n" on its way to the
    // test.
    cfmakeraw(&t);
  } else {
    // Line mode stays on, so the child receives typed input line by line. Only the echo is
    // removed.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  }
  return tcsetattr(child_side.fd, TCSANOW, &t) == 0;
}

}  // namespace

CliResult CliRun::run(const std::vector<std::string>& args) const {
  ignore_sigpipe_once();
  CliResult result;
  const std::string what = describe_command(program_, args);

  // The Fd destructors close whatever is still open on each return path.
  Fd in_r, in_w, out_r, out_w, err_r, err_w, in_pty;
  bool out_ok = true;
  if (stdout_terminal_) {
    out_ok = open_pty(out_r, out_w, true);
  } else {
    out_ok = make_pipe(out_r, out_w);
  }
  bool in_ok = true;
  if (stdin_terminal_) {
    // The typed bytes wait in the terminal's input queue; the test keeps its side open until the
    // child is done, so the child never sees a hang-up.
    in_ok = open_pty(in_pty, in_r, false);
    const std::string typed = stdin_.value_or("");
    if (in_ok && !typed.empty()) in_ok = ::write(in_pty.fd, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  } else if (stdin_) {
    in_ok = make_pipe(in_r, in_w);
  }
  const bool err_ok = stderr_terminal_ ? open_pty(err_r, err_w, true) : make_pipe(err_r, err_w);
  if (!in_ok || !out_ok || !err_ok) {
    ADD_FAILURE() << "CliRun: pipe failed: " << std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_ || stdin_terminal_) {
    // dup2 must come before the closefrom action below, which closes the source descriptors from 3
    // up.
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // No descriptor of the test process (server sockets, files) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The directory changes in the child only. It does so before the exec, so a relative program
  // path is resolved against cwd_.
  posix_spawn_file_actions_addchdir_np(&actions, cwd_.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, and this process ignores SIGPIPE. Without the reset
  // the child would inherit that.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Its own process group, so a deadline kill also ends anything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  // Each attribute set above takes effect only when its flag is given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_s;
  argv_s.push_back(program_.string());
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argv_s is complete, because growing the vector could move the strings.
  // argv_s and env_s must live until posix_spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program_.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to drop its copies of the child's ends. While it held a write end, the matching
  // output would never reach end of stream.
  in_r.reset();
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    // posix_spawn returns the error number itself, so rc is printed and not errno.
    ADD_FAILURE() << "CliRun: cannot start " << program_ << " in " << cwd_ << ": " << std::strerror(rc);
    return result;
  }

  // The child's exit is seen through a pidfd, so the loop below never sleeps on a timer.
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  set_nonblocking(out_r.fd);
  set_nonblocking(err_r.fd);
  if (in_w.fd >= 0) set_nonblocking(in_w.fd);
  // With nothing to send, closing the write end at once gives the child an immediate end of input.
  if (stdin_ && stdin_->empty()) in_w.reset();
  if (stdin_terminal_) in_w.reset();

  size_t written = 0;
  bool exited = false;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  // Collects the exit status once. With flags 0 it blocks until the child ends; with WNOHANG it
  // returns at once if the child still runs.
  auto reap = [&](int flags) {
    if (exited) return;
    pid_t r;
    do {
      r = waitpid(pid, &wstatus, flags);
    } while (r < 0 && errno == EINTR);
    if (r == pid) exited = true;
  };

  // Exit alone is not enough: output may still be buffered, or a process the child started may
  // hold the streams. Unsent input does not keep the loop going.
  while (out_r.fd >= 0 || err_r.fd >= 0 || !exited) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    pollfd fds[4];
    int n = 0;
    // Closed streams are left out of the poll set, and an index of -1 marks them.
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (out_r.fd >= 0) fds[i_out = n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[i_err = n++] = {err_r.fd, POLLIN, 0};
    if (in_w.fd >= 0) fds[i_in = n++] = {in_w.fd, POLLOUT, 0};
    if (!exited && pidfd.fd >= 0) fds[i_pid = n++] = {pidfd.fd, POLLIN, 0};
    // The cast rounds down, so 1 is added: with 0.4 ms left poll waits 1 ms instead of spinning
    // with a timeout of 0.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Without a pidfd (old kernels) the exit is checked every few milliseconds.
    int timeout = (pidfd.fd < 0 && !exited) ? static_cast<int>(std::min<long long>(left, 5))
                                            : static_cast<int>(std::min<long long>(left, 60000));
    int ready = poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "CliRun: poll failed: " << std::strerror(errno);
      break;
    }
    // Any event leads to a read, because a closed stream may report POLLHUP without POLLIN.
    if (i_out >= 0 && fds[i_out].revents != 0 && !drain(out_r.fd, result.out)) out_r.reset();
    if (i_err >= 0 && fds[i_err].revents != 0 && !drain(err_r.fd, result.err)) err_r.reset();
    if (i_in >= 0 && fds[i_in].revents != 0) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        in_w.reset();  // the child closed its input: the rest is not wanted
      } else {
        ssize_t w = ::write(in_w.fd, stdin_->data() + written, stdin_->size() - written);
        // A pipe may take only part of the input. If 65536 of 100000 bytes fit, the next round
        // goes on at offset 65536.
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_->size()) in_w.reset();
      }
    }
    // The pidfd is readable once the child has ended, so this blocking wait returns at once.
    if (i_pid >= 0 && fds[i_pid].revents != 0) reap(0);
    if (pidfd.fd < 0) reap(WNOHANG);
  }

  if (!exited || out_r.fd >= 0 || err_r.fd >= 0) {
    result.timed_out = true;
    const bool had_exited = exited;
    // The child leads its own group, so -pid reaches it and whatever it started in that group.
    kill(-pid, SIGKILL);
    if (!exited) kill(pid, SIGKILL);
    reap(0);
    // Keeps what was already buffered when the kill came, for the failure message.
    if (out_r.fd >= 0) drain(out_r.fd, result.out);
    if (err_r.fd >= 0) drain(err_r.fd, result.err);
    ADD_FAILURE() << "`" << what << "` "
                  << (had_exited ? "exited, but something it started still held its output streams"
                             : "did not finish")
                  << " within " << deadline_.count() << " ms and was killed\n--- stdout so far ---\n"
                  << result.out << "\n--- stderr so far ---\n"
                  << result.err;
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.term_signal = WTERMSIG(wstatus);
    // The shell's convention: SIGKILL is 9, so a killed child gives 137.
    result.status = 128 + result.term_signal;
  }
  return result;
}

}  // namespace zw::test
