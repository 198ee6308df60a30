// Start-up as a user sees it: the output mode, the build-priority and admin-override checks, the
// wait for the usage report, and the stale copy an update leaves beside the executable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool is_json_envelope(const std::string& text) { return text.find("\"status\": \"error\"") != std::string::npos; }

class Startup : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  CliRun cli() const { return std::move(CliRun(home).wiki(wiki)); }
};

TEST_F(Startup, JsonModeFollowsTheExactArgumentOrTheEnvironment) {
  // An unknown `pkg` verb keeps every later word and fails as the command runs, so the error shows
  // the chosen mode.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env_json;
    bool json;
  };
  const Case cases[] = {
      {{"pkg", "clone", "--json"}, {}, true},  // after the command
      {{"--json", "pkg", "clone"}, {}, true},
      {{"pkg", "clone", "--json=1"}, {}, false},  // only begins with it
      {{"pkg", "clone", "--JSON"}, {}, false},    // other letter case
      {{"pkg", "clone"}, "true", true},
      {{"pkg", "clone"}, "1", true},
      {{"pkg", "clone"}, "TRUE", false},
      {{"pkg", "clone"}, "yes", false},
      {{"pkg", "clone"}, "0", false},
      {{"pkg", "clone"}, "", false},
  };
  for (const Case& c : cases) {
    CliRun run = cli();
    if (c.env_json) run.env("ZORV_WIKI_JSON", *c.env_json);
    CliResult r = run.run(c.args);
    SCOPED_TRACE(c.args.back() + " ZORV_WIKI_JSON=" + c.env_json.value_or("(unset)"));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find("`pkg clone` is not a pkg verb"), std::string::npos) << r;
    EXPECT_EQ(is_json_envelope(r.err), c.json) << r;
  }
}

TEST_F(Startup, JsonAsTheValueOfAnArgumentTurnsJsonModeOn) {
  // "--json" is one of the words of the expansion here, and the result still comes as an envelope.
  CliResult r = cli().run({"alias", "set", "j", "whoami", "--json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("{\n  \"status\": \"ok\"")) << r;
  EXPECT_NE(r.out.find("\"expands_to\": \"whoami --json\""), std::string::npos) << r;
}

TEST_F(Startup, AnAliasThatHoldsJsonTurnsJsonModeOn) {
  home.write(".config/zorv-wiki/config.json", R"({"aliases": {"rj": "pkg --json"}})");
  CliResult r = cli().run({"rj", "clone"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(is_json_envelope(r.err)) << r;
  EXPECT_NE(r.err.find("`pkg clone` is not a pkg verb"), std::string::npos) << r;
}

TEST_F(Startup, ABadBuildPriorityVariableStopsTheRunBeforeAnyRequest) {
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user": {"username": "ada"}})"));
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"whoami"};
    if (json) args.push_back("--json");
    CliResult r = cli().env("ZORV_WIKI_BUILD_PRIORITY", " fast ").run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find("ZORV_WIKI_BUILD_PRIORITY must be \\\"background\\\" or unset, not \\\"fast\\\". "
                         "Nothing was sent."),
              std::string::npos)
        << r;
    EXPECT_EQ(is_json_envelope(r.err), json) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Startup, BuildPriorityFromTheOptionOrTheVariable) {
  wiki.route("GET", "/ping", Reply::json(200, R"({"ok": true})"));
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env_value;
    bool background;
  };
  const Case cases[] = {
      {{"api", "/ping"}, {}, false},
      {{"api", "/ping"}, "", false},          // empty counts as unset
      {{"api", "/ping"}, "  \t", false},      // so does blank
      {{"api", "/ping"}, " BackGround\n", true},
      {{"api", "/ping", "--build-priority", "background"}, "fast", true},  // the option wins; the variable is not read
  };
  for (const Case& c : cases) {
    wiki.clear_requests();
    CliRun run = cli();
    if (c.env_value) run.env("ZORV_WIKI_BUILD_PRIORITY", *c.env_value);
    CliResult r = run.run(c.args);
    SCOPED_TRACE("ZORV_WIKI_BUILD_PRIORITY=" + c.env_value.value_or("(unset)"));
    ASSERT_EQ(r.status, 0) << r;
    auto seen = wiki.requests_to("GET", "/ping");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("X-Zorv-Build-Priority"), c.background ? "background" : "");
  }
}

TEST_F(Startup, AnAcceptedAdminOverrideIsAnnouncedInBothModes) {
  wiki.route("GET", "/ping", Reply::json(200, R"({"ok": true})"));
  const std::string note =
      "note: --admin-override: this run's writes to pages that are not yours go through as an admin change, "
      "recorded with the reason \"fixing a broken link for the owner\"\n";
  for (bool json : {false, true}) {
    wiki.clear_requests();
    std::vector<std::string> args = {"api", "/ping", "--admin-override", "  fixing a broken link for the owner  "};
    if (json) args.insert(args.begin(), "--json");
    CliResult r = cli().run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.err.starts_with(note)) << r;
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos) << r;
    EXPECT_EQ(r.out.starts_with("{\n  \"status\": \"ok\""), json) << r;
    auto seen = wiki.requests_to("GET", "/ping");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("X-Wiki-Admin-Override"), "fixing a broken link for the owner");
  }
}

TEST_F(Startup, AnAdminOverrideOutsidePlainAsciiIsRefusedBeforeAnyRequest) {
  CliResult r = cli().run({"api", "/ping", "--admin-override", "r\xC3\xA9" "diger fixed a typo"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("--admin-override: the reason travels as an HTTP header, so use plain ASCII letters, "
                       "digits and punctuation. Nothing was sent."),
            std::string::npos)
      << r;
  EXPECT_EQ(r.err.find("note:"), std::string::npos) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The usage report needs a token and no opt-out.
CliRun reporting(CliRun run) {
  run.unset_env("ZORV_WIKI_NO_TELEMETRY").env("ZORV_WIKI_TOKEN", "tok-123456789012345678901234");
  return run;
}

TEST_F(Startup, AFailingCommandWaitsForAStalledReportAtMostAboutOneAndAHalfSeconds) {
  auto gate = std::make_shared<Gate>();
  // Held past the run's own deadline: a program that waited for it would be killed and fail.
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}").held(gate, std::chrono::seconds(30)));
  const auto start = Clock::now();
  CliResult r = reporting(cli()).run({"admin", "hard-delete", "acme/x"});
  const auto elapsed = Clock::now() - start;
  gate->release();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("refusing to hard-delete without --confirm"), std::string::npos) << r;
  EXPECT_EQ(wiki.requests_to("POST", "/api/telemetry").size(), 1u);
  // Not before the wait is over; the upper bound only catches a wait without end (a loaded
  // machine under sanitizers is slow).
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// The usage report answers first and without the priority echo; the one missing-echo warning
// still belongs to the command's own requests.
TEST_F(Startup, TheReportLeavesTheMissingEchoWarningToTheCommand) {
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}"));
  auto gate = std::make_shared<Gate>();
  wiki.fallback(Reply::json(200, R"({"user":{"username":"ada"}})").held(gate, std::chrono::milliseconds(400)));
  CliResult r = reporting(cli()).env("ZORV_WIKI_BUILD_PRIORITY", "background").run({"whoami"});
  gate->release();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests_to("POST", "/api/telemetry").size(), 1u);
  const std::string warning = "did not confirm X-Zorv-Build-Priority: background";
  const auto first = r.err.find(warning);
  ASSERT_NE(first, std::string::npos) << r;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r;
}

TEST_F(Startup, AFailingCommandDoesNotWaitLongerThanAFinishedReport) {
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}"));
  const auto start = Clock::now();
  CliResult r = reporting(cli()).run({"admin", "hard-delete", "acme/x"});
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(wiki.requests_to("POST", "/api/telemetry").size(), 1u);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(Startup, NoArgumentsPrintsTheOverviewAndStartsNoReport) {
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}"));
  CliResult r = reporting(cli()).run({});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("zorv-wiki")) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_FALSE(fs::exists(home.app_config_dir() / "telemetry-stamp.json"));
}

TEST_F(Startup, ACommandLineErrorStartsNoReport) {
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}"));
  CliResult r = reporting(cli()).run({"--json", "whoami", "--bogus"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(r.err.starts_with("error: ")) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

class StaleCopy : public Startup {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "bin");
    exe = home.path() / "bin" / "zorv-wiki";
    fs::copy_file(test::kZorvWikiBin, exe);
    fs::permissions(exe, fs::perms::owner_all);
  }
  fs::path exe;
};

TEST_F(StaleCopy, TheCopyAnUpdateSetAsideIsDeletedAtStart) {
  const fs::path old = home.write("bin/zorv-wiki.old.exe", "previous build");
  CliResult r = CliRun(home).program(exe).run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "zorv-wiki 1.8.52\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(exe));
}

TEST_F(StaleCopy, ACopyThatCannotBeDeletedIsIgnoredSilently) {
  // A non-empty folder in its place cannot be unlinked.
  home.write("bin/zorv-wiki.old.exe/keep", "x");
  CliResult r = CliRun(home).program(exe).run({"--version"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "zorv-wiki 1.8.52\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(home.path() / "bin" / "zorv-wiki.old.exe" / "keep"));
}

}  // namespace
}  // namespace zw::test
