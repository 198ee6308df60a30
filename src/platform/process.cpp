/*
 * Starts programs with posix_spawn and collects what they print. The spawn step checks the
 * options, resolves the program, builds the environment and sets up the streams, and hands back a
 * process id with the read ends of the capture pipes. A waited-for start moves these into a Child,
 * whose wait drains the pipes to their end before reaping the process; a detached start keeps only
 * the process id. Each Child reaps its process at most once, since the stored id is swapped for -1
 * as it is used.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/env.h"
#include "support/utf8.h"

extern char** environ;

namespace zw::process {

namespace {

using platform::path_text;
using platform::UniqueFd;
using utf8::decode_lossy;

// Owns the spawn file actions for one start. Destroying an object whose init failed is not
// allowed, so ok_ guards the destructor, and copying is deleted so that the object is destroyed
// once.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

// The same ownership rule as FileActions, for the spawn attributes.
class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// The system calls take C strings, so a NUL inside an argument or variable would silently cut it
// short.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Builds the child's "NAME=value" list: the inherited entries, then the changes in order, then the
// child's own PATH. PATH is set last, so it wins over a PATH among the changes.
Result<std::vector<std::string>> build_environment(const Options& o) {
  std::vector<std::string> env;
  if (o.inherit_environment)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  auto set = [&env](const std::string& name, const std::optional<std::string>& value) -> Result<void> {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return Error::format("'{}' is not a valid environment variable name", decode_lossy(name));
    // Removing every earlier entry first keeps one value per changed name. For "PATH", "PATH=/bin"
    // has '=' at index 4 and goes, while "PATHS=x" has 'S' there and stays.
    std::erase_if(env, [&name](const std::string& kv) {
      return kv.size() > name.size() && kv[name.size()] == '=' && kv.compare(0, name.size(), name) == 0;
    });
    if (value) {
      if (has_nul(*value)) return Error::format("the value of {} holds a NUL byte", name);
      env.push_back(name + "=" + *value);
    }
    return {};
  };
  for (const auto& [name, value] : o.env_changes) ZW_TRY_VOID(set(name, value));
  if (o.path) ZW_TRY_VOID(set("PATH", env::join_path(env::split_path(*o.path))));
  return env;
}

// The pointers borrow from `v`, which must outlive the result and stay unmodified. The closing
// null is the end marker that argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A memory file holding `bytes`, read from its start: the child's standard input. Unlike a
// pipe it cannot block this program, whatever the child reads.
Result<UniqueFd> input_file(const std::string& bytes) {
  UniqueFd fd(::memfd_create("zorv-wiki-stdin", MFD_CLOEXEC));
  if (!fd) {
    const int saved = errno;
    return Error::from_errno(saved, "creating the child's standard input");
  }
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so `done` marks where the next one continues. Empty
  // input skips the loop and gives an empty file, which the child reads as end of file.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      {
        const int saved = errno;
        return Error::from_errno(saved, "writing the child's standard input");
      }
    }
    done += static_cast<std::size_t>(n);
  }
  // A duplicated descriptor shares its file offset, so without this the child would start reading
  // at the end of the data.
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, "rewinding the child's standard input");
  }
  return fd;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec is set in the same call that creates the pipe, so a program started by another
  // thread in between cannot inherit an end and hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int saved = errno;
    return Error::from_errno(saved, "creating a pipe");
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct Spawned {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;
  std::string program;
};

// Validates everything before any process exists. The actions recorded below run in the child in
// the order they are added, so their sequence is part of the behaviour.
Result<Spawned> spawn(const Options& o, bool detached) {
  if (o.argv.empty() || o.argv.front().empty()) return Error("no program to start");
  for (const auto& a : o.argv)
    if (has_nul(a)) return Error::format("an argument for {} holds a NUL byte", decode_lossy(o.argv.front()));
  if (o.stderr_stream == Stream::to_stderr) return Error("standard error cannot be sent to itself");
  if (detached && (o.stdin_stream == Stream::capture || o.stdout_stream == Stream::capture ||
                   o.stderr_stream == Stream::capture))
    return Error("a program left running cannot have its streams captured");

  std::filesystem::path program = ZW_TRY(resolve_program(o));
  std::string program_text = path_text(program);
  std::vector<std::string> env = ZW_TRY(build_environment(o));
  // posix_spawn wants pointers to non-const characters, so the arguments are copied out of the
  // const options.
  std::vector<std::string> argv = o.argv;

  FileActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) return Error::format("starting {}: cannot prepare the start", program_text);

  UniqueFd input;
  Pipe out_pipe, err_pipe;
  int rc = 0;
  // Keeps the first failure, so the setup calls can follow one another and be checked once before
  // the spawn.
  auto add = [&rc](int r) {
    if (rc == 0) rc = r;
  };

  switch (o.stdin_stream) {
    case Stream::inherit:
      break;
    case Stream::null:
      add(::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0));
      break;
    case Stream::capture:
      input = ZW_TRY(input_file(o.input).context("starting {}", program_text));
      // dup2 gives the child a descriptor 0 without the close-on-exec flag, so it survives the
      // exec while the original does not.
      add(::posix_spawn_file_actions_adddup2(fa.get(), input.get(), 0));
      break;
    case Stream::to_stderr:
      return Error("standard input cannot come from standard error");
  }
  // Standard output first: "to_stderr" must copy this program's standard error before a
  // captured standard error replaces descriptor 2 in the child.
  auto out_action = [&](Stream s, int target, Pipe& pipe) -> Result<void> {
    switch (s) {
      case Stream::inherit:
        break;
      case Stream::null:
        add(::posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null", O_WRONLY, 0));
        break;
      case Stream::capture:
        pipe = ZW_TRY(make_pipe().context("starting {}", program_text));
        add(::posix_spawn_file_actions_adddup2(fa.get(), pipe.write.get(), target));
        break;
      case Stream::to_stderr:
        add(::posix_spawn_file_actions_adddup2(fa.get(), 2, target));
        break;
    }
    return {};
  };
  ZW_TRY_VOID(out_action(o.stdout_stream, 1, out_pipe));
  ZW_TRY_VOID(out_action(o.stderr_stream, 2, err_pipe));
  // Applies in the child only; this program's working folder stays as it is. The program path was
  // made absolute in resolve_program, so this step does not affect it.
  if (o.working_folder) add(::posix_spawn_file_actions_addchdir_np(fa.get(), o.working_folder->c_str()));
  // No descriptor of this program leaks into the child, whoever opened it.
  add(::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3));

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An ignored signal stays ignored across exec, and so does a blocked one. Resetting both undoes,
  // for the child, what ignore_broken_pipe_signal set here.
  add(::posix_spawnattr_setsigmask(attr.get(), &none));
  add(::posix_spawnattr_setsigdefault(attr.get(), &all));
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (detached) flags |= POSIX_SPAWN_SETSID;
  add(::posix_spawnattr_setflags(attr.get(), flags));
  if (rc != 0) return Error::from_errno(rc, fmt::format("starting {}", program_text));

  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), c_argv.data(), c_env.data());
  if (rc != 0) {
    if (o.working_folder)
      return Error::from_errno(rc,
                               fmt::format("starting {} in {}", program_text, path_text(*o.working_folder)));
    return Error::from_errno(rc, fmt::format("starting {}", program_text));
  }
  // Only the read ends move out. The write ends close with the local pipes on return; if this
  // program kept one open, drain would never see end of file.
  return Spawned{pid, std::move(out_pipe.read), std::move(err_pipe.read), program_text};
}

// Reads both pipes as data arrives. Reading one to its end first could deadlock: the child may
// block on a full standard error pipe while this program waits on standard output. A descriptor
// that is not open is skipped, so a child with nothing captured returns at once.
Result<void> drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err,
                   const std::string& program) {
  char buf[65536];
  while (out_fd || err_fd) {
    // Rebuilt each round, because a stream that has ended drops out. If only standard error is
    // left, it takes index 0, and the sinks and owners stay in step with it.
    pollfd fds[2];
    std::string* sinks[2];
    UniqueFd* owners[2];
    nfds_t n = 0;
    if (out_fd) {
      fds[n] = {out_fd.get(), POLLIN, 0};
      sinks[n] = &out;
      owners[n++] = &out_fd;
    }
    if (err_fd) {
      fds[n] = {err_fd.get(), POLLIN, 0};
      sinks[n] = &err;
      owners[n++] = &err_fd;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      {
        const int saved = errno;
        return Error::from_errno(saved, fmt::format("reading the output of {}", program));
      }
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up or error counts as readable too: the read then returns the remaining bytes, end
      // of file or the error itself. Waiting for POLLIN alone could spin on a closed pipe.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        int e = errno;
        owners[i]->reset();
        return Error::from_errno(e, fmt::format("reading the output of {}", program));
      }
      if (got == 0)
        owners[i]->reset();
      else
        sinks[i]->append(buf, static_cast<std::size_t>(got));
    }
  }
  return {};
}

// Returns the raw wait status, which the caller must take apart with the W macros. A signal
// arriving during the wait only restarts it.
Result<int> wait_for(pid_t pid, const std::string& program) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      const int saved = errno;
      return Error::from_errno(saved, fmt::format("waiting for {}", program));
    }
  }
  return status;
}

}  // namespace

Result<std::filesystem::path> resolve_program(const Options& o) {
  if (o.argv.empty() || o.argv.front().empty()) return Error("no program to start");
  const std::string& name = o.argv.front();
  std::optional<std::filesystem::path> found;
  if (name.find('/') != std::string::npos) {
    std::filesystem::path p(name);
    // With working folder /srv, "bin/tool" is looked up as /srv/bin/tool. An absolute name, or a
    // missing working folder, leaves the name as given.
    if (p.is_relative() && o.working_folder) p = *o.working_folder / p;
    found = env::find_program(p.native(), {});
    if (!found) return Error::format("cannot start {}: it is not an executable file", path_text(p));
  } else {
    std::string search = o.path ? *o.path : env::get_bytes("PATH").value_or(std::string());
    found = env::find_program(name, search);
    if (!found) return Error::format("cannot start {}: it was not found on PATH", decode_lossy(name));
  }
  // The child changes folder before it starts the program: a relative path would then point
  // elsewhere.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*found, ec);
  // If the current folder cannot be determined, the path is used as it was found.
  return ec ? *found : absolute;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      program_(std::move(o.program_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The child held so far is closed and reaped before its members are overwritten; otherwise its
    // process id would be lost and it would remain a zombie.
    abandon();
    pid_ = std::exchange(o.pid_, -1);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    program_ = std::move(o.program_);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() {
  out_.reset();
  err_.reset();
  // The id is cleared as it is passed on, so a later call does nothing. Waiting again could hit an
  // unrelated child that was given the same number.
  if (pid_ > 0) (void)wait_for(std::exchange(pid_, -1), program_);
}

// Can succeed once per child: the id is cleared even when collecting fails, and a second call
// returns the error.
Result<Outcome> Child::wait() {
  if (pid_ <= 0) return Error("no child to wait for");
  Outcome outcome;
  auto drained = drain(out_, err_, outcome.out, outcome.err, program_);
  // After a failed drain a pipe may still be open. Closing it before the wait keeps the child from
  // blocking on output that is no longer read.
  out_.reset();
  err_.reset();
  auto status = wait_for(std::exchange(pid_, -1), program_);
  // Checked only after the wait, so the child is reaped even when its output could not be read.
  // The reading error takes precedence over a waiting error.
  if (!drained) return std::move(drained).error();
  int st = ZW_TRY(std::move(status));
  // An exit with status 3 gives exit_code 3 and signal 0; a death by SIGKILL gives exit_code -1
  // and signal 9.
  if (WIFEXITED(st)) outcome.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) outcome.signal = WTERMSIG(st);
  return outcome;
}

Result<Child> start(const Options& options) {
  Spawned s = ZW_TRY(spawn(options, false));
  Child c;
  c.pid_ = s.pid;
  c.out_ = std::move(s.out);
  c.err_ = std::move(s.err);
  c.program_ = std::move(s.program);
  return c;
}

Result<Outcome> run(const Options& options) {
  Child c = ZW_TRY(start(options));
  return c.wait();
}

Result<pid_t> start_detached(const Options& options) {
  Spawned s = ZW_TRY(spawn(options, true));
  return s.pid;
}

}  // namespace zw::process

namespace zw::process {

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zw::process
