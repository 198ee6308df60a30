// The dispatcher as a user sees it: every command reaches its arm, the client is built first
// for all but config, doctor, skills and alias, and a configuration that cannot make a client
// stops those commands before anything is sent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// A command line that parses for each of the 37 commands.
const std::map<std::string, std::vector<std::string>> kLines = {
    {"whoami", {"whoami"}},
    {"auth", {"auth", "token"}},
    {"config", {"config", "path"}},
    {"api", {"api", "/ping"}},
    {"doctor", {"doctor"}},
    {"status", {"status"}},
    {"health", {"health"}},
    {"skills", {"skills", "list"}},
    {"brand", {"brand", "show", "acme"}},
    {"settings", {"settings", "show", "acme"}},
    {"search", {"search", "relay"}},
    {"activity", {"activity"}},
    {"inbox", {"inbox"}},
    {"widgets", {"widgets"}},
    {"self-update", {"self-update"}},
    {"watch", {"watch", "acme/board"}},
    {"notifications", {"notifications"}},
    {"alias", {"alias", "list"}},
    {"secret", {"secret", "list", "acme/board"}},
    {"part", {"part", "status"}},
    {"share", {"share", "list", "acme/board"}},
    {"repo", {"repo", "clone", "acme/board"}},
    {"pkg", {"pkg", "outdated"}},
    {"release", {"release", "list", "acme/tool"}},
    {"issue", {"issue", "list", "acme/board"}},
    {"pr", {"pr", "list", "acme/board"}},
    {"branch", {"branch", "list", "acme/board"}},
    {"page", {"page", "stats", "acme/board"}},
    {"body", {"body", "abc"}},
    {"model", {"model", "status", "acme/board"}},
    {"scaffolds", {"scaffolds", "list"}},
    {"discover", {"discover", "list"}},
    {"admin", {"admin", "page-stats"}},
    {"shortcut", {"shortcut", "list"}},
    {"breadcrumb", {"breadcrumb", "list", "acme/board"}},
    {"family", {"family", "show", "acme/board"}},
    {"library", {"library", "list"}},
};

// These four commands have to work without a usable configuration. A change to this list also
// changes the count of 33 expected below.
bool runs_without_client(const std::string& name) {
  return name == "config" || name == "doctor" || name == "skills" || name == "alias";
}

// Starts as a proper object but ends after the comma, so the reader runs out of text inside the
// object.
constexpr const char* kDamaged = "{\"registry_url\": \"http://127.0.0.1:1\",";
// Stops before the column number, so the check does not depend on the length of the damaged text.
constexpr const char* kReaderError = "EOF while parsing an object at line 1 column";

struct Dispatch : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
};

TEST_F(Dispatch, ADamagedConfigStopsEveryClientCommandBeforeAnyRequest) {
  const auto config = home.write(".config/zorv-wiki/config.json", kDamaged);
  wiki.fallback(Reply::json(200, "{}"));
  std::size_t checked = 0;
  // Walks the program's own command table, so a command added there without an entry in `kLines`
  // fails the test instead of going unchecked. The lookup comes before the skip, so this holds for
  // the four local commands as well.
  for (const auto& entry : cli::kCommands) {
    const std::string name(entry.name);
    auto line = kLines.find(name);
    ASSERT_NE(line, kLines.end()) << "no command line for " << name;
    if (runs_without_client(name)) continue;
    SCOPED_TRACE(name);
    for (bool json : {false, true}) {
      CliRun run = CliRun(home).wiki(wiki);
      if (json) run.env("ZORV_WIKI_JSON", "1");
      CliResult r = run.run(line->second);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "") << r;
      EXPECT_NE(r.err.find(kReaderError), std::string::npos) << r;
      EXPECT_NE(r.err.find(config.string() + " is not valid JSON"), std::string::npos) << r;
      // Guards against a command failing for another reason, namely that it has no working arm.
      EXPECT_EQ(r.err.find("not available"), std::string::npos) << r;
      // Compares two booleans: the error envelope must be there in JSON mode and must be absent in
      // human mode.
      EXPECT_EQ(r.err.find("\"status\": \"error\"") != std::string::npos, json) << r;
    }
    ++checked;
  }
  // 37 commands less the four that need no client. Without this count, a loop that skipped too
  // much would still pass.
  EXPECT_EQ(checked, 33u);
  EXPECT_EQ(wiki.request_count(), 0u);
  // The damaged file must be left exactly as it was, so that the user can still repair it.
  EXPECT_EQ(read_file(config), kDamaged);
}

// The counterpart of the test above, with the same damaged file: these commands must finish, and
// the reader's error must not turn up in the output of `skills`.
TEST_F(Dispatch, ConfigAliasAndSkillsAreNotStoppedByADamagedConfig) {
  home.write(".config/zorv-wiki/config.json", kDamaged);
  CliResult path = CliRun(home).wiki(wiki).run({"config", "path"});
  EXPECT_EQ(path.status, 0) << path;
  EXPECT_NE(path.out.find("zorv-wiki/config.json"), std::string::npos) << path;
  // skills reaches its arm and runs without a client.
  CliResult skills = CliRun(home).wiki(wiki).run({"skills", "list"});
  EXPECT_EQ(skills.status, 0) << skills;
  EXPECT_NE(skills.out.find("\"dir\": \"~/.claude/skills\""), std::string::npos) << skills;
  EXPECT_EQ(skills.err.find(kReaderError), std::string::npos) << skills;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Dispatch, PkgVerbsThatSendNothingAreNotStoppedByADamagedConfig) {
  home.write(".config/zorv-wiki/config.json", kDamaged);
  // Gives `pkg version patch` something to raise: 1.0.0 becomes 1.0.1.
  home.write("work/package.json", R"({"slug":"tool","version":"1.0.0"})");
  // Keeps the package store inside the temporary home, so that linking does not touch the real one
  // of whoever runs the tests.
  const std::string store = (home.path() / "store").string();
  auto run = [&](const std::vector<std::string>& args) {
    return CliRun(home).wiki(wiki).cwd(home.path() / "work").env("ZORVPKG_PREFIX", store).run(args);
  };
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // The order counts: the cases share one work folder and one store, and `unlink` follows the
  // `link` it undoes.
  const Case cases[] = {
      {{"pkg", "list"}, R"("count": 0)"},
      {{"pkg", "version", "patch"}, R"("to": "1.0.1")"},
      {{"pkg", "init", "fresh"}, R"("slug": "fresh")"},
      {{"pkg", "link", "acme/tool"}, R"("linked": "acme/tool")"},
      {{"pkg", "unlink", "acme/tool"}, R"("unlinked": "acme/tool")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    CliResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r;
    EXPECT_EQ(r.err.find(kReaderError), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Dispatch, ARefusedBaseAddressStopsClientCommandsButNotDoctorOrAlias) {
  // No token and no reachable wiki: the four local commands still do their work.
  const std::string mirror = "https://mirror-retired-001.zorv-wiki.dev";
  // No `wiki(...)` here, unlike the other tests: the base address comes from the environment
  // variable alone.
  auto run = [&](const std::vector<std::string>& args) {
    return CliRun(home).env("ZORV_WIKI_REGISTRY", mirror).run(args);
  };
  CliResult whoami = run({"whoami"});
  EXPECT_EQ(whoami.status, 1) << whoami;
  EXPECT_NE(whoami.err.find("is a DEAD registry mirror"), std::string::npos) << whoami;

  CliResult doctor = run({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor;
  // The same finding that stops `whoami` is only reported by `doctor`, on stdout and with status
  // 0.
  EXPECT_NE(doctor.out.find("is a DEAD registry mirror"), std::string::npos) << doctor;

  CliResult set = run({"alias", "set", "me", "whoami"});
  EXPECT_EQ(set.status, 0) << set;
  // A separate process, so it can know the alias only if the run before saved it under `home`.
  CliResult list = run({"alias", "list"});
  EXPECT_EQ(list.status, 0) << list;
  EXPECT_NE(list.out.find("me"), std::string::npos) << list;

  CliResult show = run({"config", "show"});
  EXPECT_EQ(show.status, 0) << show;
  // `config show` prints the refused address as it was set, which lets the user see what to
  // change.
  EXPECT_NE(show.out.find(mirror), std::string::npos) << show;
}

TEST_F(Dispatch, WatchWithoutAFlagAsksForTheCurrentLevel) {
  // One path with two methods, so the method alone tells reading the level from setting it.
  wiki.route("GET", "/api/pages/acme/board/watch", Reply::json(200, R"({"state": "participating"})"));
  wiki.route("PUT", "/api/pages/acme/board/watch", Reply::json(200, R"({"state": "ignore"})"));
  CliResult shown = CliRun(home).wiki(wiki).run({"watch", "acme/board"});
  EXPECT_EQ(shown.status, 0) << shown;
  CliResult set = CliRun(home).wiki(wiki).run({"watch", "acme/board", "--ignore"});
  EXPECT_EQ(set.status, 0) << set;
  auto seen = wiki.requests();
  // An ASSERT, since the lines below index both requests. They are in the order of the runs,
  // because one program ends before the next starts.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  // Asking for the level sends no body. Only the flag adds one, with its own name as the state.
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].body, R"({"state":"ignore"})");
}

TEST_F(Dispatch, NotificationsChoosesItsRoadBySubcommandAlone) {
  // The same answer for any path, so only the recorded paths can tell the two roads apart.
  wiki.fallback(Reply::json(200, "{}"));
  CliResult bare = CliRun(home).wiki(wiki).run({"notifications"});
  EXPECT_EQ(bare.status, 0) << bare;
  CliResult list = CliRun(home).wiki(wiki).run({"notifications", "list"});
  EXPECT_EQ(list.status, 0) << list;
  auto seen = wiki.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Without a subcommand the preferences are read; `list` goes to the notifications themselves.
  EXPECT_EQ(seen[0].path, "/api/me/notify-prefs");
  EXPECT_EQ(seen[1].path, "/api/me/notifications");
}

}  // namespace
}  // namespace zw::test
