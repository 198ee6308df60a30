/*
 * Checks the diagnostic report: what it says of the registry, token, telemetry and PATH, and which
 * hints it adds when a part fails. A test fills in a DoctorSetup and then calls run(), which
 * builds a DoctorEnvironment from it, runs the command in JSON mode and returns the envelope. A
 * failed probe, or a client that cannot be built, becomes data and a hint in a successful report,
 * whereas a configuration that cannot be loaded fails the command. Two tests call the PATH helpers
 * directly.
 */
#include "commands/doctor/doctor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "system_test_util.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::Captured;
using test::FakeWiki;
using test::MapEnv;
using test::Reply;

// Distinctive enough for run() to search the whole output for it.
constexpr const char* kToken = "tok-secret-0123456789abcdef";

struct DoctorSetup {
  test::TempHome home;
  Config config;
  MapEnv env;
  bool opted_out = false;
  std::vector<std::string> warnings;

  commands::DoctorEnvironment environment() {
    commands::DoctorEnvironment e;
    // The callback gets its own copy, so changes to config after this call do not reach the
    // environment; set the fields first.
    Config c = config;
    e.load_config = [c] { return Result<Config>(c); };
    fs::path path = home.app_config_dir() / "config.json";
    e.config_path = [path] { return Result<fs::path>(path); };
    bool out = opted_out;
    e.telemetry_opted_out = [out] { return out; };
    // The callback holds this object's address, so the setup must outlive the environment made
    // from it.
    e.client =
        ClientEnvironment{test::sources_for(env, home), [this](std::string_view w) { warnings.emplace_back(w); }};
    return e;
  }
  // Holds each run to two rules: the token's text is not in the output, and the error stream stays
  // empty. These are EXPECTs because a fatal assertion cannot be used in a function that returns a
  // value.
  Json run() {
    Captured cap(true);
    auto r = commands::run_doctor(environment(), cap.printer);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(cap.out.text.find(kToken), std::string::npos);
    EXPECT_EQ(cap.err.text, "");
    return cap.out_json();
  }
};

TEST(Doctor, HealthyReport) {
  FakeWiki wiki;
  // The replies say more than the report may: "extra" here and "token" in the next one must both
  // be left out.
  wiki.route("GET", "/health", Reply::json(200, R"({"service":"wiki","version":"3.1","extra":1})"));
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"ada"},"token":"not copied"})"));
  DoctorSetup s;
  // The added slash must be gone from the reported registry, which is compared with the bare base
  // URL.
  s.config.registry_url = wiki.base_url() + "/";
  s.env.vars["ZORV_WIKI_TOKEN"] = kToken;
  // A wholly empty PATH resolves nothing, unlike an empty entry between colons, which means the
  // current folder.
  s.env.vars["PATH"] = "";
  const Json env = s.run();
  EXPECT_EQ(env["status"], "ok");
  const Json expected = {
      {"registry", wiki.base_url()},
      {"token_present", true},
      {"token_source", "env:ZORV_WIKI_TOKEN"},
      {"insecure_tls", false},
      {"config_path", (s.home.app_config_dir() / "config.json").string()},
      {"platform", "linux-x64"},
      {"telemetry", "on: one authenticated invoke/day (opt out: DO_NOT_TRACK=1)"},
      {"path_resolutions", Json::array()},
      {"health", {{"ok", true}, {"service", "wiki"}, {"version", "3.1"}}},
      {"auth", {{"ok", true}, {"user", {{"username", "ada"}}}}},
  };
  // Compared as dumped text, so the order of the members counts as well as their values.
  EXPECT_EQ(env["data"].dump(), expected.dump());
  EXPECT_FALSE(env.contains("hints"));
  EXPECT_EQ(wiki.requests_to("GET", "/auth/me").at(0).header("Authorization"), std::string("Bearer ") + kToken);
}

TEST(Doctor, RejectedTokenAndUnhealthyRegistryStillSucceed) {
  FakeWiki wiki;
  wiki.route("GET", "/health", Reply::json(503, R"({"error":"down"})"));
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"bad token"})"));
  DoctorSetup s;
  s.config.registry_url = wiki.base_url();
  s.config.api_token = kToken;
  // Opting out wins over having a token, which would otherwise turn telemetry on as in
  // HealthyReport.
  s.opted_out = true;
  const Json env = s.run();
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(env["data"]["token_source"], "config");
  EXPECT_EQ(env["data"]["telemetry"], "off (opted out via DO_NOT_TRACK / ZORV_WIKI_NO_TELEMETRY)");
  EXPECT_EQ(env["data"]["health"].dump(), R"({"ok":false,"http_status":503})");
  EXPECT_EQ(env["data"]["auth"].dump(), R"({"ok":false,"http_status":401})");
  // The health hint comes before the auth hint, and the indexes below rely on it.
  ASSERT_EQ(test::hint_codes(env), (std::vector<std::string>{"REGISTRY_UNHEALTHY", "TOKEN_REJECTED"}));
  EXPECT_EQ(env["hints"][0]["message"], "/health returned 503");
  EXPECT_EQ(env["hints"][1]["message"], "/auth/me returned 401");
  EXPECT_EQ(env["hints"][1]["level"], "warn");
  EXPECT_EQ(env["hints"][1]["cmd"], "zorv-wiki auth token --set <TOKEN>");
}

TEST(Doctor, NoTokenAndNoNetwork) {
  // The inner scope ends the fake wiki before its address is used, so the health probe meets a
  // real connection failure.
  std::string dead;
  {
    FakeWiki gone;
    dead = gone.base_url();
  }
  DoctorSetup s;
  s.config.registry_url = dead;
  const Json env = s.run();
  const Json& data = env["data"];
  EXPECT_EQ(data["token_present"], false);
  EXPECT_EQ(data["token_source"], "none");
  EXPECT_EQ(data["telemetry"], "off (no token; anonymous usage is never reported)");
  EXPECT_EQ(data["health"]["ok"], false);
  // The wording of a network failure can vary by system, so only its being text is checked.
  EXPECT_TRUE(data["health"]["error"].is_string());
  // With no token the auth part gives that as its reason, not a network error, although the
  // registry is unreachable too.
  EXPECT_EQ(data["auth"].dump(), R"({"ok":false,"reason":"no token"})");
  ASSERT_EQ(test::hint_codes(env), (std::vector<std::string>{"NETWORK", "NO_TOKEN"}));
  EXPECT_EQ(env["hints"][1]["action"], "inside an Zorv container this is normally read from /var/run/zorv/api-key");
}

TEST(Doctor, ClientThatCannotBeBuiltIsReportedInstead) {
  DoctorSetup s;
  // The client refuses this address, so health and auth are absent and a client member tells why.
  s.env.vars["ZORV_WIKI_REGISTRY"] = "https://mirror-retired-001.zorv-wiki.dev";
  s.env.vars["ZORV_WIKI_TOKEN"] = kToken;
  const Json env = s.run();
  const Json& data = env["data"];
  EXPECT_FALSE(data.contains("health"));
  EXPECT_FALSE(data.contains("auth"));
  EXPECT_EQ(data["client"]["ok"], false);
  EXPECT_NE(data["client"]["error"].get<std::string>().find("DEAD registry mirror"), std::string::npos);
  ASSERT_EQ(test::hint_codes(env), std::vector<std::string>{"CLIENT_BUILD_FAILED"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
  EXPECT_EQ(env["hints"][0]["message"], data["client"]["error"]);
  // The client member stands last in the report.
  EXPECT_EQ(data.back(), data["client"]);
}

TEST(Doctor, AConfigurationThatCannotBeLoadedFails) {
  DoctorSetup s;
  // Swaps one callback of a working environment. run() will not do here, as it expects success.
  auto e = s.environment();
  e.load_config = [] { return Result<Config>(Error("config.json is not valid JSON")); };
  Captured cap(true);
  auto r = commands::run_doctor(e, cap.printer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "config.json is not valid JSON");
  EXPECT_EQ(cap.out.text + cap.err.text, "");
}

TEST(Doctor, InsecureFlagAndHealthMembers) {
  FakeWiki wiki;
  wiki.route("GET", "/health", Reply::json(200, R"({"service":"wiki"})"));
  struct Case {
    std::optional<std::string> variable;
    std::optional<bool> stored;
    bool insecure;
  };
  // Either source can turn the flag on and neither can turn it off: "0" with a stored true stays
  // insecure, and so does "true" with a stored false. The variable is matched by case, so "TRUE"
  // alone does nothing.
  const std::vector<Case> cases = {
      {"TRUE", std::nullopt, false}, {"1", std::nullopt, true}, {"true", false, true},
      {std::nullopt, true, true},    {"0", true, true},         {std::nullopt, std::nullopt, false}};
  for (const Case& k : cases) {
    // A fresh setup per case keeps a variable from carrying over to the next one.
    DoctorSetup s;
    s.config.registry_url = wiki.base_url();
    s.config.insecure = k.stored;
    if (k.variable) s.env.vars["ZORV_WIKI_INSECURE"] = *k.variable;
    const Json env = s.run();
    EXPECT_EQ(env["data"]["insecure_tls"], k.insecure) << k.variable.value_or("-");
    // A version missing from the reply is reported as null, not left out.
    EXPECT_EQ(env["data"]["health"].dump(), R"({"ok":true,"service":"wiki","version":null})");
  }
}

TEST(Doctor, PathResolutions) {
  test::TempHome home;
  const fs::path a = home.path() / "a", b = home.path() / "b", c = home.path() / "c";
  test::write_file(a / "zorv-wiki", "#!/bin/sh\n");
  test::write_file(b / "zorv-wiki", "#!/bin/sh\n");
  fs::create_directories(c / "zorv-wiki");  // a folder of that name is not a hit
  const fs::path here = home.path() / "here";
  fs::create_directories(here);
  // The current folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  const fs::path before = fs::current_path();
  fs::current_path(here);  // an empty entry is the current folder: nothing here yet
  MapEnv env;
  // Six entries give two hits: c holds only a folder, the empty entry finds nothing yet, the
  // second a is a duplicate, and the last does not exist.
  env.vars["PATH"] = c.string() + ":" + a.string() + "::" + b.string() + ":" + a.string() + ":/nonexistent";
  EXPECT_EQ(commands::find_path_resolutions(env.lookup()),
            (std::vector<std::string>{(a / "zorv-wiki").string(), (b / "zorv-wiki").string()}));
  EXPECT_TRUE(commands::find_path_resolutions(MapEnv{}.lookup()).empty());
  // Empty entries, leading, inner or trailing, are tried in the current folder.
  test::write_file(here / "zorv-wiki", "#!/bin/sh\n");
  // A hit from an empty entry is given as the bare name and keeps its place in PATH order.
  env.vars["PATH"] = ":" + a.string() + ":/usr/bin";
  EXPECT_EQ(commands::find_path_resolutions(env.lookup()),
            (std::vector<std::string>{"zorv-wiki", (a / "zorv-wiki").string()}));
  env.vars["PATH"] = b.string() + ":";
  EXPECT_EQ(commands::find_path_resolutions(env.lookup()),
            (std::vector<std::string>{(b / "zorv-wiki").string(), "zorv-wiki"}));
  fs::current_path(before);
}

TEST(Doctor, PathShadowing) {
  test::TempHome home;
  const std::string managed = (home.path() / ".local/bin/zorv-wiki").string();
  const std::string other = (home.path() / "old/zorv-wiki").string();
  // No managed install: nothing to shadow.
  EXPECT_FALSE(commands::check_path_shadowing({other}, home.path()));
  // From here the managed program exists, so the next three cases stay silent for other reasons:
  // no resolutions, the managed one first, and no known home.
  test::write_file(managed, "#!/bin/sh\n");
  EXPECT_FALSE(commands::check_path_shadowing({}, home.path()));
  EXPECT_FALSE(commands::check_path_shadowing({managed, other}, home.path()));
  EXPECT_FALSE(commands::check_path_shadowing({other}, std::nullopt));
  auto hint = commands::check_path_shadowing({other, managed}, home.path());
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "PATH_SHADOWED");
  EXPECT_EQ(hint->level, HintLevel::warn);
  EXPECT_EQ(hint->message.rfind(
                "`zorv-wiki` resolves to " + other + ", which SHADOWS the managed install at " + managed + ". ", 0),
            0u);
  EXPECT_EQ(hint->action->rfind("compare `" + other + " --version` with `" + managed + " --version`;", 0), 0u);
  EXPECT_FALSE(hint->cmd);
}

TEST(Doctor, ShadowingHintComesFirst) {
  DoctorSetup s;
  const fs::path managed = s.home.path() / ".local/bin/zorv-wiki";
  test::write_file(managed, "#!/bin/sh\n");
  test::write_file(s.home.path() / "old/zorv-wiki", "#!/bin/sh\n");
  // The old folder comes first in PATH, so its program shadows the managed one. The refused
  // registry adds a second hint, which lets the order be checked.
  s.env.vars["PATH"] = (s.home.path() / "old").string() + ":" + managed.parent_path().string();
  s.env.vars["ZORV_WIKI_REGISTRY"] = "https://mirror-retired-001.zorv-wiki.dev";
  const Json env = s.run();
  EXPECT_EQ(env["data"]["path_resolutions"].size(), 2u);
  EXPECT_EQ(test::hint_codes(env), (std::vector<std::string>{"PATH_SHADOWED", "CLIENT_BUILD_FAILED"}));
}

}  // namespace
}  // namespace zw
