// The child-process runner itself: the environment it builds, its input, its deadline.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

#include "support/cli_run.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// A final newline adds no empty last entry, since getline stops at the end of the text: "a\nb\n"
// gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(CliRun, RunsTheBuiltProgramForItsVersion) {
  TempHome home;
  auto r = CliRun(home).run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  // The whole output is compared, so this text must change together with the program's version.
  EXPECT_EQ(r.out, "zorv-wiki 1.8.52\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliRun, EnvironmentIsBuiltFromNothing) {
  // What the test process has must not reach the child.
  setenv("CI", "1", 1);
  setenv("HTTPS_PROXY", "http://proxy.invalid:1", 1);
  setenv("SSL_CERT_FILE", "/nonexistent.pem", 1);
  setenv("ZORV_WIKI_TOKEN", "leaked", 1);
  TempHome home;
  // With no arguments `env` prints the environment it was given, one NAME=value to a line, so the
  // output is exactly what the runner built.
  auto r = CliRun(home).program("/usr/bin/env").env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:9").run({});
  // Cleared before the first assertion: a failing ASSERT_EQ returns at once and would leave these
  // set for later tests in this process.
  unsetenv("CI");
  unsetenv("HTTPS_PROXY");
  unsetenv("SSL_CERT_FILE");
  unsetenv("ZORV_WIKI_TOKEN");
  ASSERT_EQ(r.status, 0) << r;
  auto got = lines(r.out);
  // Sanitizer option variables pass through when the test runs under them: not behaviour.
  std::erase_if(got, [](const std::string& l) { return l.find("SAN_OPTIONS=") != std::string::npos; });
  std::sort(got.begin(), got.end());
  const std::string h = home.path().string();
  // `got` is sorted but this list is not, so a new entry has to go in at its sorted place.
  std::vector<std::string> want = {
      "HOME=" + h,
      "NO_COLOR=1",
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "TMPDIR=" + h + "/tmp",
      "XDG_CACHE_HOME=" + h + "/.cache",
      "XDG_CONFIG_HOME=" + h + "/.config",
      "XDG_DATA_HOME=" + h + "/.local/share",
      "ZORV_WIKI_NO_TELEMETRY=1",
      "ZORV_WIKI_REGISTRY=http://127.0.0.1:9",
  };
  EXPECT_EQ(got, want);

  auto without = CliRun(home).program("/usr/bin/env").unset_env("ZORV_WIKI_NO_TELEMETRY").run({});
  EXPECT_EQ(without.out.find("ZORV_WIKI_NO_TELEMETRY"), std::string::npos) << without;
}

TEST(CliRun, FeedsStandardInputWhileReadingBothStreams) {
  TempHome home;
  // Larger than a pipe buffer in every direction, so a runner that writes all input first would deadlock.
  std::string big(1 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  // `tee` copies its input to both streams, so if either goes unread it stalls and stops taking
  // input.
  auto r = CliRun(home).program("/bin/sh").stdin_bytes(big).run({"-c", "tee /dev/stderr"});
  ASSERT_EQ(r.status, 0);
  // Compared inside EXPECT_TRUE so that a failure prints the sizes and not a megabyte of text.
  EXPECT_TRUE(r.out == big) << "stdout differs, " << r.out.size() << " bytes";
  EXPECT_TRUE(r.err == big) << "stderr differs, " << r.err.size() << " bytes";
}

TEST(CliRun, StandardInputCanBeEmptyOrClosed) {
  TempHome home;
  // `cat` returns only at end of input, so a bare "open" also shows that the default input has
  // ended.
  const std::string probe = "if [ -e /proc/$$/fd/0 ]; then echo open; cat; else echo closed; fi";
  auto empty = CliRun(home).program("/bin/sh").run({"-c", probe});
  EXPECT_EQ(empty.out, "open\n") << empty;
  auto closed = CliRun(home).program("/bin/sh").stdin_closed().run({"-c", probe});
  EXPECT_EQ(closed.out, "closed\n") << closed;
}

TEST(CliRun, ReportsStatusSignalAndWorkingFolder) {
  TempHome home;
  auto sub = home.path() / "project dir";
  std::filesystem::create_directories(sub);
  auto r = CliRun(home).program("/bin/sh").cwd(sub).run({"-c", "pwd; echo oops >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, sub.string() + "\n");
  EXPECT_EQ(r.err, "oops\n");

  // The shell signals itself. The status follows the shell's convention, 128 + 15 = 143, and
  // `timed_out` stays false because the runner did not do the killing.
  auto killed = CliRun(home).program("/bin/sh").run({"-c", "kill -TERM $$"});
  EXPECT_EQ(killed.term_signal, 15);
  EXPECT_EQ(killed.status, 128 + 15);
  EXPECT_FALSE(killed.timed_out);
}

TEST(CliRun, KillsAChildThatOutlivesItsDeadline) {
  TempHome home;
  CliResult r;
  // `exec` puts sleep in the shell's own process, so no separate child is left holding the output
  // pipes. The list is named out here because the macro below would split it at its commas.
  const std::vector<std::string> args = {"-c", "echo started; exec sleep 30"};
  // The runner reports a missed deadline as a test failure of its own; the macro catches that
  // failure and checks its text.
  EXPECT_NONFATAL_FAILURE(r = CliRun(home).program("/bin/sh").deadline(std::chrono::milliseconds(100)).run(args),
      "did not finish within 100 ms and was killed");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, 9);
  EXPECT_EQ(r.out, "started\n");
}

TEST(TempHome, HoldsTheXdgFoldersAndIsRemoved) {
  std::filesystem::path root;
  {
    TempHome home;
    root = home.path();
    for (const auto& d : {home.config_dir(), home.data_dir(), home.cache_dir(), home.tmp_dir()}) {
      EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
      // `rfind` from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(d.string().rfind(root.string() + "/", 0), 0u) << d;
    }
    home.write(".config/zorv-wiki/config.json", "{}");
    EXPECT_EQ(home.read(home.app_config_dir() / "config.json"), "{}");
    EXPECT_EQ(home.read("missing"), std::nullopt);
    // A folder the test made read-only is still removed.
    std::filesystem::create_directories(root / "ro" / "inner");
    // Removing `inner` needs write permission on `ro`, so cleanup must first give it back (root is
    // not held to these bits).
    std::filesystem::permissions(root / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace zw::test
