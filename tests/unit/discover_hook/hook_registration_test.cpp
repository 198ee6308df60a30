// The prompt hook's registration in both agents' settings over a temporary home, the on/off
// state it records, and the status it prints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/discover/hook_registration.h"
#include "platform/atomic_write.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::discover {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

const std::string kExe = "/opt/zorv/bin/zorv-wiki";
// Built from kExe when the program starts, so it must stay below it: globals of one source file
// are set up in the order they are written.
const std::string kCommand = kExe + " discover suggest --hook";

// Each test gets its own temporary home, with the clock, the switch, the index and the identity
// held as plain fields. The functions handed out by environment() refer back to these fields, so a
// test can change one between two calls and the next call sees it.
class HookRegistration : public ::testing::Test {
 protected:
  // Must stay first: the paths below are made from it, and members are initialised in the order
  // they are declared.
  TempHome home;
  platform::FakeClock clock;
  fs::path claude = home.path() / ".claude" / "settings.json";
  // Deliberately not ~/.codex, so the Codex cases pass only if CODEX_HOME is followed.
  fs::path codex_home = home.path() / "codex-home";
  fs::path codex = codex_home / "hooks.json";
  fs::path state_path = home.path() / ".zorv" / "discover-hook.json";
  bool env_off = false;
  std::optional<HookIndexSummary> index;
  std::string identity = "0123456789abcdef";

  // Makes a new environment for each command, as separate runs of the program would have. What
  // carries over from one to the next is the files under the home and the fixture's fields.
  HookEnvironment environment() {
    test::MapEnv env;
    env.vars["HOME"] = home.path().string();
    env.vars["CODEX_HOME"] = codex_home.string();
    HookEnvironment e{platform::KnownFolders(env.lookup(), [] { return std::optional<std::string>(); }),
                      env.lookup(), &clock, [] () -> Result<fs::path> { return fs::path(kExe); }, {}};
    e.state.hook_state_path = state_path;
    // Writes a real file, so that a later command reads back what an earlier one recorded. The
    // folder is created first because a new home need not have one, and a failure there is
    // returned before the write is tried.
    e.state.write_state_file = [](const fs::path& p, std::string_view bytes) -> Result<void> {
      ZW_TRY_VOID(platform::create_folders(p.parent_path()));
      return platform::write_file_atomic(p, bytes);
    };
    // The env_off flag stands in for the environment's switch and wins over the file. A missing
    // file, text that does not parse and JSON that is not an object all count as not disabled.
    e.state.hook_disabled = [this] {
      if (env_off) return true;
      auto text = read_file(state_path);
      if (!text) return false;
      auto parsed = json::parse(*text);
      return parsed && parsed->is_object() && parsed->value("disabled", false);
    };
    e.state.read_index = [this] { return index; };
    e.state.current_identity = [this] { return identity; };
    return e;
  }

  struct Printed {
    std::string out, err;
  };
  // Runs one command against sinks in memory and takes their text after it returns, keeping the
  // two streams apart so that a test can tell results from warnings.
  template <class Run>
  Printed printed(bool json_mode, Run run) {
    output::MemorySink out, err;
    output::Printer printer(out, err, json_mode);
    run(printer);
    return {out.text, err.text};
  }
  Printed on(bool default_ = false, bool json_mode = false) {
    // ASSERT_TRUE needs a function that returns void, which the lambda is and on() is not. If it
    // fails, only the lambda ends, and the test goes on with whatever was printed.
    return printed(json_mode, [&](output::Printer& p) {
      ASSERT_TRUE(turn_discover_hook_on(default_, p, environment()));
    });
  }
  Printed off(bool json_mode = false) {
    return printed(json_mode, [&](output::Printer& p) { ASSERT_TRUE(turn_discover_hook_off(p, environment())); });
  }
  Printed status(bool json_mode = false) {
    return printed(json_mode, [&](output::Printer& p) { print_discover_hook_status(p, environment()); });
  }
  // A missing file is recorded as a failure and read as null JSON, so the comparison in the caller
  // fails too instead of reading an empty optional.
  static Json file_json(const fs::path& p) {
    auto text = read_file(p);
    EXPECT_TRUE(text) << p;
    return text ? Json::parse(*text) : Json();
  }
  // The exact settings expected after registering into an empty file: one group holding one
  // command entry with a timeout of 5.
  static Json one_group() {
    return Json::parse(R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"type": "command", "command": ")" + kCommand +
                       R"(", "timeout": 5}]}]}})");
  }
};

// Printed for a first registration, for a repeated one, and also when one agent's file had to be
// left alone; in that last case the warning goes to the error stream.
constexpr const char* kOnLine =
    "discovery hook: on for Claude Code and Codex. On each prompt, a wiki tool you have not installed is suggested to "
    "the agent when the match is confident; the prompt is matched locally and never sent anywhere.\n"
    "turn it off with: zorv-wiki discover hook off\n";

TEST_F(HookRegistration, OnRegistersWithBothAgentsAndAgainChangesNothing) {
  Printed first = on();
  EXPECT_EQ(first.out, kOnLine);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(file_json(claude), one_group());
  EXPECT_EQ(file_json(codex), one_group());
  const std::string claude_text = *read_file(claude);
  EXPECT_EQ(claude_text.back(), '\n');
  // Compared as text, which pins the key order and the lack of a final newline. The time is where
  // the fake clock starts.
  EXPECT_EQ(read_file(state_path), "{\"disabled\":false,\"changed_at\":1700000000}");
  struct stat before {};
  // Taken before the second run for the inode check below.
  ASSERT_EQ(::stat(claude.c_str(), &before), 0);

  Printed second = on(false, true);
  Json envelope = Json::parse(second.out);
  // A repeated run still reports both agents as registered, though it has nothing to write.
  EXPECT_EQ(envelope["data"].dump(), Json::parse(R"({"registered": [{"agent": "Claude Code", "path": ")" +
                                                 claude.string() + R"("}, {"agent": "Codex", "path": ")" +
                                                 codex.string() + R"("}], "command": ")" + kCommand + "\"}")
                                         .dump());
  EXPECT_EQ(read_file(claude), claude_text);
  struct stat after {};
  ASSERT_EQ(::stat(claude.c_str(), &after), 0);
  // Replacing the file by a rename would put another inode at this path, so equal numbers show
  // that it was not rewritten with the same text.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(on().out, kOnLine);
}

TEST_F(HookRegistration, OnReplacesOldAndDoubledEntriesAndKeepsForeignHooks) {
  // The groups cover the cases in turn: an empty one, an entry of ours from an older path, ours
  // beside a foreign one, a value that is no group, and ours as it should be. The old entry is
  // recognised although its path, matcher and timeout differ.
  write_file(claude, R"({"model": "x", "hooks": {"Stop": [], "UserPromptSubmit": [
      {"hooks": []},
      {"matcher": "*", "hooks": [{"type": "command", "command": "/old/place/zorv-wiki discover suggest --hook", "timeout": 10}]},
      {"hooks": [{"type": "command", "command": "lint-prompt"}, {"type": "command", "command": ")" + kCommand +
                         R"(", "timeout": 5}]},
      "not a group",
      {"hooks": [{"type": "command", "command": ")" + kCommand + R"(", "timeout": 5}]}]}})");
  on();
  // Groups left empty are gone, the foreign command and the stray string keep their places, and a
  // single entry of ours stands last. Comparing the dumped text also checks the order of the keys.
  EXPECT_EQ(file_json(claude).dump(),
            Json::parse(R"({"model": "x", "hooks": {"Stop": [], "UserPromptSubmit": [
      {"hooks": [{"type": "command", "command": "lint-prompt"}]},
      "not a group",
      {"hooks": [{"type": "command", "command": ")" + kCommand + R"(", "timeout": 5}]}]}})")
                .dump());
  const std::string text = *read_file(claude);
  on();
  EXPECT_EQ(read_file(claude), text);
  // A timeout of 5.0 is not ours: it is replaced.
  write_file(claude, R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"type": "command", "command": ")" + kCommand +
                         R"(", "timeout": 5.0}]}]}})");
  on();
  // The dumped text keeps 5 and 5.0 apart, which a comparison by numeric value would not.
  EXPECT_EQ(file_json(claude).dump(), one_group().dump());
}

TEST_F(HookRegistration, AWronglyShapedSettingsFileIsLeftWithAWarning) {
  // Valid JSON whose hooks value is a list, so there is no place for the entry that would not
  // destroy what the user has.
  const std::string damaged = R"({"hooks": ["x"]})";
  write_file(claude, damaged);
  Printed r = on(false, true);
  EXPECT_EQ(read_file(claude), damaged);
  // The agents are handled independently: trouble with one file does not stop the other from being
  // registered.
  EXPECT_EQ(file_json(codex), one_group());
  Json envelope = Json::parse(r.out);
  EXPECT_EQ(envelope["data"]["registered"].size(), 1u);
  EXPECT_EQ(envelope["data"]["registered"][0]["agent"], "Codex");
  // The size is asserted first because the lines below index into the list.
  ASSERT_EQ(envelope["hints"].size(), 1u);
  EXPECT_EQ(envelope["hints"][0]["level"], "warn");
  EXPECT_EQ(envelope["hints"][0]["code"], "DISCOVER_HOOK_CONFIG_UNTOUCHED");
  EXPECT_EQ(envelope["hints"][0]["message"],
            "Claude Code: " + claude.string() + ": hooks is not an object; refusing to modify it");

  // One level deeper this time: hooks is an object but the event's value is not a list, and the
  // message names that inner key.
  write_file(claude, R"({"hooks": {"UserPromptSubmit": {}}})");
  Printed human = on();
  EXPECT_EQ(human.out, kOnLine);
  EXPECT_NE(human.err.find(claude.string() + ": hooks.UserPromptSubmit is not an array; refusing to modify it"),
            std::string::npos)
      << human.err;
}

TEST_F(HookRegistration, OffRemovesOursCreatesNothingAndOnDefaultThenStaysOff) {
  // Our entry has another program in front of the same arguments and shares its group with a
  // foreign entry, so only the entry may go, not the group. The empty group before it is dropped
  // as well.
  write_file(claude, R"({"hooks": {"UserPromptSubmit": [{"hooks": []},
      {"hooks": [{"type": "command", "command": "x discover suggest --hook"}, {"command": "other"}]}]}})");
  // Moves the clock from 1700000000 to 1700000007, so that the recorded time shows when the switch
  // was turned.
  clock.advance(std::chrono::seconds(7));
  Printed r = off(true);
  Json envelope = Json::parse(r.out);
  EXPECT_EQ(envelope["data"].dump(), R"({"registered":false,"removed":true,"disabled":true})");
  EXPECT_EQ(file_json(claude).dump(), Json::parse(R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "other"}]}]}})").dump());
  // Codex had no settings, and turning the hook off must not create any.
  EXPECT_FALSE(fs::exists(codex_home));
  EXPECT_EQ(read_file(state_path), "{\"disabled\":true,\"changed_at\":1700000007}");

  // Off again: nothing of ours is left, so nothing is rewritten and "removed" is false.
  const std::string claude_text = *read_file(claude);
  EXPECT_EQ(Json::parse(off(true).out)["data"]["removed"], false);
  EXPECT_EQ(read_file(claude), claude_text);
  EXPECT_EQ(off().out, "discovery hook: off, and it stays off across updates (`zorv-wiki discover hook on` to undo)\n");

  // Kept from before the clock moves. If the default run below wrote the state again, its time
  // would become 1700000067 and the comparison would fail.
  const std::string state_text = *read_file(state_path);
  clock.advance(std::chrono::seconds(60));
  // With the default flag an earlier off is respected: nothing is registered and no file changes.
  Printed left = on(true, true);
  EXPECT_EQ(Json::parse(left.out)["data"].dump(), R"({"registered":false,"disabled":true})");
  EXPECT_EQ(on(true).out,
            "discovery hook: left off (you turned it off earlier; `zorv-wiki discover hook on` turns it back on)\n");
  EXPECT_EQ(read_file(claude), claude_text);
  EXPECT_EQ(read_file(state_path), state_text);
  EXPECT_FALSE(fs::exists(codex_home));

  // Without the flag the same command overrides the earlier off and records the new time,
  // 1700000000 + 7 + 60. Only now is the Codex file created.
  on();
  EXPECT_EQ(read_file(state_path), "{\"disabled\":false,\"changed_at\":1700000067}");
  EXPECT_TRUE(fs::exists(codex));
}

TEST_F(HookRegistration, StatusShowsAgentsSwitchAndIndex) {
  EXPECT_EQ(status().out,
            "discovery hook: not registered (`zorv-wiki discover hook on`)\n"
            "index: not fetched yet (fetched on the next prompt, or `zorv-wiki discover index refresh`)\n");
  // Asking for the status is read-only, so neither agent's folder may appear.
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
  EXPECT_FALSE(fs::exists(codex_home));

  write_file(claude, one_group().dump());
  const std::uint64_t now = 1'700'000'000;
  // The age is 24 hours and 59 minutes, which is shown in whole hours as 24 and is not yet called
  // due for a refresh.
  index = HookIndexSummary{12, now - (24 * 3600 + 59 * 60), identity, "https://zorv.wiki"};
  EXPECT_EQ(status().out,
            "discovery hook: on (Claude Code yes, Codex no)\nindex: 12 pages, 24 h old, fetched as you\n");
  // At 25 hours the refresh note appears. The identity changes in the same step, so one line shows
  // both remarks.
  index->fetched_at = now - 25 * 3600;
  index->identity = "anonymous";
  EXPECT_EQ(status().out,
            "discovery hook: on (Claude Code yes, Codex no)\nindex: 12 pages, 25 h old (refreshes on the next prompt), "
            "fetched as another identity (refetches on the next prompt)\n");
  Printed json = status(true);
  EXPECT_EQ(Json::parse(json.out)["data"].dump(),
            R"({"registered":true,"agents":[{"agent":"Claude Code","registered":true},{"agent":"Codex","registered":false}],)"
            R"("disabled":false,"index":{"entries":12,"age_hours":25,"current_identity":false,"registry":"https://zorv.wiki"}})");

  index->fetched_at = now + 3600;  // a clock behind the index reads as 0 h
  // The switch hides the registration in the status, although Claude Code's settings still hold
  // the entry, and it also holds back the default run below.
  env_off = true;
  EXPECT_EQ(status().out, "discovery hook: off\nindex: 12 pages, 0 h old, fetched as another identity (refetches on "
                          "the next prompt)\n");
  Printed left = on(true);
  EXPECT_EQ(left.out,
            "discovery hook: left off (you turned it off earlier; `zorv-wiki discover hook on` turns it back on)\n");
}

TEST(HookCommand, QuotesWhatTheShellWouldRead) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // A plain path stays bare. One with a special character goes into double quotes with backslashes
  // added inside; the semicolon needs none there. The byte FF is never valid in UTF-8, and JSON
  // settings must be UTF-8, so that path gives way to the bare program name.
  const Case cases[] = {
      {"/usr/local/bin/zorv-wiki", "/usr/local/bin/zorv-wiki discover suggest --hook"},
      {"/opt/my tools/zorv-wiki", "\"/opt/my tools/zorv-wiki\" discover suggest --hook"},
      {"/opt/$HOME/zorv-wiki", "\"/opt/\\$HOME/zorv-wiki\" discover suggest --hook"},
      {"/opt/a\"b/zorv-wiki", "\"/opt/a\\\"b/zorv-wiki\" discover suggest --hook"},
      {"/opt/`id`/zorv-wiki", "\"/opt/\\`id\\`/zorv-wiki\" discover suggest --hook"},
      {"/opt/a\\b;c/zorv-wiki", "\"/opt/a\\\\b;c/zorv-wiki\" discover suggest --hook"},
      {"/opt/\xFF/zorv-wiki", "zorv-wiki discover suggest --hook"},
  };
  for (const Case& c : cases) EXPECT_EQ(hook_command(Result<std::filesystem::path>(c.path)), c.expected) << c.path;
  // When the program's own path cannot be found, the bare name is used, which leaves the shell to
  // look it up on PATH.
  EXPECT_EQ(hook_command(Result<std::filesystem::path>(Error(std::string("no /proc")))),
            "zorv-wiki discover suggest --hook");
}

TEST(HookIsRegistered, NeedsOurEntryInAGroup) {
  EXPECT_FALSE(hook_is_registered(Json::object()));
  EXPECT_FALSE(hook_is_registered(Json::parse(R"({"hooks": {"UserPromptSubmit": []}})")));
  EXPECT_FALSE(hook_is_registered(Json::parse(R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "x"}]}]}})")));
  // The words are there but inside a list: only a command that is a string counts, and other
  // shapes must be passed over without an error.
  EXPECT_FALSE(hook_is_registered(
      Json::parse(R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": ["discover suggest --hook"]}]}]}})")));
  EXPECT_TRUE(hook_is_registered(
      Json::parse(R"({"hooks": {"UserPromptSubmit": [{"hooks": [{"command": "zorv-wiki discover suggest --hook"}]}]}})")));
}

}  // namespace
}  // namespace zw::discover
