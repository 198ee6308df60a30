// The prompt hook's pieces: the one line it prints, the installed test, the session record, the
// switch, its bounded input and the background refresh it leaves running.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/discover/auto.h"
#include "commands/discover/index.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::discover {
namespace {

namespace fs = std::filesystem;

// Owner and slug are fixed, so the reference is acme/ina219 unless a test changes them afterwards.
DiscoverEntry entry(std::string type, std::string title, std::string pitch, std::string brief = "") {
  DiscoverEntry e;
  e.owner = "acme";
  e.slug = "ina219";
  e.type = std::move(type);
  e.title = std::move(title);
  e.discovery_pitch = std::move(pitch);
  e.brief = std::move(brief);
  return e;
}

TEST(SuggestionLine, Cases) {
  std::string long_pitch;
  while (long_pitch.size() < 300) long_pitch += "measures bus current, ";
  struct Case {
    DiscoverEntry e;
    std::string line;
  };
  // Begins with the full stop that ends the sentence, which is why the pitch must lose its own
  // final punctuation.
  const std::string tail = ". Install: zorv-wiki pkg install acme/ina219";
  // In order: component and hardware share one label; a blank pitch falls back to the brief, with
  // its white space joined and its dots removed; a blank title falls back to the slug and a blank
  // type to "page"; line breaks turn into spaces, while the direction override and the control
  // characters vanish. The result has to stay one line, since it is the single line that the hook
  // prints.
  const std::vector<Case> cases = {
      {entry("component", "INA219", "Measures current."), "there's a wiki hardware page for this: INA219 (acme/ina219), Measures current" + tail},
      {entry("hardware", "INA219", "  ", "A   shunt\tmonitor..."), "there's a wiki hardware page for this: INA219 (acme/ina219), A shunt monitor" + tail},
      {entry("", " ", ""), "there's a wiki page for this: ina219 (acme/ina219), " + tail},
      {entry("skill", "Two\nlines\u2028here", "text\u202Ewith\x01 controls\xC2\x85"),
       "there's a wiki skill for this: Two lines here (acme/ina219), textwith controls" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(suggestion_line(c.e), c.line);

  // A long pitch is cut at a word boundary within 240 characters, without trailing ",.:;".
  const std::string line = suggestion_line(entry("app", "INA219", long_pitch));
  const std::string head = "there's a wiki app for this: INA219 (acme/ina219), ";
  // Asserted first because the subtraction below would wrap around on a line shorter than its head
  // and tail.
  ASSERT_TRUE(line.starts_with(head));
  const std::string text = line.substr(head.size(), line.size() - head.size() - tail.size());
  EXPECT_LE(text.size(), 240u);
  EXPECT_GT(text.size(), 200u);
  // One repeat is 22 characters long, so ten repeats and "measures bus" make 232, inside the range
  // checked above. The 240th character is the end of the next "current", but the cut goes back to
  // the last space.
  EXPECT_TRUE(text.ends_with("current, measures bus")) << text;
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

  // A reference that a shell would read differently is quoted in the command only.
  DiscoverEntry odd = entry("app", "X", "p");
  // Without an owner the reference is the slug alone.
  odd.owner = "";
  odd.slug = "a b";
  EXPECT_EQ(suggestion_line(odd), "there's a wiki app for this: X (a b), p. Install: zorv-wiki pkg install 'a b'");
}

// The seams made here refer back to the fixture, so setting now or vars after calling seams()
// changes what they answer. The state folder lies in the temporary home, which keeps the real
// user's files out of the test.
struct HookState : ::testing::Test {
  test::TempHome home;
  std::uint64_t now = 1'800'000'000;
  std::vector<std::pair<std::string, std::string>> vars;
  HookSeams seams() {
    HookSeams s;
    s.state_dir = home.path() / ".zorv";
    // Only HOME is known to the folder lookup, so both agents' folders fall under the temporary
    // home whatever the real environment holds.
    s.folders = platform::KnownFolders([this](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "HOME") return home.path().string();
      return std::nullopt;
    }, [] { return std::nullopt; });
    s.env = [this](const char* n) -> std::optional<std::string> {
      for (const auto& [k, v] : vars)
        if (k == n) return v;
      return std::nullopt;
    };
    s.now = [this] { return now; };
    // Nothing is installed by default; a test that needs an installed index puts its own function
    // here.
    s.installed = [] { return Json::object(); };
    return s;
  }
};

TEST_F(HookState, InstalledBySkillsFolderOrInstalledIndex) {
  DiscoverEntry e = entry("app", "X", "p");
  HookSeams s = seams();
  EXPECT_FALSE(entry_is_installed(e, s));
  // Each source is tried alone: the folder is removed again before the next one, so an earlier hit
  // cannot answer for a later check.
  home.write(".codex/skills/ina219/SKILL.md", "x");
  EXPECT_TRUE(entry_is_installed(e, s));
  fs::remove_all(home.path() / ".codex");
  // A plain file in place of the skill's folder is enough, so what counts is that the name exists.
  home.write(".claude/skills/ina219", "x");
  EXPECT_TRUE(entry_is_installed(e, s));
  fs::remove_all(home.path() / ".claude");
  // The full reference, the bare slug and the same slug under another owner all count as
  // installed.
  for (const char* key : {"acme/ina219", "ina219", "other/ina219"}) {
    s.installed = [key] { return Json{{key, Json::object()}}; };
    EXPECT_TRUE(entry_is_installed(e, s)) << key;
  }
  // The key only begins with the reference, which must not count as a match.
  s.installed = [] { return Json{{"acme/ina2190", 1}}; };
  EXPECT_FALSE(entry_is_installed(e, s));
  // An index that is a list and not an object counts as empty, even though it names the entry.
  s.installed = [] { return Json::array({"acme/ina219"}); };
  EXPECT_FALSE(entry_is_installed(e, s));
  // A slug that climbs out of the skills folder is never joined to it.
  home.write(".claude/target", "x");
  DiscoverEntry climbing = e;
  climbing.slug = "../target";
  s.installed = [] { return Json::object(); };
  EXPECT_FALSE(entry_is_installed(climbing, s));
}

TEST_F(HookState, SessionsRememberTheirReferences) {
  HookSeams s = seams();
  const fs::path file = home.path() / ".zorv" / "discover-hook-sessions.json";
  // With no session id there is nothing to remember it by, so the suggestion is allowed and no
  // file is made.
  EXPECT_TRUE(note_session_suggestion("", "acme/a", s));
  EXPECT_FALSE(fs::exists(file));
  // Of these three, only "keep" survives the next write: "old" has a time far in the past, "bad"
  // has no time at all, and "keep" is 1000 seconds old.
  home.write(file, R"({"old":{"at":1,"refs":[]},"bad":{"refs":[]},"keep":{"refs":["z"],"at":1799999000}})");
  EXPECT_TRUE(note_session_suggestion("s", "acme/a", s));
  // The same reference in the same session is refused the second time.
  EXPECT_FALSE(note_session_suggestion("s", "acme/a", s));
  // Moves the time on so that the result shows each session's time being renewed when a reference
  // is added, from 1800000000 to 1800000005 for "s".
  now += 5;
  EXPECT_TRUE(note_session_suggestion("s", "acme/b", s));
  EXPECT_TRUE(note_session_suggestion("keep", "acme/a", s));
  // Compared as text: sessions and their inner keys keep the order they had in the file, and new
  // references go to the end.
  EXPECT_EQ(*platform::read_regular_file(file),
            R"({"keep":{"refs":["z","acme/a"],"at":1800000005},"s":{"at":1800000005,"refs":["acme/a","acme/b"]}})");
  // A file that is not an object starts afresh.
  home.write(file, "[1]");
  EXPECT_TRUE(note_session_suggestion("s", "acme/a", s));
  EXPECT_EQ(*platform::read_regular_file(file), R"({"s":{"at":1800000005,"refs":["acme/a"]}})");
}

TEST_F(HookState, TheSwitch) {
  HookSeams s = seams();
  EXPECT_FALSE(discover_hook_disabled(s));
  // The values are matched exactly, in lower case; "OFF" further down leaves the hook on.
  for (const char* off : {"0", "false", "off"}) {
    vars = {{"ZORV_WIKI_DISCOVER_HOOK", off}};
    EXPECT_TRUE(discover_hook_disabled(s)) << off;
  }
  vars = {{"ZORV_WIKI_DISCOVER_HOOK", "OFF"}};
  EXPECT_FALSE(discover_hook_disabled(s));
  home.write(".zorv/discover-hook.json", R"({"disabled":true,"changed_at":5})");
  // The variable can only turn the hook off. Setting it to "on" does not undo the choice saved in
  // the file.
  vars = {{"ZORV_WIKI_DISCOVER_HOOK", "on"}};
  EXPECT_TRUE(discover_hook_disabled(s));
  // Only the JSON value true disables the hook; a string in its place is ignored.
  home.write(".zorv/discover-hook.json", R"({"disabled":"yes"})");
  EXPECT_FALSE(discover_hook_disabled(s));
}

TEST(HookInput, StopsAtTheLimitAndWhenTheWriterGoesQuiet) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = R"({"prompt":"x"})";
  // Small enough for the pipe's buffer, so this write cannot block although nobody is reading yet.
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The writer keeps its end open: the read ends after the quiet spell with what came.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_hook_input(fds[0], kHookInputMax, 200), input);
  // The bound lies below the 200 ms asked for, to allow for timer slack, yet is long enough to
  // show that the read did wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  // Twenty chunks make 81920 bytes, more than a Linux pipe holds by default, so the writing needs
  // a thread of its own. It closes its end when done, which lets the loop below finish.
  std::thread writer([fd = fds[1]] {
    const std::string chunk(4096, 'a');
    for (int i = 0; i < 20; ++i)
      if (::write(fd, chunk.data(), chunk.size()) < 0) break;
    ::close(fd);
  });
  EXPECT_EQ(read_hook_input(fds[0], 10000, 5000).size(), 10000u);
  std::string rest;
  char b[65536];
  // Drains the pipe until end of file. This must come before the join, because the writer may be
  // blocked on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], b, sizeof b)) > 0;) rest.append(b, static_cast<std::size_t>(n));
  writer.join();
  // With 10000 of the 81920 bytes read, 71920 must be left: the limit is exact, and nothing beyond
  // it was taken and thrown away.
  EXPECT_EQ(rest.size(), 20u * 4096 - 10000);
  ::close(fds[0]);
  // A descriptor that is not open reads as empty (a number no process opens, so nothing can
  // have reused it).
  EXPECT_EQ(read_hook_input(987654), "");
}

TEST_F(HookState, HookInputDecidesNothingIsPrinted) {
  HookSeams s = seams();
  // Counts refreshes instead of starting a process. The total after the last case shows that the
  // prompts with nothing to match added none.
  int spawns = 0;
  s.spawn_refresh = [&] { ++spawns; };
  s.identity = [] { return std::string("anonymous"); };
  // No index: nothing, and a refresh.
  EXPECT_FALSE(suggest_for_hook_input(R"({"prompt":"I need a motor driver"})", s));
  EXPECT_EQ(spawns, 1);
  // Nothing to match: no refresh either.
  EXPECT_FALSE(suggest_for_hook_input(R"({"prompt":"  /help"})", s));
  EXPECT_FALSE(suggest_for_hook_input(R"({"prompt":"www.example.com"})", s));
  EXPECT_FALSE(suggest_for_hook_input("{", s));
  EXPECT_EQ(spawns, 1);
}

TEST(SpawnIndexRefresh, StartsADetachedChildOnDevNull) {
  test::TempHome home;
  // The script writes down its three standard streams, its session id, its process id and its
  // arguments, one to a line. The session id is the sixth field of the stat file, which works
  // while the program name holds no space. The text is moved into place when complete, so the
  // waiting loop never sees half of it.
  const fs::path script = home.write("fake-exe",
                                     "#!/bin/sh\n"
                                     "d=$(dirname \"$0\")\n"
                                     "a=$(readlink /proc/$$/fd/0)\n"
                                     "b=$(readlink /proc/$$/fd/1)\n"
                                     "c=$(readlink /proc/$$/fd/2)\n"
                                     "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                                     "printf '%s\\n' \"$a\" \"$b\" \"$c\" \"$s\" \"$$\" \"$*\" > \"$d/out.tmp\"\n"
                                     "mv \"$d/out.tmp\" \"$d/out\"\n");
  ::chmod(script.c_str(), 0755);
  const fs::path state = home.path() / ".zorv";
  std::uint64_t now = 1'800'000'000;
  SpawnSeams seams{state, [&] { return std::optional<std::uint64_t>(now); },
                   [&]() -> Result<fs::path> { return script; }};

  // A marker under ten minutes old holds the refresh back.
  home.write(state / "discover-index.refreshing", std::to_string(now - 599));
  // At 599 seconds the marker is one second short of ten minutes; it must hold the refresh back
  // and stay as it was.
  spawn_index_refresh(seams);
  EXPECT_EQ(*platform::read_regular_file(state / "discover-index.refreshing"), std::to_string(now - 599));
  EXPECT_FALSE(fs::exists(home.path() / "out"));
  // A clock that fails starts nothing.
  home.write(state / "discover-index.refreshing", "0");
  // The marker now says 0, which is far too old to hold anything back, so only the failing clock
  // can be the cause.
  spawn_index_refresh(SpawnSeams{state, [] { return std::optional<std::uint64_t>(); }, seams.executable_path});
  EXPECT_FALSE(fs::exists(home.path() / "out"));

  // A marker that does not parse lets it go; as the hook does, child exits are ignored so the
  // child that ends first is never left a zombie.
  home.write(state / "discover-index.refreshing", "soon");
  // The old handling is saved so that it can be put back at the end, since signal settings belong
  // to the whole process and would reach later tests.
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  spawn_index_refresh(seams);
  // One deadline for both waits below, so a child that never starts or never ends fails the test
  // instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(home.path() / "out") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If the child never wrote, this is empty and the count of lines fails with a clear message.
  const std::string out = platform::read_regular_file(home.path() / "out").value_or("");
  std::vector<std::string> lines;
  // The script ends each line with a newline, so the search finds one every time.
  for (std::size_t p = 0; p < out.size();) {
    const std::size_t nl = out.find('\n', p);
    lines.push_back(out.substr(p, nl - p));
    p = nl + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "/dev/null");
  EXPECT_EQ(lines[1], "/dev/null");
  EXPECT_EQ(lines[2], "/dev/null");
  // A process that starts a new session leads it, and then its session id equals its process id.
  EXPECT_EQ(lines[3], lines[4]) << "a session of its own";
  EXPECT_EQ(lines[5], "discover index refresh --quiet");
  // The marker now holds the time of this start, so another call within ten minutes would be held
  // back.
  EXPECT_EQ(*platform::read_regular_file(state / "discover-index.refreshing"), std::to_string(now));
  // A zombie keeps its entry in /proc until it is reaped, so waiting for the entry to vanish tests
  // for more than the child's exit.
  const fs::path proc = "/proc/" + lines[4];
  while (fs::exists(proc) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(proc)) << "reaped, not a zombie";
  ::sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
}  // namespace zw::discover
