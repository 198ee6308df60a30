#pragma once
// Starting other programs: an argument vector, never a shell; streams inherited, sent to
// /dev/null or captured; waited for or left running in a session of their own.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "support/error.h"

namespace zw::process {

enum class Stream {
  inherit,    // the child shares this program's stream
  null,       // /dev/null
  capture,    // stdin: fed from Options::input; stdout/stderr: collected into the Outcome
  to_stderr,  // stdout only: the child writes to this program's standard error
};

struct Options {
  // argv[0] is the program: a name is searched on PATH (the own PATH when given), a value
  // holding "/" is used as it is. The child sees argv as given.
  std::vector<std::string> argv{};
  // The child's own PATH: the program is searched there and the child's PATH is set to it
  // (empty elements dropped).
  std::optional<std::string> path{};
  std::optional<std::filesystem::path> working_folder{};
  // Start from this program's environment, or from nothing.
  bool inherit_environment = true;
  // Applied in order: a value sets the variable, nothing removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes{};
  Stream stdin_stream = Stream::inherit;
  std::string input{};  // the child's standard input when stdin_stream is capture
  Stream stdout_stream = Stream::inherit;
  Stream stderr_stream = Stream::inherit;
};

struct Outcome {
  int exit_code = -1;  // when the child exited, else -1
  int signal = 0;      // the signal that ended it, else 0
  std::string out{};   // captured standard output
  std::string err{};   // captured standard error
  bool success() const { return signal == 0 && exit_code == 0; }
};

// A started child that is waited for.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child never waited for is waited for here (its captured streams are closed first, so it
  // cannot block on them).
  ~Child();

  pid_t pid() const { return pid_; }
  // Collects the captured streams until both end, then waits for the exit.
  Result<Outcome> wait();

 private:
  friend Result<Child> start(const Options& options);
  void abandon();
  pid_t pid_ = -1;
  platform::UniqueFd out_;
  platform::UniqueFd err_;
  std::string program_;
};

// Starts the program. Descriptors other than 0, 1 and 2 are closed in the child; signal
// dispositions and the signal mask are reset.
Result<Child> start(const Options& options);

// A write to a closed pipe fails with EPIPE instead of ending the process, so the output layer
// reports it; programs this one starts get the default disposition back (see start()).
void ignore_broken_pipe_signal();

// start() and wait().
Result<Outcome> run(const Options& options);

// Starts the program in a session of its own (setsid) and leaves it running; no stream may be
// captured. Returns its process id; it is not waited for (once this program ends, init reaps it).
Result<pid_t> start_detached(const Options& options);

// The path that start() runs: argv[0] searched on the own PATH when one is given, else on this
// program's PATH; a value holding "/" is taken as it is (relative to the working folder when
// one is given).
Result<std::filesystem::path> resolve_program(const Options& options);

}  // namespace zw::process
