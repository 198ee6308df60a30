// `auth` as a user meets it: the real binary in a temporary home, against the fake wiki, with a
// stand-in script for the maker's other command-line tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

class AuthE2E : public ::testing::Test {
 protected:
  CliRun signed_in() const {
    CliRun r(home);
    r.wiki(wiki).env("ZORV_WIKI_TOKEN", "e2e-token-0123456789-wxyz");
    return r;
  }
  void serve_link() {
    wiki.route("POST", "/api/auth/browser-session",
               Reply::json(200, R"({"url":"https://wiki.example/auth/magic?t=m1","expires_in":30})"));
  }
  TempHome home;
  FakeWiki wiki;
};

TEST_F(AuthE2E, LoginSuccess) {
  serve_link();
  auto r = signed_in().run({"auth", "login", "--page", "acme/bolt", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.out.find("\"logged_in_url\": \"https://wiki.example/auth/magic?t=m1&next=%2Facme%2Fbolt\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"public_url\": \"" + wiki.base_url() + "/acme/bolt\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("single-use and expires in 30s"), std::string::npos);
  EXPECT_EQ(r.err, "");
  auto posts = wiki.requests_to("POST", "/api/auth/browser-session");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "{}");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer e2e-token-0123456789-wxyz");
}

TEST_F(AuthE2E, LoginUnavailableForms) {
  wiki.route("POST", "/api/auth/browser-session", Reply::json(404, R"({"error":"no route"})"));
  auto missing = signed_in().run({"auth", "login"});
  EXPECT_EQ(missing.status, 0) << missing;
  EXPECT_NE(missing.out.find("\"verb\": \"login\""), std::string::npos) << missing;
  EXPECT_NE(missing.err.find("warning [ENDPOINT_NOT_YET_AVAILABLE]: browser login needs POST "
                             "/api/auth/browser-session, which is not live on this registry yet"),
            std::string::npos)
      << missing;

  auto no_token = CliRun(home).wiki(wiki).run({"auth", "login", "--json"});
  EXPECT_EQ(no_token.status, 0) << no_token;
  EXPECT_EQ(no_token.out.rfind("{\n  \"status\": \"unavailable\"", 0), 0u) << no_token.out;
  EXPECT_NE(no_token.out.find("NO_TOKEN_BOOTSTRAP"), std::string::npos);
  EXPECT_EQ(wiki.requests_to("POST", "/api/auth/browser-session").size(), 1u) << "no request without a token";
}

TEST_F(AuthE2E, LoginBlockedByTheFirewall) {
  wiki.route("POST", "/api/auth/browser-session",
             Reply::text(403, "<!DOCTYPE html><title>Attention Required! | Cloudflare</title>"));
  auto r = signed_in().run({"auth", "login", "--json"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"status\": \"error\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"http_status\": 403"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("BLOCKED_BY_FIREWALL"), std::string::npos) << r.err;
}

TEST_F(AuthE2E, LoginOpenDrivesTheOtherTool) {
  serve_link();
  auto bin = home.path() / "bin";
  auto log = home.path() / "calls.log";
  home.write(bin / "tabs.json", R"({"tabs":[{"name":"Visual Studio Code","panelId":"p0"},{"name":"X","panelId":"p7"}]})");
  auto exe = home.write(bin / "zorv-cli",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log.string() +
                            "'\necho >> '" + log.string() + "'\nif [ \"$1 $2 $3\" = 'kestane workspace tabs' ]; then cat '" +
                            (bin / "tabs.json").string() + "'; fi\n");
  std::filesystem::permissions(exe, std::filesystem::perms(0755));

  auto r = signed_in().env("PATH", bin.string() + ":/usr/bin:/bin").run({"auth", "login", "--open", "--tab", "Wiki"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(log),
            "[kestane][workspace][tabs]\n"
            "[kestane][webview][open-or-refresh][--name][Wiki][--url][https://wiki.example/auth/magic?t=m1]"
            "[--panel-id][p7]\n"
            "[kestane][webview][set-proxy][false][--name][Wiki]\n");
  EXPECT_NE(r.err.find("hint [OPENED_IN_WEBVIEW]: created tab \"Wiki\" and navigated it to the logged-in URL"),
            std::string::npos)
      << r;
}

// A link from the reply that could read as an option or split into several arguments reaches
// no program: the manual command is printed instead.
TEST_F(AuthE2E, LoginOpenNeverHandsAnUnsafeLinkToTheOtherTool) {
  auto bin = home.path() / "bin";
  auto log = home.path() / "calls.log";
  auto exe = home.write(bin / "zorv-cli", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\necho '{\"tabs\":[]}'\n");
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  for (const char* url : {"-x", "--url=https://wiki.example/a", "https://wiki.example/a b",
                          "https://wiki.example/a\\u0001b", "https://wiki.example/a\\u0085b"}) {
    SCOPED_TRACE(url);
    std::filesystem::remove(log);
    wiki.route("POST", "/api/auth/browser-session",
               Reply::json(200, std::string(R"({"url":")") + url + R"(","expires_in":30})"));
    auto r = signed_in().env("PATH", bin.string() + ":/usr/bin:/bin").run({"auth", "login", "--open", "--tab", "Wiki",
                                                                             "--json"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_FALSE(std::filesystem::exists(log)) << *read_file(log);
    const std::string want =
        R"("code": "WEBVIEW_OPEN_FAILED",)" "\n"
        R"(      "message": "could not drive a webview tab: the logged-in URL from the wiki is not safe to pass to zorv-cli",)"
        "\n"
        R"(      "action": "open it by hand",)" "\n"
        R"(      "cmd": "zorv-cli kestane webview navigate --name \"Wiki\" \"<logged_in_url>\"")";
    EXPECT_NE(r.out.find(want), std::string::npos) << r;
    EXPECT_EQ(r.out.find("OPENED_IN_WEBVIEW"), std::string::npos) << r;
  }
}

TEST_F(AuthE2E, TokenSetShowAndLogout) {
  auto set = CliRun(home).run({"auth", "token", "--set", "stored-token-abcdefghijklmnop"});
  ASSERT_EQ(set.status, 0) << set;
  EXPECT_EQ(set.err, "hint [TOKEN_SAVED]: token saved to config\n");
  auto show = CliRun(home).run({"auth", "token"});
  ASSERT_EQ(show.status, 0) << show;
  EXPECT_EQ(show.out, "{\n  \"token_present\": true,\n  \"token_source\": \"config\",\n  \"token_masked\": "
                      "\"stor\u2026mnop\"\n}\n");
  auto out = CliRun(home).run({"auth", "logout", "--json"});
  ASSERT_EQ(out.status, 0) << out;
  EXPECT_NE(out.out.find("\"cleared\": true"), std::string::npos) << out;
  auto after = CliRun(home).run({"auth", "token"});
  EXPECT_NE(after.out.find("\"token_source\": \"none\""), std::string::npos) << after;
  EXPECT_NE(after.err.find("warning [NO_TOKEN]: no API token found"), std::string::npos) << after;
  EXPECT_EQ((set.out + show.out + show.err + out.out).find("stored-token"), std::string::npos);
}

// A token typed on the command line may begin with "-", and no parse error shows it.
TEST_F(AuthE2E, TokensBeginningWithADashAreTakenAndNeverEchoed) {
  const std::string token = "-Ab3dSecretTokenValue0123456789";
  auto set = CliRun(home).run({"config", "set-token", token});
  ASSERT_EQ(set.status, 0) << set;
  EXPECT_NE(home.read(home.app_config_dir() / "config.json")->find(token), std::string::npos);
  EXPECT_EQ((set.out + set.err).find(token), std::string::npos) << set;

  const std::string other = "--Zz9SecretTokenValue0123456789";
  auto via_auth = CliRun(home).run({"auth", "token", "--set", other});
  ASSERT_EQ(via_auth.status, 0) << via_auth;
  EXPECT_NE(home.read(home.app_config_dir() / "config.json")->find(other), std::string::npos);
  EXPECT_EQ((via_auth.out + via_auth.err).find(other), std::string::npos) << via_auth;

  // Not UTF-8: refused, naming the argument only.
  const std::string bad = "-qqvx\xff\xfe-zzkw";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "set-token", bad}, std::vector<std::string>{"auth", "token", "--set", bad},
        std::vector<std::string>{"auth", "token", "--set=" + bad}}) {
    auto r = CliRun(home).run(args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err.find("qqvx"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("zzkw"), std::string::npos) << r;
    EXPECT_NE(r.err.find("invalid value for '"), std::string::npos) << r;
    EXPECT_NE(r.err.find("': not valid UTF-8"), std::string::npos) << r;
  }
  // The stored token is the last good one.
  EXPECT_NE(home.read(home.app_config_dir() / "config.json")->find(other), std::string::npos);
  // Help still answers.
  auto help = CliRun(home).run({"config", "set-token", "--help"});
  EXPECT_EQ(help.status, 0) << help;
}

// The help forms and the long options the command knows stay options after a secret's option
// and in a secret's slot alike: none of them is ever stored as the token.
TEST_F(AuthE2E, HelpAndKnownOptionsAreNeverTakenAsTheToken) {
  const std::string stored = "stored-token-abcdefghijklmnop";
  ASSERT_EQ(CliRun(home).run({"config", "set-token", stored}).status, 0);
  const std::filesystem::path config = home.app_config_dir() / "config.json";
  const std::string before = *home.read(config);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard output (help) or standard error (the refusal)
  };
  const Case cases[] = {
      {{"auth", "token", "--set", "--help"}, 2, "error: a value is required for '--set <SET>' but none was supplied"},
      {{"auth", "token", "--set", "-h"}, 2, "error: a value is required for '--set <SET>' but none was supplied"},
      {{"auth", "token", "--set", "--json"}, 2, "error: a value is required for '--set <SET>' but none was supplied"},
      {{"auth", "token", "--set", "--build-priority=background"}, 2,
       "error: a value is required for '--set <SET>' but none was supplied"},
      {{"config", "set-token", "--help"}, 0, "Usage: zorv-wiki config set-token [OPTIONS] <TOKEN>"},
      {{"config", "set-token", "-h"}, 0, "Usage: zorv-wiki config set-token [OPTIONS] <TOKEN>"},
      {{"config", "set-token", "--json"}, 2, "error: the following required arguments were not provided:\n  <TOKEN>"},
  };
  for (const Case& c : cases) {
    auto r = CliRun(home).run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << " " << r;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r;
    EXPECT_EQ((r.out + r.err).find("TOKEN_SAVED"), std::string::npos) << r;
    EXPECT_EQ(*home.read(config), before) << c.args.back();
  }
}

}  // namespace
}  // namespace zw::test
