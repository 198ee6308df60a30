// The system commands end to end: the real binary against the fake wiki.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::TempHome;
using test::parse_json;
using test::hint_codes;

CliRun with_token(const TempHome& home, const FakeWiki& wiki) {
  CliRun run(home);
  run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e-0123456789abcdefgh");
  return run;
}

TEST(SystemE2E, WhoamiMergesTheAccountWithItsHints) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"ada","email":"ada@example.com"}})"));
  wiki.route("GET", "/api/me/orgs", Reply::json(200, R"({"orgs":["acme"]})"));
  wiki.route("GET", "/api/me/notify-prefs", Reply::json(200, R"({"prefs":{"default":"participating"}})"));
  CliResult r = with_token(home, wiki).run({"whoami"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out).dump(), R"({"user":{"username":"ada","email":"ada@example.com"},"orgs":["acme"],)"
                                 R"("notifications":{"default":"participating"}})");
  EXPECT_NE(r.err.find("hint [WHOAMI_CONTEXT]: authenticated as ada; member of 1 org(s): acme\n"), std::string::npos)
      << r;
  EXPECT_NE(r.err.find("hint [EMAIL_VISIBILITY]: "), std::string::npos) << r;
  EXPECT_EQ(wiki.request_count(), 3u);
}

TEST(SystemE2E, StatusAndHealth) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/status", Reply::json(404, R"({"error":"not found"})"));
  wiki.route("GET", "/health", {Reply::json(200, R"({"service":"wiki"})"), Reply::json(503, R"({"error":"down"})")});
  CliResult status = CliRun(home).wiki(wiki).run({"status", "--json"});
  ASSERT_EQ(status.status, 0) << status;
  const Json env = parse_json(status.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"].dump(), R"({"endpoint":"/api/status"})");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"ENDPOINT_NOT_YET_AVAILABLE"});

  CliResult healthy = CliRun(home).wiki(wiki).run({"health"});
  EXPECT_EQ(healthy.status, 0) << healthy;
  EXPECT_EQ(healthy.out, "{\n  \"service\": \"wiki\"\n}\n");
  CliResult down = CliRun(home).wiki(wiki).run({"--json", "health"});
  EXPECT_EQ(down.status, 1) << down;
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(parse_json(down.err)["data"]["http_status"], 503);
}

TEST(SystemE2E, ApiSendsTheMethodAndBody) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("PATCH", "/api/x", Reply::json(200, R"({"patched":true})"));
  CliResult r = with_token(home, wiki).run({"api", "-X", "patch", "/api/x", "--body", "[1,2]"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"patched\": true\n}\n");
  const auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].body, "[1,2]");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-e2e-0123456789abcdefgh");
}

TEST(SystemE2E, ApiRefusalsSendNothing) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, "{}"));
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{"api", "-X", "GE T", "/api/x"}, "invalid HTTP method"},
      {{"api", "-X", "POST", "/api/x", "--body", "{a:1}"}, "--body must be valid JSON"},
      {{"api", "C:/Program Files/Git/api/pages"}, "MSYS_PATH_MANGLED"},
  };
  for (const Case& k : cases) {
    CliResult r = with_token(home, wiki).run(k.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(k.text), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(SystemE2E, ApiPathsStayOnTheWikisHost) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, R"({"here":true})"));
  for (const char* path : {"//elsewhere.example/x", "/@elsewhere.example/x"}) {
    wiki.clear_requests();
    CliResult r = with_token(home, wiki).deadline(std::chrono::seconds(5)).run({"api", path});
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(wiki.request_count(), 1u) << r;
    EXPECT_EQ(wiki.requests()[0].target, path);
    EXPECT_EQ(wiki.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(wiki.port()));
  }
}

TEST(SystemE2E, DoctorHealthyAndRejected) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/health", Reply::json(200, R"({"service":"wiki","version":"9"})"));
  wiki.route("GET", "/auth/me", {Reply::json(200, R"({"user":{"username":"ada"}})"), Reply::json(401, R"({})")});
  const std::string token = "tok-doctor-0123456789abcdefgh";
  CliResult healthy = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", token).run({"doctor", "--json"});
  ASSERT_EQ(healthy.status, 0) << healthy;
  Json env = parse_json(healthy.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(env["data"]["token_present"], true);
  EXPECT_EQ(env["data"]["token_source"], "env:ZORV_WIKI_TOKEN");
  EXPECT_EQ(env["data"]["health"].dump(), R"({"ok":true,"service":"wiki","version":"9"})");
  EXPECT_EQ(env["data"]["auth"].dump(), R"({"ok":true,"user":{"username":"ada"}})");
  EXPECT_EQ(healthy.out.find(token), std::string::npos);

  CliResult rejected = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", token).run({"doctor", "--json"});
  ASSERT_EQ(rejected.status, 0) << rejected;
  env = parse_json(rejected.out);
  EXPECT_EQ(env["data"]["auth"].dump(), R"({"ok":false,"http_status":401})");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"TOKEN_REJECTED"});
  EXPECT_EQ(rejected.out.find(token), std::string::npos);
  EXPECT_EQ(rejected.err.find(token), std::string::npos);
}

// A copy of the program in a folder of its own, and a wiki that publishes `script` as 99.0.0 for this platform.
struct SelfUpdateE2E {
  TempHome home;
  FakeWiki wiki;
  fs::path exe;
  static constexpr const char* kScript = "#!/bin/sh\necho new program \"$@\"\n";

  explicit SelfUpdateE2E(const std::string& sha, std::string payload = kScript) {
    exe = home.path() / "bin" / "zorv-wiki";
    fs::create_directories(exe.parent_path());
    fs::copy_file(test::kZorvWikiBin, exe);
    wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases",
               Reply::json(200, R"({"releases":[{"version":"99.0.0"}]})"));
    wiki.route("GET", "/api/packages/zorv/zorv-wiki-cli/99.0.0/assets",
               Reply::json(200, R"({"assets":[{"platform":"linux","arch":"x64","download_url":"/dl/cli",)"
                                R"("sha256":")" +
                                    sha + R"("}]})"));
    wiki.route("GET", "/dl/cli", Reply::bytes(200, std::move(payload)));
  }
  CliResult run(const std::vector<std::string>& args) const { return CliRun(home).wiki(wiki).program(exe).run(args); }
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(SystemE2E, SelfUpdateReplacesTheCopy) {
  SelfUpdateE2E s(*sha256_hex(SelfUpdateE2E::kScript));
  CliResult r = s.run({"self-update", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["to"], "99.0.0");
  EXPECT_EQ(env["data"]["path"], s.exe.string());
  CliResult again = s.run({"--version"});
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_EQ(again.out, "new program --version\n");
  EXPECT_EQ(s.folder(), (std::vector<std::string>{"zorv-wiki", "zorv-wiki.old.exe"}));
}

TEST(SystemE2E, TheNextStartOfTheNewBuildRemovesTheOldCopy) {
#ifdef ZORV_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitized program is too large to serve as a quick download; the ordinary build runs this";
#endif
  const std::string build = *test::read_file(test::kZorvWikiBin);
  SelfUpdateE2E s(*sha256_hex(build), build);
  CliResult r = s.run({"self-update"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("hint [UPDATED]: updated 1.8.52 -> 99.0.0"), std::string::npos) << r;
  EXPECT_EQ(s.folder(), (std::vector<std::string>{"zorv-wiki", "zorv-wiki.old.exe"}));
  CliResult again = s.run({"--version"});
  EXPECT_EQ(again.out, "zorv-wiki 1.8.52\n");
  EXPECT_EQ(s.folder(), std::vector<std::string>{"zorv-wiki"});
}

TEST(SystemE2E, SelfUpdateWithAWrongDigestKeepsTheOldProgram) {
  SelfUpdateE2E s(*sha256_hex("a different build"));
  CliResult r = s.run({"self-update"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("integrity check failed for the downloaded binary"), std::string::npos) << r;
  EXPECT_EQ(s.folder(), std::vector<std::string>{"zorv-wiki"});
  CliResult again = s.run({"--version"});
  EXPECT_EQ(again.out, "zorv-wiki 1.8.52\n");
}

TEST(SystemE2E, SelfUpdateRefusesInsecureTls) {
  SelfUpdateE2E s(*sha256_hex(SelfUpdateE2E::kScript));
  CliResult r = CliRun(s.home).wiki(s.wiki).program(s.exe).env("ZORV_WIKI_INSECURE", "1").run({"self-update"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("self-update needs certificate checks"), std::string::npos) << r;
  EXPECT_EQ(s.wiki.request_count(), 0u);
}

TEST(SystemE2E, SelfUpdateRefusesInsecureTlsFromTheConfigFile) {
  SelfUpdateE2E s(*sha256_hex(SelfUpdateE2E::kScript));
  s.home.write(s.home.app_config_dir() / "config.json", R"({"insecure": true})");
  CliResult r = CliRun(s.home).wiki(s.wiki).program(s.exe).run({"self-update"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("self-update needs certificate checks"), std::string::npos) << r;
  EXPECT_EQ(s.wiki.request_count(), 0u);
  EXPECT_EQ(s.folder(), std::vector<std::string>{"zorv-wiki"});
}

TEST(SystemE2E, WidgetsKnownAndUnknown) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/widgets",
             Reply::json(200, R"({"data":{"widgets":[{"name":"chart","attrs":["src"],"tag":"::chart{src=x}"}]}})"));
  CliResult known = CliRun(home).wiki(wiki).run({"widgets", "chart"});
  ASSERT_EQ(known.status, 0) << known;
  EXPECT_EQ(known.out, "chart  (attrs: src)\n  ::chart{src=x}\n");
  EXPECT_EQ(known.err.rfind("hint [WIDGET_TAGS]: 1 registered widget(s).", 0), 0u) << known;

  CliResult unknown = CliRun(home).wiki(wiki).run({"widgets", "--json", "gauge"});
  ASSERT_EQ(unknown.status, 0) << unknown;
  const Json env = parse_json(unknown.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"].dump(), R"({"name":"gauge"})");
  EXPECT_EQ(env["hints"][0]["message"], "no registered widget named 'gauge'; registered: chart");
}

TEST(SystemE2E, WatchWithItsFlags) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback([](const test::Request& r) {
    return Reply::json(200, r.body.empty() ? R"({"state":"participating"})" : r.body);
  });
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* body;
  };
  const std::vector<Case> cases = {
      {{"watch", "ada/board"}, "GET", ""},
      {{"watch", "ada/board", "--all"}, "PUT", R"({"state":"all"})"},
      {{"watch", "ada/board", "--ignore"}, "PUT", R"({"state":"ignore"})"},
      {{"watch", "ada/board", "--default"}, "PUT", R"({"state":"participating"})"},
  };
  for (const Case& k : cases) {
    wiki.clear_requests();
    CliResult r = with_token(home, wiki).run(k.args);
    ASSERT_EQ(r.status, 0) << r;
    const auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, k.method);
    EXPECT_EQ(reqs[0].target, "/api/pages/ada/board/watch");
    EXPECT_EQ(reqs[0].body, k.body);
  }
  wiki.clear_requests();
  CliResult both = with_token(home, wiki).run({"watch", "ada/board", "--all", "--ignore"});
  EXPECT_EQ(both.status, 2) << both;
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw
