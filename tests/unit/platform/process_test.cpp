/*
 * Starts real programs and checks their output, exit state, environment and descriptors. The tests
 * fill an Options and hand it to run, which starts the program and waits for it, or to start and
 * start_detached, which return while it may still be running. A Child from start is waited for
 * once, or dropped, which also waits. Most scripts go through sh, which captures both output
 * streams. Refusals and failed starts come back as error results whose exact text is compared.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_folder.h"

namespace zw::process {
namespace {

using platform::test::read_text;
using platform::test::Scratch;
using platform::test::write_text;

// Captures both outputs but leaves standard input at its default; tests that care about the input
// set it themselves.
Options sh(std::string script) {
  Options o;
  o.argv = {"/bin/sh", "-c", std::move(script)};
  o.stdout_stream = Stream::capture;
  o.stderr_stream = Stream::capture;
  return o;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = run(sh("printf 'to out'; printf 'to err' >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to err");
  EXPECT_EQ(r->exit_code, 3);
  // A normal exit leaves signal at 0, and a nonzero exit code is still a successful run as far as
  // the result goes; success() is what tells them apart.
  EXPECT_EQ(r->signal, 0);
  EXPECT_FALSE(r->success());
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far beyond a pipe's buffer on each stream, written interleaved.
  auto r =
      run(sh("i=0; while [ $i -lt 64 ]; do head -c 16384 /dev/zero; head -c 16384 /dev/zero >&2; "
             "i=$((i+1)); done"));
  ASSERT_TRUE(r) << r.error().text();
  // Each stream carries 64 times 16384, or 1048576 bytes. Reading one stream to its end before the
  // other would leave the child blocked on the full pipe.
  EXPECT_EQ(r->out.size(), 64u * 16384);
  EXPECT_EQ(r->err.size(), 64u * 16384);
  EXPECT_TRUE(r->success());
}

TEST(Process, ArgumentsReachTheProgramUntouchedByAnyShell) {
  Options o;
  o.argv = {"/bin/echo", "a b", "$HOME", "*", "'q'", ";", "|x"};
  o.stdout_stream = Stream::capture;
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  // echo joins its arguments with single spaces. A shell in between would have expanded $HOME and
  // * and split the line at the semicolon and the bar.
  EXPECT_EQ(r->out, "a b $HOME * 'q' ; |x\n");
}

TEST(Process, StandardInput) {
  Options o;
  o.argv = {"cat"};
  o.stdout_stream = Stream::capture;
  o.stdin_stream = Stream::capture;
  o.input = std::string(300000, 'x') + "end";  // more than a pipe holds
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  // cat writes while it is still being fed, so feeding the input and draining the output have to
  // overlap for this to finish.
  EXPECT_EQ(r->out, o.input);

  // The input text is still set, but with a null stream cat meets the end of input at once.
  o.stdin_stream = Stream::null;
  r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "");
}

TEST(Process, NullAndStandardErrorRedirections) {
  auto o = sh("printf out; printf err >&2");
  o.stdout_stream = Stream::null;
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "err");

  // Output meant for standard output lands on this program's standard error, here a file.
  Scratch scratch;
  // Descriptor 2 is kept aside while the file stands in for it. The results are asserted after it
  // is restored, so failure messages reach the real standard error.
  int saved = ::dup(2);
  int file = ::open((scratch / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  o.stdout_stream = Stream::to_stderr;
  o.stderr_stream = Stream::inherit;
  auto merged = run(o);
  o.stderr_stream = Stream::capture;
  auto split = run(o);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(merged) << merged.error().text();
  ASSERT_TRUE(split) << split.error().text();
  EXPECT_EQ(merged->out + merged->err, "");
  EXPECT_EQ(split->out, "");
  EXPECT_EQ(split->err, "err");  // a captured standard error stays the child's own
  // The merged run leaves "outerr", since both streams share the file. The split run adds only
  // "out", as its "err" was captured.
  EXPECT_EQ(read_text(scratch / "stderr"), "outerrout");
}

TEST(Process, OwnPathIsSearchedByTheProgramAndGivenToTheChild) {
  Scratch s;
  std::filesystem::create_directories(s / "bin");
  // The script prints the path it was started by and the PATH it received, so one output shows
  // both the search and the environment.
  write_text(s / "bin" / "zorv-probe", "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$PATH\"\n");
  ::chmod((s / "bin" / "zorv-probe").c_str(), 0755);
  Options o;
  o.argv = {"zorv-probe"};
  // Empty PATH entries traditionally mean the current folder. Here they are dropped from the
  // search path handed down: "::bin::/nonexistent:" reaches the child as "bin:/nonexistent".
  o.path = "::" + (s / "bin").string() + "::/nonexistent:";
  o.stdout_stream = Stream::capture;
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, (s / "bin" / "zorv-probe").string() + "|" + (s / "bin").string() + ":/nonexistent");

  // Not on the own PATH: the process PATH is not consulted.
  o.argv = {"sh"};
  auto missing = run(o);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot start sh: it was not found on PATH");
}

TEST(Process, WorkingFolderAndEnvironmentChanges) {
  Scratch s;
  ::setenv("ZORV_PROCESS_TEST_DROP", "1", 1);
  auto o = sh("pwd; printf '%s|%s|%s' \"$ZORV_A\" \"${ZORV_PROCESS_TEST_DROP-unset}\" \"${HOME-unset}\"");
  o.working_folder = s.path();
  // Changes apply in order, so the second ZORV_A wins, and nullopt removes a variable the child
  // would otherwise inherit.
  o.env_changes = {{"ZORV_A", "one"}, {"ZORV_A", "two words"}, {"ZORV_PROCESS_TEST_DROP", std::nullopt}};
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  // HOME isn't changed by the options, so the child should report whatever this process has, or
  // "unset".
  std::string home = getenv("HOME") ? getenv("HOME") : "unset";
  EXPECT_EQ(r->out, s.path().string() + "\ntwo words|unset|" + home);

  o.inherit_environment = false;
  o.env_changes = {{"ZORV_A", "only"}};
  r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  // Without inheritance even HOME is gone, leaving just the listed variable for the script to
  // print.
  EXPECT_EQ(r->out, s.path().string() + "\nonly|unset|unset");
  ::unsetenv("ZORV_PROCESS_TEST_DROP");

  o.env_changes = {{"BAD=NAME", "x"}};
  // An equals sign ends the name in an environment entry, so a name containing one is refused.
  EXPECT_FALSE(run(o));
}

TEST(Process, RelativeProgramPathIsTakenFromTheWorkingFolder) {
  Scratch s;
  std::filesystem::create_directories(s / "pkg" / "scripts");
  write_text(s / "pkg" / "scripts" / "build", "#!/bin/sh\npwd\n");
  ::chmod((s / "pkg" / "scripts" / "build").c_str(), 0755);
  Options o;
  o.argv = {"./scripts/build"};
  // Two bases are in play: this folder is relative to the test's current folder, while
  // ./scripts/build is looked up inside pkg. Resolving the program against the test's folder would
  // not find it.
  o.working_folder = std::filesystem::relative(s / "pkg");  // relative to this program's folder
  o.stdout_stream = Stream::capture;
  auto r = run(o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, (s / "pkg").string() + "\n");
}

TEST(Process, ChildLeftUnwaitedCannotHangOnAFullPipe) {
  // Dropping the child closes its captured streams first, so the wait in the destructor ends.
  auto child = start(sh("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
  ASSERT_TRUE(child) << child.error().text();
  Child moved = std::move(*child);
  // Assigning an empty Child drops the running one. Its million bytes per stream do not fit in a
  // pipe, so the child would block forever if the read ends stayed open during the wait.
  moved = Child();
}

TEST(Process, EndedBySignal) {
  auto r = run(sh("kill -TERM $$"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->signal, SIGTERM);
  // A child ended by a signal has no exit code, and -1 marks that.
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(Process, DescriptorsOfThisProgramDoNotLeakIntoTheChild) {
  // Even a descriptor opened without close-on-exec stays behind.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto r = run(sh("ls /proc/$$/fd"));
  ::close(leaky);
  ASSERT_TRUE(r) << r.error().text();
  // The newlines around the number make it match a whole line, so descriptor 3 is not found inside
  // 13.
  EXPECT_EQ(r->out.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << r->out;
  // rfind with position 0 tests the start of the text: the standard descriptors come first in the
  // listing.
  EXPECT_EQ(r->out.rfind("0\n1\n2\n", 0), 0u) << r->out;
}

TEST(Process, RefusalsAndStartFailuresNameTheProgram) {
  Scratch s;
  write_text(s / "not-exec", "data");
  // The explicit length of 3 keeps the NUL inside the argument. The missing working folder is
  // named in the message, so it cannot be mistaken for a missing program.
  struct Case {
    Options options;
    std::string want;
  } cases[] = {
      {Options{}, "no program to start"},
      {Options{.argv = {(s / "not-exec").string()}},
       "cannot start " + (s / "not-exec").string() + ": it is not an executable file"},
      {Options{.argv = {"/bin/echo", std::string("a\0b", 3)}}, "an argument for /bin/echo holds a NUL byte"},
      {Options{.argv = {"/bin/true"}, .working_folder = s / "missing"},
       "starting /bin/true in " + (s / "missing").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = run(c.options);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
  Options detached = sh("true");
  EXPECT_FALSE(start_detached(detached));  // captured streams and detaching do not mix
}

TEST(Process, DetachedChildRunsInItsOwnSession) {
  Scratch s;
  Options o;
  // Field 6 of the stat line is the session id. Cutting at spaces works because the command name,
  // sh, contains none.
  o.argv = {"/bin/sh", "-c", "cut -d' ' -f6 /proc/$$/stat > sid; echo $$ > pid"};
  o.working_folder = s.path();
  o.stdin_stream = Stream::null;
  auto pid = start_detached(o);
  ASSERT_TRUE(pid) << pid.error().text();
  int status = 0;
  // The detached process is still a child of this one, so it can be waited for, and both files are
  // complete once it has ended.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(read_text(s / "pid"), std::to_string(*pid) + "\n");
  // A session id equal to the process id means the process leads its own session.
  EXPECT_EQ(read_text(s / "sid"), std::to_string(*pid) + "\n");
}

TEST(Process, ChildStartedNowWaitedLater) {
  Options o = sh("printf started; exit 7");
  o.stdin_stream = Stream::null;
  auto child = start(o);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_GT(child->pid(), 0);
  auto r = child->wait();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "started");
  EXPECT_EQ(r->exit_code, 7);
  // The first wait used up the child, so a second one reports an error rather than repeating the
  // result.
  EXPECT_FALSE(child->wait());  // waited once only
}

}  // namespace
}  // namespace zw::process
