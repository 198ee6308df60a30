// The configuration file, aliases and telemetry as a user meets them: the real binary in a
// temporary home, against the fake wiki.
#include <sys/stat.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

using namespace std::chrono_literals;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::filesystem::path config_file(const TempHome& home) { return home.app_config_dir() / "config.json"; }

TEST(ConfigE2E, SetRegistryWritesTheFileAndShowReportsIt) {
  TempHome home;
  FakeWiki wiki;
  const std::string url = wiki.base_url() + "/";
  auto set = CliRun(home).run({"config", "set-registry", url});
  ASSERT_EQ(set.status, 0) << set;
  EXPECT_EQ(set.out, "{\n  \"registry\": \"" + wiki.base_url() + "\"\n}\n");
  EXPECT_EQ(set.err, "hint [CONFIG_SAVED]: registry set to " + url + "\n");
  EXPECT_EQ(read_file(config_file(home)),
            "{\n  \"registry_url\": \"" + url + "\",\n  \"api_token\": null,\n  \"insecure\": null\n}");
  EXPECT_EQ(mode_of(config_file(home)), 0600u);
  EXPECT_EQ(mode_of(home.app_config_dir()), 0700u);

  auto show = CliRun(home).run({"config", "show", "--json"});
  ASSERT_EQ(show.status, 0) << show;
  EXPECT_NE(show.out.find("\"registry\": \"" + wiki.base_url() + "\","), std::string::npos) << show.out;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// An address with a user name and password is never printed with them (nor with its query or
// fragment): not in a refusal, not by `config show` or the saved hint.
TEST(ConfigE2E, AddressesNeverPrintAPassword) {
  TempHome home;
  auto whoami = CliRun(home)
                    .env("ZORV_WIKI_REGISTRY", "http://user:s3cr3t1@example.invalid/x?q=1#fr4g")
                    .env("ZORV_WIKI_TOKEN", "t1")
                    .run({"whoami"});
  EXPECT_EQ(whoami.status, 1) << whoami;
  EXPECT_NE(whoami.err.find("refused: 'http://example.invalid/x' holds a user name in its host part"),
            std::string::npos)
      << whoami;
  for (const CliResult& r :
       {whoami, CliRun(home).env("ZORV_WIKI_REGISTRY", "https://user:s3cr3t2@wiki.example/?k=v").run({"config", "show"}),
        CliRun(home).run({"config", "set-registry", "https://user:s3cr3t3@wiki.example/a?token=v"})}) {
    for (const char* secret : {"s3cr3t", "token=", "k=v", "fr4g"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret << r;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << r;
    }
  }
  auto show = CliRun(home).env("ZORV_WIKI_REGISTRY", "https://user:sekret@wiki.example").run({"config", "show"});
  EXPECT_NE(show.out.find("\"registry\": \"https://wiki.example\""), std::string::npos) << show;
}

TEST(ConfigE2E, AliasesExpandAndCanTurnJsonModeOn) {
  TempHome home;
  auto set = CliRun(home).run({"alias", "set", "cs", "config", "show"});
  ASSERT_EQ(set.status, 0) << set;

  auto cs = CliRun(home).run({"cs", "--json"});
  ASSERT_EQ(cs.status, 0) << cs;
  EXPECT_EQ(cs.out.rfind("{\n  \"status\": \"ok\",\n  \"data\": {\n    \"registry\": ", 0), 0u) << cs.out;
  EXPECT_EQ(cs.err, "");

  ASSERT_EQ(CliRun(home).run({"alias", "set", "cpj", "config", "path", "--json"}).status, 0);
  auto cpj = CliRun(home).run({"cpj"});
  ASSERT_EQ(cpj.status, 0) << cpj;
  EXPECT_EQ(cpj.out, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"config_path\": \"" +
                         config_file(home).string() + "\"\n  }\n}\n");

  // A reserved name is refused with status 1 and nothing is stored.
  auto reserved = CliRun(home).run({"alias", "set", "discussion", "issue", "list"});
  EXPECT_EQ(reserved.status, 1) << reserved;
  EXPECT_NE(reserved.err.find("'discussion' is a built-in command; choose a different alias name"),
            std::string::npos);
  EXPECT_EQ(read_file(config_file(home))->find("discussion"), std::string::npos);
}

// A first word beginning with "-" is never looked up, even when config.json holds such an alias.
TEST(ConfigE2E, ADashWordIsNeverTakenForAnAlias) {
  TempHome home;
  home.write(config_file(home), R"({"aliases": {"-v": "config path", "--version": "config path"}})");
  for (const char* word : {"-v", "--version"}) {
    auto r = CliRun(home).run({word});
    EXPECT_EQ(r.out.find("config_path"), std::string::npos) << word << " " << r;
    EXPECT_EQ(r.out.find(config_file(home).string()), std::string::npos) << word << " " << r;
  }
  auto version = CliRun(home).run({"--version"});
  EXPECT_EQ(version.status, 0) << version;
  EXPECT_EQ(version.out.rfind("zorv-wiki ", 0), 0u) << version;
}

TEST(ConfigE2E, ConcurrentAliasSetsAllLand) {
  TempHome home;
  constexpr int kRuns = 6;
  std::vector<CliResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = CliRun(home).run({"alias", "set", "a" + std::to_string(i), "status"}); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r;
  auto list = CliRun(home).run({"alias", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list;
  for (int i = 0; i < kRuns; ++i)
    EXPECT_NE(list.out.find("\"a" + std::to_string(i) + "\": \"status\""), std::string::npos) << list.out;
}

// Files in the configuration folder whose bytes hold `secret`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    auto bytes = read_file(entry.path());
    if (bytes && bytes->find(secret) != std::string::npos) found.push_back(entry.path().filename().string());
  }
  return found;
}

TEST(ConfigE2E, WritersKilledMidWriteLeaveNoTokenBehind) {
  TempHome home;
  const std::string token = "tok_kept_out_of_stray_files_0123456789";
  auto set = CliRun(home).run({"config", "set-token", token});
  ASSERT_EQ(set.status, 0) << set;
  // Writers killed after 0 to 3 ms; whichever die inside the write leave their temporary file.
  for (int i = 0; i < 12; ++i) {
    const std::string delay = fmt::format("0.00{}", i % 4);
    (void)CliRun(home)
        .program("/usr/bin/timeout")
        .run({"-s", "TERM", delay, kZorvWikiBin, "config", "set-registry", "http://127.0.0.1:9/"});
  }
  // And one left for certain, as a writer killed between its write and its rename leaves it.
  const auto folder = home.app_config_dir();
  write_file(folder / "config.json.tmp-Ab12Cd", "{\"api_token\": \"" + token + "\"}");
  write_file(folder / "config.json.tmp-Zz99Yy", "{\"api_token\": \"" + token + "\"}");

  auto next = CliRun(home).run({"config", "set-registry", "http://127.0.0.1:9/"});
  ASSERT_EQ(next.status, 0) << next;
  EXPECT_EQ(files_holding(folder, token), std::vector<std::string>{"config.json"});
  // A file that only looks alike is not the writer's and stays.
  write_file(folder / "config.json.tmp-keep-me", "x");

  write_file(folder / "config.json.tmp-Qq77Rr", "{\"api_token\": \"" + token + "\"}");
  auto logout = CliRun(home).run({"auth", "logout"});
  ASSERT_EQ(logout.status, 0) << logout;
  EXPECT_EQ(files_holding(folder, token), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(folder / "config.json.tmp-keep-me"));
}

TEST(ConfigE2E, DamagedFileGivesTheReadersErrorAndStays) {
  TempHome home;
  FakeWiki wiki;
  const std::string damaged = "{\n  \"registry_url\": \"http://x\",\n  \"registry_url\": \"http://y\"\n}";
  home.write(config_file(home), damaged);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "show"}, {"config", "set-token", "t"}, {"alias", "set", "x", "status"},
        {"auth", "logout"}, {"whoami"}}) {
    auto r = CliRun(home).wiki(wiki).run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("duplicate field `registry_url` at line 3 column 3"), std::string::npos) << r;
    EXPECT_EQ(read_file(config_file(home)), damaged);
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  auto path = CliRun(home).run({"config", "path"});
  EXPECT_EQ(path.status, 0) << path;
}

// A token where the file's record or another value belongs is refused without being shown, in
// either mode, and the file is left as it was.
TEST(ConfigE2E, AWronglyTypedTokenIsNeverPrinted) {
  const std::string token = "ghp_" + std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"\"" + token + "\"", "invalid type: string, expected struct Config at line 1 column 1"},
      {"{\n  \"registry_url\": null,\n  \"insecure\": \"" + token + "\"\n}",
       "invalid type: string for `insecure`, expected a boolean at line 3 column 15"},
      {"{\"aliases\": \"" + token + "\"}", "invalid type: string for `aliases`, expected a map at line 1 column 13"},
  };
  FakeWiki wiki;
  for (const Case& c : cases) {
    TempHome home;
    home.write(config_file(home), c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "show"}, {"whoami", "--json"}, {"config", "set-registry", "http://x"}}) {
      auto r = CliRun(home).wiki(wiki).run(args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_NE((r.out + r.err).find(c.reason), std::string::npos) << r;  // the envelope or the human line
      EXPECT_EQ(r.out.find("ghp_"), std::string::npos) << r;
      EXPECT_EQ(r.err.find("ghp_"), std::string::npos) << r;
      EXPECT_EQ(read_file(config_file(home)), c.text);
    }
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// A FIFO where a configuration file belongs is not read: nothing waits for a writer that never comes.
TEST(ConfigE2E, AFifoAtAConfigurationFileHoldsNothingUp) {
  TempHome home;
  FakeWiki wiki;
  std::filesystem::create_directories(home.app_config_dir());
  ASSERT_EQ(::mkfifo(config_file(home).c_str(), 0600), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "show"}, {"whoami"}}) {
    auto r = CliRun(home).wiki(wiki).deadline(5s).run(args);
    EXPECT_FALSE(r.timed_out) << args[0];
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("Failed to read config at " + config_file(home).string()), std::string::npos) << r;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_fifo(config_file(home)));
  }
  EXPECT_EQ(wiki.request_count(), 0u);

  // The companion tool's file, where the token may also be found, is passed over the same way.
  std::filesystem::remove(config_file(home));
  const std::filesystem::path companion = home.config_dir() / "zorv-cli" / "config.json";
  std::filesystem::create_directories(companion.parent_path());
  ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);
  auto r = CliRun(home).wiki(wiki).unset_env("ZORV_WIKI_TOKEN").deadline(5s).run({"whoami"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(std::filesystem::is_fifo(companion));
}

// ---- Telemetry.

std::int64_t today() { return static_cast<std::int64_t>(std::time(nullptr)) / 86400; }

class TelemetryE2E : public ::testing::Test {
 protected:
  void SetUp() override { wiki.route("POST", "/api/telemetry", Reply::json(200, "{}")); }
  CliRun run_with_telemetry() const {
    CliRun r(home);
    r.wiki(wiki).env("ZORV_WIKI_TOKEN", "tele-e2e-token").unset_env("ZORV_WIKI_NO_TELEMETRY");
    return r;
  }
  TempHome home;
  FakeWiki wiki;
};

TEST_F(TelemetryE2E, OneReportADayWithTheStamp) {
  const std::int64_t day0 = today();
  auto first = run_with_telemetry().run({"config", "path"});
  ASSERT_EQ(first.status, 0) << first;
  auto second = run_with_telemetry().run({"alias", "list"});
  ASSERT_EQ(second.status, 0) << second;

  auto posts = wiki.requests_to("POST", "/api/telemetry");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(posts[0].body, R"({"owner":"zorv","page_slug":"zorv-wiki-cli","event_type":"invoke"})");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tele-e2e-token");
  EXPECT_EQ(posts[0].header("Content-Type").rfind("application/json", 0), 0u);
  auto stamp = read_file(home.app_config_dir() / "telemetry-stamp.json");
  ASSERT_TRUE(stamp);
  const std::int64_t day1 = today();
  EXPECT_TRUE(*stamp == "{\"" + wiki.base_url() + "\":" + std::to_string(day0) + "}" ||
              *stamp == "{\"" + wiki.base_url() + "\":" + std::to_string(day1) + "}")
      << *stamp;
  EXPECT_EQ(first.err + second.err, "") << "telemetry never prints";
}

TEST_F(TelemetryE2E, OptOutsSendNothing) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"ZORV_WIKI_NO_TELEMETRY", "1"}, {"DO_NOT_TRACK", "1"}, {"ZORV_WIKI_NO_TELEMETRY", "yes"}}) {
    auto r = run_with_telemetry().env(name, value).run({"config", "path"});
    EXPECT_EQ(r.status, 0) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.app_config_dir() / "telemetry-stamp.json"));
}

TEST_F(TelemetryE2E, AStalledReportDelaysAFailureByAboutTheWait) {
  auto gate = std::make_shared<Gate>();
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}").held(gate, 8s));
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_with_telemetry().run({"alias", "rm", "nope"});
  auto elapsed = std::chrono::steady_clock::now() - t0;
  gate->release();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.find("no alias named 'nope'") != std::string::npos, true) << r;
  EXPECT_EQ(wiki.requests_to("POST", "/api/telemetry").size(), 1u);
  EXPECT_GE(elapsed, 1400ms);
  EXPECT_LT(elapsed, 3500ms);
}

// The stamp is a cache: a FIFO at its place is not read and is replaced by the new stamp.
TEST_F(TelemetryE2E, AFifoAtTheStampIsReplacedWithoutWaiting) {
  const std::filesystem::path stamp = home.app_config_dir() / "telemetry-stamp.json";
  std::filesystem::create_directories(stamp.parent_path());
  ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);
  auto r = run_with_telemetry().deadline(5s).run({"config", "path"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(wiki.requests_to("POST", "/api/telemetry").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(stamp));
  const auto text = read_file(stamp);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\"" + wiki.base_url() + "\":", 0), 0u) << *text;
}

// ---- Start-up checks that come before any request.

TEST_F(TelemetryE2E, BadBuildPrioritySendsNothing) {
  auto r = run_with_telemetry().env("ZORV_WIKI_BUILD_PRIORITY", "fast").run({"whoami"});
  EXPECT_EQ(r.status, 1) << r;
  // Human mode prints the error record as JSON, so its quotes are escaped.
  EXPECT_NE(r.err.find(R"("error": "ZORV_WIKI_BUILD_PRIORITY must be \"background\" or unset, not \"fast\". )"
                       R"(Nothing was sent.")"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(StartupE2E, AdminOverrideNoteInBothModes) {
  TempHome home;
  const std::string reason = "fixing a broken link for the owner";
  const std::string note =
      "note: --admin-override: this run's writes to pages that are not yours go through as an admin change, "
      "recorded with the reason \"" + reason + "\"\n";
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"--admin-override", "  " + reason + " ", "config", "path"};
    if (json) args.push_back("--json");
    auto r = CliRun(home).run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err.rfind(note, 0), 0u) << r;
  }
}

}  // namespace
}  // namespace zw::test
