// `discover suggest`, `discover index refresh` and the prompt hook end to end: the index file,
// the refresh the hook leaves running in the background, and the one line an agent sees.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Gate;
using test::Reply;
using test::TempHome;
using test::parse_json;
using test::read_or_missing;

// The whole of standard output, line feed included, that a confident match on the first of
// `pages()` gives. Tests compare it byte for byte, so the title, reference and pitch here must
// change together with that page. The JSON test cuts the last character, because `line` there
// carries no line feed.
constexpr std::string_view kLine =
    "there's a wiki app for this: DRV8833 Motor Driver (acme/drv8833), Drives two small DC motors from one chip. "
    "Install: zorv-wiki pkg install acme/drv8833\n";
// Carries session `s1`. Once a hook has answered it in a home, the same input gets silence there,
// so a test that needs a second answer passes another session id.
constexpr std::string_view kHookInput = R"({"prompt":"I need a motor driver","session_id":"s1"})";

// The first page holds the trigger phrase the prompts use, and `extra`, a key that is there only
// to show that a refresh keeps what it was sent. The second page has no trigger about motors, so
// an index made of it alone has no answer to the same prompt.
Json pages() {
  return Json::parse(R"([
    {"owner":"acme","slug":"drv8833","type":"app","title":"DRV8833 Motor Driver",
     "discovery_pitch":"Drives two small DC motors from one chip.","discovery_triggers":["motor driver","h bridge"],
     "tags":["motor"],"extra":{"kept":true}},
    {"owner":"acme","slug":"servo-kit","type":"component","title":"Servo kit","brief":"Servos.",
     "discovery_triggers":["servo controller"],"tags":["servo"]}
  ])");
}

// Whole seconds since the epoch, the unit of `fetched_at`, of the marker's text and of `at` in the
// sessions file.
std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Gives the permission bits alone, without the file type. A file that cannot be read by `stat`
// gives 0, so a missing file fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Waits (bounded) until `done` holds; the background refresh ends on its own time.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the limit at ten seconds even if the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  // `done` is called many times, so it must only look and change nothing.
  return done();
}

// Each test gets its own home and its own wiki, so the index, the marker and the sessions file
// start out absent. A test seeds the home, usually with `write_index`, runs the program through
// `run` or `hook`, then reads the files back or asks the wiki which requests reached it.
struct SuggestE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  // `runner` adds these after its fixed variables, so an entry holds for all later runs of the
  // test.
  std::map<std::string, std::string> extra_env;

  fs::path state() const { return home.path() / ".zorv"; }
  fs::path index_file() const { return state() / "discover-index.json"; }
  // Its text is the time a refresh began. A refresh that succeeds removes it and one that fails
  // leaves it, and a recent one keeps the hook from starting another.
  fs::path marker() const { return state() / "discover-index.refreshing"; }

  // The defaults make an index that a run without a token accepts. An older `fetched_at` makes it
  // stale, another `identity` makes it foreign. No ranking file is written with it, so the hook
  // has to read the index itself unless an earlier refresh left a ranking file that still fits.
  void write_index(std::uint64_t fetched_at, std::string identity = "anonymous", Json entries = pages()) {
    Json index = {{"format", 2}, {"fetched_at", fetched_at}, {"identity", identity}, {"registry", wiki.base_url()},
                  {"entries", std::move(entries)}};
    home.write(index_file(), index.dump());
  }
  // Sets no token, so runs count as `anonymous` unless the test adds one to the runner it gets
  // back. The package store lies inside the temporary home, so the test decides what is installed.
  CliRun runner() const {
    CliRun r(home);
    r.wiki(wiki).env("ZORVPKG_PREFIX", (home.path() / "store").string());
    for (const auto& [k, v] : extra_env) r.env(k, v);
    return r;
  }
  CliResult hook(std::string_view input = kHookInput, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"discover", "suggest", "--hook"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runner().stdin_bytes(std::string(input)).run(args);
  }
  CliResult run(std::vector<std::string> args) const { return runner().run(args); }
  // After a hook that started a background refresh: wait until it has written the index.
  void wait_for_background_refresh() {
    // The request has to come first: before the background process starts there is no marker
    // either, so the second wait alone could pass at once. An earlier request for the same path
    // would also satisfy this, so a test that waits twice clears the requests in between.
    ASSERT_TRUE(eventually([&] { return !wiki.requests_to("GET", "/api/discover").empty(); }));
    // The marker goes away when the refresh has succeeded, so from here the index can be read. A
    // failed assertion leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(eventually([&] { return !fs::exists(marker()); }));
  }
};

TEST_F(SuggestE2E, RefreshStoresTheRepliedPagesCompactAndPrivate) {
  struct Case {
    std::string reply;
    std::size_t entries;
  };
  // The page list may be the reply itself or stand under `pages`. An object with neither form
  // counts as no pages: the refresh still succeeds and replaces the two stored entries with none.
  const std::vector<Case> cases = {
      {pages().dump(), 2},
      {Json{{"pages", pages()}, {"total", 2}}.dump(), 2},
      {R"({"results":[{"slug":"x"}]})", 0},
  };
  for (const Case& c : cases) {
    wiki.route("GET", "/api/discover", Reply::json(200, c.reply));
    // With a token set, the output names where the token came from, and the index gets an identity
    // of its own instead of `anonymous`.
    CliResult r = runner().env("ZORV_WIKI_TOKEN", "tok-1").run({"discover", "index", "refresh"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "discovery index: " + std::to_string(c.entries) + " pages, fetched as env:ZORV_WIKI_TOKEN, saved to " +
                         index_file().string() + "\n");
    const std::string bytes = read_or_missing(index_file());
    const Json stored = parse_json(bytes);
    // Parsing and writing again in compact form must give the same bytes, so a single space or a
    // closing line feed in the file would fail here.
    EXPECT_EQ(bytes, json::compact(stored)) << "compact, no line feed";
    std::vector<std::string> keys;
    for (const auto& [k, v] : stored.items()) keys.push_back(k);
    // Compared as a list, so the order of the keys counts as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "fetched_at", "identity", "registry", "entries"}));
    EXPECT_EQ(stored["format"], 2);
    EXPECT_EQ(stored["registry"], wiki.base_url());
    // The token `tok-1` has five characters, so a length of 16 also shows that the token itself is
    // not what is stored.
    EXPECT_EQ(stored["identity"].get<std::string>().size(), 16u);
    EXPECT_NE(stored["identity"], "anonymous");
    EXPECT_EQ(stored["entries"].size(), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(stored["entries"][0]["extra"]["kept"], true) << "stored as replied";
    }
    EXPECT_EQ(mode_of(index_file()), 0600u);
    EXPECT_EQ(mode_of(state()), 0700u);
    EXPECT_FALSE(fs::exists(marker()));
  }
  // No token this time. The wiki still gives the last case's reply, the one without usable pages,
  // which is why `entries` is 0 below.
  CliResult json_mode = runner().run({"discover", "index", "refresh", "--json"});
  ASSERT_EQ(json_mode.status, 0) << json_mode;
  const Json data = parse_json(json_mode.out)["data"];
  EXPECT_EQ(data["identity"], "anonymous") << json_mode;
  EXPECT_EQ(data["token_source"], "none") << json_mode;
  EXPECT_EQ(data["entries"], 0);

  // `--quiet` wins over `--json`: not even the envelope is printed.
  CliResult quiet = runner().run({"discover", "index", "refresh", "--quiet", "--json"});
  EXPECT_EQ(quiet.status, 0) << quiet;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST_F(SuggestE2E, AFailedRefreshKeepsTheOldIndexAndTheMarker) {
  // 90000 seconds is 25 hours, past the limit of 86400, so the `suggest` run further down has to
  // try a refresh and cannot answer from this index.
  write_index(now() - 90000);
  const std::string before = read_or_missing(index_file());
  wiki.route("GET", "/api/discover", Reply::json(500, R"({"error":"down"})"));
  CliResult r = run({"discover", "index", "refresh"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("GET /api/discover returned HTTP 500"), std::string::npos) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_or_missing(index_file()), before);
  // The marker stays after a failure, so hooks do not start one refresh after another while the
  // server is down. It does not hold back the `suggest` command below, which asks the wiki again
  // moments later.
  EXPECT_TRUE(fs::exists(marker()));

  // Suggest refreshes a stale index first and fails the same way.
  CliResult s = run({"discover", "suggest", "I need a motor driver"});
  EXPECT_EQ(s.status, 1) << s;
  EXPECT_NE(s.err.find("GET /api/discover returned HTTP 500"), std::string::npos) << s;
  EXPECT_EQ(read_or_missing(index_file()), before);
}

TEST_F(SuggestE2E, SuggestShowsTheConfidentPage) {
  // No route is set in this test, so the answer has to come from this index alone.
  write_index(now());
  CliResult text = run({"discover", "suggest", "I need a motor driver"});
  ASSERT_EQ(text.status, 0) << text;
  EXPECT_EQ(text.out, kLine);
  EXPECT_EQ(text.err, "");

  CliResult r = run({"discover", "suggest", "I need a motor driver", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json data = parse_json(r.out)["data"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"suggestion", "type", "title", "line", "installed", "top"})) << r;
  EXPECT_EQ(data["suggestion"], "acme/drv8833");
  EXPECT_EQ(data["line"], std::string(kLine.substr(0, kLine.size() - 1)));
  EXPECT_EQ(data["installed"], false);
  // Stops the test here if the list is empty, since the lines below read its first element.
  ASSERT_GE(data["top"].size(), 1u);
  EXPECT_EQ(data["top"][0]["ref"], "acme/drv8833");
  EXPECT_EQ(data["top"][0]["matched_triggers"], Json::array({"motor driver"}));
  EXPECT_TRUE(data["top"][0]["score"].is_number());
  EXPECT_TRUE(wiki.requests().empty()) << "a fresh index is used as it is";

  // Installed pages are still shown, marked.
  home.write(".claude/skills/drv8833/SKILL.md", "x");
  CliResult installed = run({"discover", "suggest", "I need a motor driver", "--json"});
  ASSERT_EQ(installed.status, 0) << installed;
  EXPECT_EQ(parse_json(installed.out)["data"]["installed"], true);
}

TEST_F(SuggestE2E, ANonConfidentPromptShowsCandidatesAndTheServerCommand) {
  write_index(now());
  // Has the single words `motor` and `servo`, but neither `motor driver` nor `servo controller` as
  // a phrase, so both pages are near and none is certain. The double spaces, the address and the
  // dollar sign are there for the quoting of the command in the hint.
  const std::string prompt = "a  motor for my servo  https://x.example/p $HOME";
  CliResult text = run({"discover", "suggest", prompt});
  ASSERT_EQ(text.status, 0) << text;
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "no confident suggestion for this prompt") << text;
  EXPECT_NE(text.out.find("\n  acme/"), std::string::npos) << text;
  EXPECT_NE(text.out.find("  score "), std::string::npos) << text;

  CliResult r = run({"discover", "suggest", prompt, "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json envelope = parse_json(r.out);
  EXPECT_TRUE(envelope["data"]["suggestion"].is_null()) << r;
  EXPECT_GE(envelope["data"]["top"].size(), 1u) << r;
  ASSERT_EQ(envelope["hints"].size(), 1u) << r;
  EXPECT_EQ(envelope["hints"][0]["code"], "SUGGEST_NOT_CONFIDENT");
  // The prompt comes back unchanged inside double quotes, except that the dollar sign gets a
  // backslash, so a shell that runs the command passes on `$HOME` as text and does not expand it.
  EXPECT_EQ(envelope["hints"][0]["cmd"], "zorv-wiki discover find \"a  motor for my servo  https://x.example/p \\$HOME\"");

  // An empty prompt has no candidates at all.
  CliResult empty = run({"discover", "suggest", ""});
  ASSERT_EQ(empty.status, 0) << empty;
  // Equality with the whole output, not a search in it, shows that no candidate lines follow.
  EXPECT_EQ(empty.out, "no confident suggestion for this prompt\n") << empty;
}

TEST_F(SuggestE2E, SuggestRefreshesAStaleOrForeignIndexFirst) {
  wiki.route("GET", "/api/discover", Reply::json(200, pages().dump()));
  struct Case {
    std::uint64_t age;
    std::string identity;
    bool refreshed;
  };
  // The exact second of the day's limit is a unit test's (a fixed clock); here the program reads
  // the real clock a moment after the test, so each side keeps a margin.
  for (const Case& c : std::vector<Case>{{86400 - 60, "anonymous", false}, {86401, "anonymous", true},
                                         {0, "0123456789abcdef", true}}) {
    // Each case counts its own requests, so those of the case before must go.
    wiki.clear_requests();
    write_index(now() - c.age, c.identity);
    CliResult r = run({"discover", "suggest", "I need a motor driver"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, kLine);
    EXPECT_EQ(wiki.requests_to("GET", "/api/discover").size(), c.refreshed ? 1u : 0u) << c.age << " " << c.identity;
    // Matters most for the foreign case: the refresh has replaced the other identity's index with
    // one for this run.
    EXPECT_EQ(parse_json(read_or_missing(index_file()))["identity"], "anonymous");
  }
}

TEST_F(SuggestE2E, HookPrintsOneLineOncePerSession) {
  write_index(now());
  CliResult first = hook();
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_EQ(first.out, kLine);
  EXPECT_EQ(first.err, "");
  // Same session and same page as before, so the hook ends well but prints nothing.
  CliResult again = hook();
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
  const Json sessions = parse_json(read_or_missing(state() / "discover-hook-sessions.json"));
  EXPECT_EQ(sessions["s1"]["refs"], Json::array({"acme/drv8833"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : sessions["s1"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "refs"}));

  // An empty session id has no memory: the second run prints the line just like the first.
  for (int i = 0; i < 2; ++i) {
    CliResult anonymous = hook(R"({"prompt":"I need a motor driver","session_id":""})");
    EXPECT_EQ(anonymous.out, kLine) << anonymous;
  }
  EXPECT_TRUE(wiki.requests().empty());
}

// The refresh writes the ranking file beside the index; the hook answers from it while it names
// the index as it stands, and from the index itself when it is missing, cut or made from another.
TEST_F(SuggestE2E, HookRanksFromTheFileBesideTheIndexWhileItNamesTheIndex) {
  wiki.route("GET", "/api/discover", Reply::json(200, pages().dump()));
  CliResult refreshed = run({"discover", "index", "refresh"});
  ASSERT_EQ(refreshed.status, 0) << refreshed;
  const fs::path rank = state() / "discover-rank.bin";
  ASSERT_TRUE(fs::exists(rank));
  EXPECT_EQ(mode_of(rank), 0600u);
  int session = 0;
  // Each call uses a new session id, `r1`, `r2` and so on. With one id the second call would be
  // silent because the page had been shown, and that could not be told from a failed lookup.
  auto hook_line = [&] {
    return hook(R"({"prompt":"I need a motor driver","session_id":"r)" + std::to_string(++session) + R"("})").out;
  };
  EXPECT_EQ(hook_line(), kLine);

  // The index spoiled in place with its size and time kept: only the ranking file can answer.
  struct stat st {};
  // Taken before the write below, which changes the times that are to be put back.
  ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
  const std::string bytes = read_or_missing(index_file());
  // As many spaces as the index had bytes: the size is the same, but there is no JSON left to
  // read.
  home.write(index_file(), std::string(bytes.size(), ' '));
  // Access time first, then modification time, the order `utimensat` expects. Both keep their
  // nanoseconds, so the file looks untouched.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, index_file().c_str(), times, 0), 0);
  EXPECT_EQ(hook_line(), kLine);

  // A ranking file that does not name the index as it is, or is cut, is passed over silently.
  write_index(now(), "anonymous", Json::array({pages()[1]}));
  EXPECT_EQ(hook_line(), "") << "the new index has no motor driver";
  home.write(index_file(), bytes);
  EXPECT_EQ(hook_line(), kLine) << "the index read itself";
  const std::string whole = read_or_missing(rank);
  home.write(rank, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(hook_line(), kLine);
  fs::remove(rank);
  EXPECT_EQ(hook_line(), kLine);
  // The one request is the refresh at the top. None of the hooks started another, since a damaged
  // or missing ranking file does not make the index stale.
  EXPECT_EQ(wiki.requests_to("GET", "/api/discover").size(), 1u);
}

TEST_F(SuggestE2E, HookStaysSilent) {
  write_index(now());
  struct Case {
    std::string name;
    std::string input;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
  };
  const std::string good(kHookInput);
  // Each case has one reason for silence; otherwise the index and the prompt would give the line.
  // Either switch alone turns the hook off: `off` in the environment beats a file that says
  // enabled, and `on` does not beat a file that says disabled. The last three cases each record
  // the page as installed in a different place.
  const std::vector<Case> cases = {
      {"switched off", good, {{"ZORV_WIKI_DISCOVER_HOOK", "off"}}, {{".zorv/discover-hook.json", R"({"disabled":false})"}}},
      {"on does not override the file", good, {{"ZORV_WIKI_DISCOVER_HOOK", "on"}},
       {{".zorv/discover-hook.json", R"({"disabled":true,"changed_at":1})"}}},
      {"not JSON", "I need a motor driver", {}, {}},
      {"not an object", R"(["I need a motor driver"])", {}, {}},
      {"prompt not a string", R"({"prompt":7,"session_id":"x"})", {}, {}},
      {"too deep", std::string(300, '[') + std::string(300, ']'), {}, {}},
      {"slash command", R"({"prompt":"   /motor driver","session_id":"x"})", {}, {}},
      {"address only", R"({"prompt":"https://example.com/motor-driver","session_id":"x"})", {}, {}},
      {"claude skill", good, {}, {{".claude/skills/drv8833/SKILL.md", "x"}}},
      {"codex skill", good, {{"CODEX_HOME", "codexhome"}}, {{"codexhome/skills/drv8833/SKILL.md", "x"}}},
      {"installed index", good, {}, {{"store/.installed.json", R"({"acme/drv8833":{"version":"1.0.0"}})"}}},
  };
  for (const Case& c : cases) {
    // A home for each case, so that no session or skill file from one case can silence the next.
    TempHome fresh;
    Json index = {{"format", 2}, {"fetched_at", now()}, {"identity", "anonymous"}, {"registry", "x"}, {"entries", pages()}};
    fresh.write(".zorv/discover-index.json", index.dump());
    for (const auto& [f, content] : c.files) fresh.write(f, content);
    CliRun r(fresh);
    r.wiki(wiki).env("ZORVPKG_PREFIX", (fresh.path() / "store").string()).stdin_bytes(c.input);
    // Copies the pair, because the value may be rewritten before it is passed on.
    for (auto [k, v] : c.env) {
      // The table is written before the case's home exists, so it holds a relative folder, made
      // absolute here.
      if (k == "CODEX_HOME") v = (fresh.path() / v).string();
      r.env(k, v);
    }
    CliResult out = r.run({"discover", "suggest", "--hook"});
    EXPECT_EQ(out.status, 0) << c.name << out;
    EXPECT_EQ(out.out, "") << c.name << out;
    EXPECT_EQ(out.err, "") << c.name << out;
  }
  EXPECT_TRUE(wiki.requests().empty());
}

TEST_F(SuggestE2E, HookIgnoresTheRestOfStartUp) {
  write_index(now());
  // A settings file that does not parse must neither stop the hook nor put a message on standard
  // error.
  home.write(".config/zorv-wiki/config.json", "{ not json");
  std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"json", {"--json"}}, {"admin override", {"--admin-override", "x"}}};
  int session = 0;
  for (const auto& [name, extra] : runs) {
    // A session id for each run, or the second would be silent for having shown the page already.
    const std::string input = R"({"prompt":"I need a motor driver","session_id":"r)" + std::to_string(session++) + "\"}";
    CliResult r = hook(input, extra);
    EXPECT_EQ(r.status, 0) << name << r;
    EXPECT_EQ(r.out, kLine) << name << r;
    EXPECT_EQ(r.err, "") << name << r;
  }
  // These stay in the environment for the run below. The index names the fake wiki as its
  // registry, and the hook still answers from it though the variable gives another address.
  extra_env["ZORV_WIKI_BUILD_PRIORITY"] = "bogus";
  extra_env["ZORV_WIKI_JSON"] = "1";
  extra_env["ZORV_WIKI_REGISTRY"] = "http://127.0.0.1:9";
  CliResult r = hook(R"({"prompt":"I need a motor driver","session_id":"last"})");
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, kLine) << r;
  EXPECT_EQ(r.err, "") << r;
}

TEST_F(SuggestE2E, HookDropsSessionsAWeekOld) {
  write_index(now());
  // `old` is exactly 604800 seconds, seven days, old when written, and the program's clock can
  // only be at that second or later, so the limit itself counts as too old. `recent` has its keys
  // in the other order, to show below that a kept session is written back as it was found.
  home.write(".zorv/discover-hook-sessions.json",
             Json{{"old", {{"at", now() - 604800}, {"refs", {"acme/drv8833"}}}},
                  {"recent", {{"refs", {"x"}}, {"at", now() - 600}}}}
                 .dump());
  CliResult r = hook();
  ASSERT_EQ(r.out, kLine) << r;
  const Json sessions = parse_json(read_or_missing(state() / "discover-hook-sessions.json"));
  std::vector<std::string> names;
  for (const auto& [k, v] : sessions.items()) names.push_back(k);
  // The old session is gone and the new one comes after those that were kept.
  EXPECT_EQ(names, (std::vector<std::string>{"recent", "s1"}));
  std::vector<std::string> kept_keys;
  for (const auto& [k, v] : sessions["recent"].items()) kept_keys.push_back(k);
  EXPECT_EQ(kept_keys, (std::vector<std::string>{"refs", "at"}));
}

TEST_F(SuggestE2E, HookWithoutAnIndexStartsARefreshAndDoesNotWaitForIt) {
  auto gate = std::make_shared<Gate>();
  // The reply is held until the gate opens, so a hook that waited for the refresh could not return
  // before `release` below.
  wiki.route("GET", "/api/discover", Reply::json(200, pages().dump()).held(gate));
  CliResult r = hook();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(gate->wait_holding(1, std::chrono::seconds(10))) << "the refresh runs on after the hook";
  // The wiki has the request but has not answered, so there can be nothing to store yet.
  EXPECT_FALSE(fs::exists(index_file()));
  gate->release();
  wait_for_background_refresh();
  EXPECT_EQ(parse_json(read_or_missing(index_file()))["entries"].size(), 2u);
  // Session `s1` again, and it still gets the line: the first hook showed nothing, so no page was
  // recorded as shown.
  CliResult next = hook();
  EXPECT_EQ(next.out, kLine) << next;
}

TEST_F(SuggestE2E, TheMarkerHoldsBackARefreshForTenMinutes) {
  wiki.route("GET", "/api/discover", Reply::json(200, pages().dump()));
  // Under ten minutes, with a margin for the moment between the test's clock and the program's.
  const std::string recent = std::to_string(now() - 590);
  home.write(marker(), recent);
  CliResult held = hook();
  EXPECT_EQ(held.out, "") << held;
  // A refresh would have put its own start time here, so the unchanged text shows that none began.
  EXPECT_EQ(read_or_missing(marker()), recent) << "no refresh started";

  // At 600 seconds the marker no longer holds. The program's clock can only be later, so no margin
  // is needed on this side.
  home.write(marker(), std::to_string(now() - 600));
  CliResult started = hook();
  // Silent because there is still no index to answer from; the refresh it started helps only later
  // prompts.
  EXPECT_EQ(started.out, "") << started;
  wait_for_background_refresh();
  EXPECT_TRUE(fs::exists(index_file()));
}

TEST_F(SuggestE2E, AnOldIndexIsUsedWhileItIsRefreshed) {
  wiki.route("GET", "/api/discover", Reply::json(200, pages().dump()));
  // Two days old, twice the limit at which `suggest` would refresh before answering. The hook
  // answers from it at once.
  write_index(now() - 2 * 86400);
  CliResult r = hook();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, kLine);
  wait_for_background_refresh();
  EXPECT_GE(parse_json(read_or_missing(index_file()))["fetched_at"].get<std::uint64_t>(), now() - 60);

  // Another identity's index is never used; it is refreshed in the background.
  wiki.clear_requests();
  write_index(now(), "0123456789abcdef");
  // A new session, because `s1` has had its line, and its silence would not show that the foreign
  // index was passed over.
  CliResult foreign = hook(R"({"prompt":"I need a motor driver","session_id":"s2"})");
  EXPECT_EQ(foreign.out, "") << foreign;
  wait_for_background_refresh();
  EXPECT_EQ(parse_json(read_or_missing(index_file()))["identity"], "anonymous");
}

}  // namespace
}  // namespace zw
