// `discover hook on`, `off` and `status` as a user runs them: the agents' settings files, the
// on/off choice kept beside the discovery index, and what `status` reads of that index.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/homeless_run.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::TempHome;
using test::parse_json;
using test::read_or_missing;

// Each test gets its own home, and both agents' settings files, like the on/off choice, are looked
// up inside it. Tests run a verb with `run`, then count the entries it left with `our_entries` or
// compare files before and after.
struct HookCommandsE2E : ::testing::Test {
  TempHome home;
  fs::path claude() const { return home.path() / ".claude" / "settings.json"; }
  fs::path codex() const { return home.path() / ".codex" / "hooks.json"; }
  fs::path state() const { return home.path() / ".zorv" / "discover-hook.json"; }
  // An empty `hook_env` leaves the switch out of the environment settings altogether and does not
  // pass an empty value. `CODEX_HOME` is given explicitly, so that the Codex file is the one
  // `codex()` names.
  CliResult run(std::vector<std::string> args, std::string hook_env = "") const {
    CliRun r(home);
    r.env("CODEX_HOME", (home.path() / ".codex").string());
    if (!hook_env.empty()) r.env("ZORV_WIKI_DISCOVER_HOOK", hook_env);
    return r.run(args);
  }
  // How many of our entries the file has under UserPromptSubmit.
  static int our_entries(const fs::path& settings) {
    // Looks at `hooks`, then each group under `UserPromptSubmit`, then each group's own `hooks`.
    // An entry is ours if its command contains `discover suggest --hook`, whatever stands before
    // it, such as the program's path. A file without `hooks` counts as 0.
    Json s = parse_json(read_or_missing(settings));
    int n = 0;
    if (!s.is_object() || !s.contains("hooks")) return 0;
    for (const Json& group : s["hooks"].value("UserPromptSubmit", Json::array()))
      for (const Json& h : group.value("hooks", Json::array()))
        if (h.value("command", "").find("discover suggest --hook") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(HookCommandsE2E, WithoutAHomeFolderOnAndOffFailNamingHomeAndWriteNothing) {
  if (!test::homeless_runs_possible()) GTEST_SKIP() << "needs root and setpriv to run as a user without a home";
  // The homeless run is another user's, so the folder is opened up first. Otherwise an unchanged
  // tree could be due to missing rights and not to the missing home.
  test::open_to_everyone(home.path());
  const auto before = test::tree_of(home.path());
  // An empty `HOME` has to be treated just like one that is not set.
  for (const bool empty : {false, true}) {
    for (const char* verb : {"on", "off"}) {
      CliRun r(home);
      if (empty) r.env("HOME", ""); else r.unset_env("HOME");
      const CliResult result = test::run_homeless(r, {"discover", "hook", verb});
      EXPECT_EQ(result.status, 1) << verb << (empty ? " (HOME empty)" : " (HOME unset)") << result;
      EXPECT_EQ(result.out, "") << result;
      EXPECT_NE(result.err.find("HOME is not set"), std::string::npos) << result;
      EXPECT_EQ(test::tree_of(home.path()), before) << verb << ": nothing is written, not even the on/off choice";
    }
    CliRun r(home);
    if (empty) r.env("HOME", ""); else r.unset_env("HOME");
    // `status` only reads, so it succeeds without a home and gives the reason as a hint, where
    // `on` and `off` fail.
    const CliResult status = test::run_homeless(r, {"discover", "hook", "status", "--json"});
    ASSERT_EQ(status.status, 0) << status;
    const Json env = parse_json(status.out);
    // The fallback is the opposite of the expected value, here and in similar checks below, so a
    // missing key fails the test too.
    EXPECT_EQ(env["data"].value("registered", true), false) << status;
    ASSERT_EQ(env["hints"].size(), 1u) << status;
    EXPECT_EQ(env["hints"][0].value("code", ""), "DISCOVER_HOOK_CONFIG_UNTOUCHED") << status;
    EXPECT_NE(env["hints"][0].value("message", "").find("HOME is not set"), std::string::npos) << status;
    EXPECT_EQ(test::tree_of(home.path()), before);
  }
}

TEST_F(HookCommandsE2E, OnRegistersWithBothAgentsOnceAndOffTakesItOutAndStaysOff) {
  // Claude's file exists with a key of the user's and an empty list, while Codex has no file, so
  // `on` has to edit one and create the other.
  home.write(".claude/settings.json", R"({"model":"opus","hooks":{"UserPromptSubmit":[]}})");
  CliResult on = run({"discover", "hook", "on"});
  ASSERT_EQ(on.status, 0) << on;
  EXPECT_NE(on.out.find("discovery hook: on for Claude Code and Codex."), std::string::npos) << on;
  EXPECT_NE(on.out.find("turn it off with: zorv-wiki discover hook off"), std::string::npos) << on;
  EXPECT_EQ(our_entries(claude()), 1);
  EXPECT_EQ(our_entries(codex()), 1);
  EXPECT_EQ(parse_json(read_or_missing(claude())).value("model", ""), "opus");  // the user's keys stay
  EXPECT_EQ(parse_json(read_or_missing(state())).value("disabled", true), false);

  CliResult again = run({"discover", "hook", "on"});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(our_entries(claude()), 1) << "a second `on` adds no second entry";

  CliResult status = run({"discover", "hook", "status"});
  ASSERT_EQ(status.status, 0) << status;
  EXPECT_NE(status.out.find("discovery hook: on (Claude Code yes, Codex yes)"), std::string::npos) << status;
  EXPECT_NE(status.out.find("index: not fetched yet"), std::string::npos) << status;

  CliResult off = run({"discover", "hook", "off", "--json"});
  ASSERT_EQ(off.status, 0) << off;
  Json env = parse_json(off.out);
  EXPECT_EQ(env.value("status", ""), "ok") << off;
  EXPECT_EQ(env["data"].value("removed", false), true) << off;
  EXPECT_EQ(env["data"].value("disabled", false), true) << off;
  EXPECT_EQ(our_entries(claude()), 0);
  EXPECT_EQ(our_entries(codex()), 0);
  EXPECT_EQ(parse_json(read_or_missing(claude())).value("model", ""), "opus");

  // What an installer runs leaves a hook the user turned off alone.
  const std::string claude_before = read_or_missing(claude());
  // Ends with status 0 though it turns nothing on, so an installer does not fail over the user's
  // choice. A plain `on` has no such restraint.
  CliResult by_default = run({"discover", "hook", "on", "--default"});
  ASSERT_EQ(by_default.status, 0) << by_default;
  EXPECT_NE(by_default.out.find("discovery hook: left off"), std::string::npos) << by_default;
  EXPECT_EQ(read_or_missing(claude()), claude_before);
  EXPECT_EQ(our_entries(codex()), 0);

  CliResult off_status = run({"discover", "hook", "status"});
  EXPECT_NE(off_status.out.find("discovery hook: off"), std::string::npos) << off_status;
}

TEST_F(HookCommandsE2E, TheEnvironmentSwitchReadsAsOffAndStatusShowsTheIndex) {
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // Two hours is 7200 seconds. The moment that passes before the program reads its clock does not
  // reach the next full hour, so `age_hours` is 2.
  Json index = {{"format", 2},      {"fetched_at", now - 2 * 3600},
                {"identity", "anonymous"}, {"registry", "https://zorv.wiki"},
                {"entries", Json::array({Json{{"owner", "acme"}, {"slug", "a"}}, Json{{"owner", "acme"}, {"slug", "b"}}})}};
  home.write(".zorv/discover-index.json", index.dump());

  CliResult by_default = run({"discover", "hook", "on", "--default"}, "off");
  ASSERT_EQ(by_default.status, 0) << by_default;
  EXPECT_NE(by_default.out.find("discovery hook: left off"), std::string::npos) << by_default;
  EXPECT_FALSE(fs::exists(claude()));
  // The switch in the environment holds for that run alone and is not saved as the user's choice.
  EXPECT_FALSE(fs::exists(state()));

  // Runs without the switch, so `registered` is false because no settings file has the entry.
  CliResult status = run({"discover", "hook", "status", "--json"});
  ASSERT_EQ(status.status, 0) << status;
  Json data = parse_json(status.out)["data"];
  EXPECT_EQ(data.value("registered", true), false) << status;
  EXPECT_EQ(data["index"].value("entries", 0), 2) << status;
  EXPECT_EQ(data["index"].value("age_hours", 0), 2) << status;
  // The index was stored for `anonymous` and this run has no token, so the two agree. The text
  // form below says the same with `fetched as you`.
  EXPECT_EQ(data["index"].value("current_identity", false), true) << status;

  CliResult human = run({"discover", "hook", "status"});
  EXPECT_NE(human.out.find("discovery hook: not registered (`zorv-wiki discover hook on`)"), std::string::npos)
      << human;
  EXPECT_NE(human.out.find("index: 2 pages, 2 h old, fetched as you"), std::string::npos) << human;
}

TEST_F(HookCommandsE2E, AStateFileThatCannotBeWrittenFailsOnButKeepsTheSettingsEdits) {
  // A folder with something in it stands at the state file's path, so the file can be neither
  // opened for writing nor moved into place. Unlike missing rights, this also stops root.
  home.write(".zorv/discover-hook.json/blocker", "a folder where the state file should be");
  CliResult on = run({"discover", "hook", "on"});
  EXPECT_EQ(on.status, 1) << on;
  // The entry is there although the command failed, and it is not taken back when the choice
  // cannot be saved.
  EXPECT_EQ(our_entries(claude()), 1) << on;
}

}  // namespace
// Run as root with the user's HOME (sudo -E), the hook edit leaves the user's files the user's.
TEST_F(HookCommandsE2E, ARootRunLeavesTheUsersSettingsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  home.write(".claude/settings.json", R"({"model":"x"})");
  const fs::path folder = claude().parent_path();
  // The folder and the file both go to a user id that is not root's, so whatever root creates here
  // without handing it over shows up below.
  ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chown(claude().c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chmod(claude().c_str(), 0600), 0);
  CliResult on = run({"discover", "hook", "on"});
  ASSERT_EQ(on.status, 0) << on;
  // Goes through everything in the folder, so a backup or a leftover temporary file has to belong
  // to the user as well.
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat st {};
    // `lstat` gives the owner of the entry itself, even if it is a link.
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 54321u) << e.path();
    EXPECT_EQ(st.st_gid, 54321u) << e.path();
  }
  struct stat st {};
  ASSERT_EQ(::stat(claude().c_str(), &st), 0);
  // If the file is replaced and not edited in place, the new one must take over the mode too, or
  // private settings could become readable to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(our_entries(claude()), 1);
}

}  // namespace zw
