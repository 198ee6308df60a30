// `pkg install` end to end: the real binary against the fake wiki, a signed package with a
// program, the advice around the install, and a resolver refusal that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "unit/pkg_install/road_fixture.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::Reply;
using test::parse_json;
using test::hint_codes;

struct PkgInstallE2E : ::testing::Test {
  test::TempHome home;
  test::FakeWiki wiki;
  test::RegistryKey key;

  PkgInstallE2E() {
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
    wiki.route("GET", "/api/signing-key", Reply::json(200, Json{{"key_id", "k1"}, {"public_key", key.public_b64()}}.dump()));
  }
  std::filesystem::path store() const { return home.path() / "store"; }
  CliResult run(const std::vector<std::string>& args) const {
    CliRun r(home);
    r.wiki(wiki).cwd(home.path()).env("ZORVPKG_PREFIX", store().string());
    return r.run(args);
  }
  // acme/tool@1.0.0 with the program `tool` and a publish-time pin of acme/dep.
  Json serve_tool() {
    std::filesystem::create_directories(home.tmp_dir());
    const std::string bytes = test::make_tgz(
        {{"package.json", R"({"name":"acme/tool","bin":["tool","bash","python3.12","npx"],"deps_resolved":{"acme/dep":"pg_dep"}})"},
         {"bin/", "", 0755, '5'},
         {"bin/tool", "#!/bin/sh\necho tool\n", 0755}},
        home.tmp_dir());
    const std::string integrity = *sha256_hex(bytes);
    wiki.route("GET", "/t/tool.tgz", Reply::bytes(200, bytes, "application/gzip"));
    return Json{{"name", "acme/tool"}, {"owner", "acme"},      {"slug", "tool"},
                {"version", "1.0.0"},  {"type", "app"},        {"tarball", "/t/tool.tgz"},
                {"integrity", integrity}, {"signature", key.sign("acme", "tool", "1.0.0", integrity)},
                {"signing_key_id", "k1"}, {"dependencies", Json::object()}};
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& q : wiki.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }
};

TEST_F(PkgInstallE2E, InstallsRegistersTheProgramAndAdvises) {
  Json reply = Json::object();
  reply["resolved"] = Json::array({serve_tool()});
  reply["skipped_page_layer"] = Json::array({Json{{"slug", "acme/mcu"}, {"by", "acme/tool"}}});
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, reply.dump()));
  wiki.route("GET", "/api/packages/acme/tool-linux/versions", Reply::json(200, R"({"versions":["1.0.0"]})"));
  wiki.route("GET", "/api/pages/acme/dep", Reply::json(200, R"({"page":{"public_id":"pg_other"}})"));

  const CliResult r = run({"--json", "pkg", "install", "acme/tool"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"], parse_json(R"({"installed":[{"name":"acme/tool","version":"1.0.0","type":"app"}],"count":1})"));
  const std::vector<std::string> codes = hint_codes(out);
  const auto at = [&](std::string_view c) { return std::find(codes.begin(), codes.end(), c) - codes.begin(); };
  const std::vector<std::string_view> order = {"PAGE_LAYER_DEPS_SKIPPED", "AGENT_RULE_REFUSED",
                                               "PERMISSIONS_REGISTERED", "DEPS_PIN_DIVERGED",
                                               "PLATFORM_LINE_MISMATCH"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_LT(static_cast<std::size_t>(at(order[i])), codes.size()) << r;
    if (i > 0) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << r;
    }
  }
  EXPECT_EQ(codes.back(), "PLATFORM_LINE_MISMATCH");

  const std::vector<std::string> sent = targets();
  const std::vector<std::string> expected = {"POST /api/packages/resolve", "GET /api/signing-key",
                                             "GET /api/packages/acme/tool-linux/versions", "GET /t/tool.tgz"};
  ASSERT_GE(sent.size(), expected.size()) << r;
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4), expected);
  EXPECT_EQ(sent.back(), "GET /api/pages/acme/dep");

  // The program's rule is in the settings and recorded for uninstall; the shell is in neither.
  const std::string settings = home.read(".claude/settings.json").value_or("");
  EXPECT_NE(settings.find("Bash(tool:*)"), std::string::npos) << settings;
  for (const char* refused : {"Bash(bash:*)", "Bash(python3.12:*)", "Bash(npx:*)"})
    EXPECT_EQ(settings.find(refused), std::string::npos) << settings;
  const std::string codex_rules = home.read(".codex/rules/zorv.rules").value_or("");
  EXPECT_NE(codex_rules.find("[\"tool\"]"), std::string::npos) << codex_rules;
  for (const char* refused : {"bash", "python3.12", "npx"})
    EXPECT_EQ(codex_rules.find(std::string("[\"") + refused + "\"]"), std::string::npos) << codex_rules;
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  EXPECT_EQ(index["acme/tool"]["version"], "1.0.0");
  EXPECT_NE(index["acme/tool"].dump().find("Bash(tool:*)"), std::string::npos) << index.dump();
  for (const char* refused : {"Bash(bash:*)", "Bash(python3.12:*)", "Bash(npx:*)"})
    EXPECT_EQ(index.dump().find(refused), std::string::npos) << index.dump();
  EXPECT_TRUE(std::filesystem::exists(store() / ".lock.json"));
}

TEST_F(PkgInstallE2E, ARefusalNamesTheDeclarersAndChangesNothing) {
  const std::string prior = R"({"acme/app": {"version": "1.0.0", "dependencies": {"acme/dep": "^1"}}})";
  home.write("store/.installed.json", prior);
  wiki.route("POST", "/api/packages/resolve",
             Reply::json(409, R"({"error":"conflict","conflicts":[{"slug":"acme/dep","allSpecs":["^1","^2"]}]})"));
  const CliResult r = run({"pkg", "install", "acme/new"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"http_status\": 409"), std::string::npos) << r;
  EXPECT_NE(r.err.find("[CONFLICT_DECLARER]: acme/app declares acme/dep@^1"), std::string::npos) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/packages/resolve"});
  EXPECT_EQ(home.read("store/.installed.json"), prior);
  EXPECT_FALSE(std::filesystem::exists(store() / ".lock.json"));
}

}  // namespace
}  // namespace zw
