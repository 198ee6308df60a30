// Install scripts: which run, in which folder and order, their containment, their output and
// the error a failing one gives.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "commands/pkg/install/scripts.h"
#include "install_fixture.h"
#include "support/in_process.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

// Runs install scripts against the fixture's package folder and keeps what they print in two
// memory sinks. The sinks add up over a whole test, so a test that calls run() twice must clear a
// sink, or expect the text of both runs.
class ScriptsTest : public test::InstallFixture {
 protected:
  // Whether the package needs root is its own argument, while leave to use sudo travels in the
  // options; the sudo test sets the two independently.
  Result<void> run(const Json& entry, bool needs_sudo = false, bool allow_sudo = false, bool json_mode = false) {
    InstallOptions options;
    options.allow_sudo = allow_sudo;
    return run_install_scripts(entry, pkg(), "acme/tool", needs_sudo, options, ScriptStreams{out, err, json_mode});
  }
  // Wraps a script table in the smallest entry the tests need: a name and the table.
  static Json scripts(Json table) { return Json{{"name", "acme/tool"}, {"scripts", std::move(table)}}; }

  output::MemorySink out;
  output::MemorySink err;
};

TEST_F(ScriptsTest, InstallThenPostinstallInThePackageFolder) {
  const std::string log = (home() / "order.log").string();
  // Each script logs its working folder and its own $0 to a file outside the package, so the log
  // shows both the order and how bash was given the path.
  put_pkg("install.sh", "echo \"install $PWD $0\" >> '" + log + "'\necho installed\n");
  put_pkg("post.sh", "echo \"post $PWD $0\" >> '" + log + "'\necho done >&2\n");
  ASSERT_TRUE(run(scripts({{"install", "./install.sh"}, {"postinstall", "././post.sh"}, {"other", "./x.sh"}})));
  const std::string dir = pkg().string();
  // The entry says ././post.sh but $0 is ./post.sh, so the path is normalised before it reaches
  // the shell. The key "other" adds no third line.
  EXPECT_EQ(read(log).value_or(""), "install " + dir + " ./install.sh\npost " + dir + " ./post.sh\n");
  EXPECT_EQ(out.text, "installed\n");
  EXPECT_EQ(err.text, "done\n");
}

TEST_F(ScriptsTest, FailingInstallStopsBeforePostinstall) {
  const std::string log = (home() / "order.log").string();
  // Four error lines, so that the limit shows: the message keeps the last three (b, c, d), while
  // the error sink still gets them all.
  put_pkg("install.sh", "echo a >&2\necho b >&2\necho c >&2\necho d >&2\nexit 3\n");
  put_pkg("post.sh", "echo post >> '" + log + "'\n");
  auto r = run(scripts({{"install", "./install.sh"}, {"postinstall", "./post.sh"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "script exited with exit code: 3: " + (pkg() / "install.sh").string() + " (b | c | d)");
  // Only post.sh writes this log, so its absence proves that postinstall never started.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(err.text, "a\nb\nc\nd\n");
}

TEST_F(ScriptsTest, ErrorTails) {
  struct Case {
    const char* script;
    const char* tail;
  };
  // A final newline ends the last line and adds no empty one, and \r\n counts as one line end. An
  // empty line in the middle is kept, hence two bars with nothing between them. No output gives no
  // brackets, but a lone newline is one empty line and gives " ()".
  const Case cases[] = {
      {"exit 4\n", ""},
      {"printf 'one\\r\\ntwo' >&2; exit 4\n", " (one | two)"},
      {"printf 'x\\n\\ny\\n' >&2; exit 4\n", " (x |  | y)"},
      {"printf '\\n' >&2; exit 4\n", " ()"},
  };
  for (const Case& c : cases) {
    put_pkg("install.sh", c.script);
    // The error sink still holds the text of earlier cases here, so the expected tail also shows
    // that it is taken from this run alone.
    auto r = run_package_script(pkg() / "install.sh", pkg(), false, ScriptStreams{out, err, false});
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().text(), "script exited with exit code: 4: " + (pkg() / "install.sh").string() + c.tail)
        << c.script;
  }
}

TEST_F(ScriptsTest, KilledBySignal) {
  // $$ is the shell's own process id, so the script ends by a signal and has no exit code to
  // report.
  put_pkg("install.sh", "echo dying >&2\nkill -9 $$\n");
  auto r = run(scripts({{"install", "./install.sh"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "script exited with signal: 9: " + (pkg() / "install.sh").string() + " (dying)");
}

TEST_F(ScriptsTest, EscapingPathsAreRefusedWhetherOrNotTheyExist) {
  // A real script that would succeed, so a refusal can only come from the check of the path.
  put(store() / "acme" / "x.sh", "exit 0\n");
  fs::create_symlink("../x.sh", pkg() / "linked.sh");
  // linked.sh looks harmless as text and is refused only because the link is resolved.
  // ../missing.sh is refused too, not skipped as a missing file inside the package would be.
  for (const char* text : {"../x.sh", "../missing.sh", "./sub/../../x.sh", "linked.sh", "/bin/true"}) {
    auto r = run(scripts({{"install", text}}));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), fmt::format("install script path '{}' escapes the module directory", text));
  }
  // No ok.sh was written, so install is skipped and the check reaches postinstall, which the
  // message then names.
  auto r = run(scripts({{"install", "./ok.sh"}, {"postinstall", "../x.sh"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "postinstall script path '../x.sh' escapes the module directory");
}

TEST_F(ScriptsTest, MissingAndNonTextScriptsAreSkippedSilently) {
  put_pkg("post.sh", "echo post\n");
  ASSERT_TRUE(run(scripts({{"install", "./missing.sh"}, {"postinstall", "./post.sh"}})));
  EXPECT_EQ(out.text, "post\n");
  // A value that is not text counts as no script, and so does a whole table that is not an object,
  // as in the next call.
  ASSERT_TRUE(run(scripts({{"install", 5}, {"postinstall", nullptr}})));
  ASSERT_TRUE(run(Json{{"scripts", "./install.sh"}}));
  EXPECT_EQ(err.text, "");
}

TEST_F(ScriptsTest, SudoSkipLinesAndSudoRuns) {
  install_fake_sudo();
  const std::string log = (home() / "ran.log").string();
  put_pkg("install.sh", "echo install >> '" + log + "'\n");
  put_pkg("post.sh", "echo post >> '" + log + "'\n");
  const Json entry = scripts({{"install", "./install.sh"}, {"postinstall", "./post.sh"}});

  // Skipping for want of root is a success to the caller; only the two lines on the error stream
  // tell of it.
  ASSERT_TRUE(run(entry, /*needs_sudo=*/true, /*allow_sudo=*/false));
  EXPECT_EQ(err.text,
            "skipped acme/tool install script: needs root. Re-run with --allow-sudo (or ZORV_WIKI_ALLOW_SUDO=1).\n"
            "skipped acme/tool postinstall script: needs root. Re-run with --allow-sudo (or "
            "ZORV_WIKI_ALLOW_SUDO=1).\n");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(sudo_log(), "");

  // The sink still holds the skip lines, which would spoil the check for silence below.
  err.text.clear();
  ASSERT_TRUE(run(entry, true, true));
  EXPECT_EQ(sudo_log(), "bash ./install.sh\nbash ./post.sh\n");
  EXPECT_EQ(read(log).value_or(""), "install\npost\n");
  EXPECT_EQ(err.text, "");

  // Without needs_sudo, --allow-sudo changes nothing.
  ASSERT_TRUE(run(entry, false, true));
  // The sudo log adds up over the test, so the same two lines as before mean that this run did not
  // go through sudo.
  EXPECT_EQ(sudo_log(), "bash ./install.sh\nbash ./post.sh\n");
}

TEST_F(ScriptsTest, JsonModeSendsStandardOutputToStandardError) {
  put_pkg("install.sh", "echo hello\necho oops >&2\n");
  ASSERT_TRUE(run(scripts({{"install", "./install.sh"}}), false, false, /*json_mode=*/true));
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "hello\noops\n");

  // The process streams follow the process's output mode.
  const fs::path dir = pkg();
  // No streams are passed here, so the script writes to those of the process; a child process lets
  // the test set the mode and capture both.
  for (bool json : {true, false}) {
    auto child = test::run_in_process(json, [&] { return run_package_script(dir / "install.sh", dir, false); });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, json ? "" : "hello\n");
    EXPECT_EQ(child.err, json ? "hello\noops\n" : "oops\n");
  }
}

TEST_F(ScriptsTest, RunPackageScriptOnAMissingFileGivesTheFileSystemError) {
  // Called directly, a missing file is an error with its errno; run_install_scripts passes over
  // the same case in silence.
  auto r = run_package_script(pkg() / "uninstall.sh", pkg(), false, ScriptStreams{out, err, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno(), ENOENT);
}

TEST_F(ScriptsTest, OutputThatIsNotUtf8IsShownLossily) {
  put_pkg("install.sh", "printf 'a\\377b'\n");
  ASSERT_TRUE(run(scripts({{"install", "./install.sh"}})));
  // Octal 377 is the byte FF, which UTF-8 never contains; it becomes U+FFFD, the three bytes EF BF
  // BD. The literal is split because "b" is a hex digit and would be read as part of the last
  // escape.
  EXPECT_EQ(out.text, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace zw::pkg
