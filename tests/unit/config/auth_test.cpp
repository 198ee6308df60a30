// `auth`: token, logout and login against the fake wiki, and the webview hand-off to a
// stand-in for the other command-line tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/auth/auth_command.h"
#include "config/config.h"
#include "grammar_util.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/local_command_env.h"

namespace zw::test {
namespace {

using namespace zw::auth;

// Runs the auth commands against a fake wiki and a shell script that takes the place of zorv-cli,
// and checks the token mask, the return path and the grammar on their own. The fixture points the
// registry address at the fake wiki, and each run builds a client from the current environment, so
// variables and routes must be set before the run. A login goes from the client to the
// browser-session route; the link in the reply is then printed and, with open set, handed to the
// script found through PATH. The script logs its arguments, from which the tests read back which
// calls were made and in what order. Text that does not parse as JSON is a recorded failure and an
// empty value.
Json envelope(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// Gives each test its own fake wiki, environment and home folder, so routes, variables, config and
// the script's log do not carry over between tests.
class AuthTest : public ::testing::Test {
 protected:
  // The added slash checks that the address is trimmed: the public URLs expected below have a
  // single slash after the base.
  void SetUp() override { env.set("ZORV_WIKI_REGISTRY", wiki.base_url() + "/"); }

  // Uses a default Config, not the stored file, so a damaged config cannot stop the client from
  // being built. The token and address come from the environment as it is at this moment.
  ApiClient client() {
    auto c = build_api_client(Config{}, ClientEnvironment{env.sources(), [](std::string_view) {}});
    EXPECT_TRUE(c) << c.error().text();
    return std::move(*c);
  }

  // Runs one command; returns the exit status the caller would end with.
  int run(const AuthCommand& cmd, LocalEnv::Capture& cap) {
    // An error result is recorded as a failure and turned into -1, which matches none of the
    // expected statuses and avoids reading a missing value. Tests that expect an error call
    // run_auth_command themselves.
    ApiClient c = client();
    auto r = run_auth_command(cmd, c, env.sources(), cap.printer);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : -1;
  }

  // A stand-in for zorv-cli: records each call's arguments (one per line, calls ended by "--")
  // and answers `kestane workspace tabs` with `tabs_json`; `fail_on` makes that subcommand fail.
  std::filesystem::path make_platform_cli(const std::string& tabs_json, const std::string& fail_on = "") {
    auto bin = env.home.path() / "bin";
    std::filesystem::create_directories(bin);
    env.home.write(bin / "tabs.json", tabs_json);
    // Logging comes before any failure or answer, so a call that fails is recorded too. The format
    // relies on no argument holding a newline or being exactly "--".
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log().string() +
                         "'\necho -- >> '" + log().string() + "'\n";
    // The third word is the subcommand, as in "kestane webview open-or-refresh". The message has
    // blanks at both ends to check trimming, and $* repeats the arguments, link included, so the
    // caller has to take the link out of this text as well.
    if (!fail_on.empty()) script += "if [ \"$3\" = '" + fail_on + "' ]; then echo \"  boom $*  \" >&2; exit 3; fi\n";
    // The tabs reply comes from a file, so its JSON needs no shell quoting. Other subcommands
    // print nothing and succeed.
    script += "if [ \"$1 $2 $3\" = 'kestane workspace tabs' ]; then cat '" + (bin / "tabs.json").string() +
              "'; fi\nexit 0\n";
    auto exe = env.home.write(bin / "zorv-cli", script);
    // The script can be started by name only with its execute bit set.
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    env.set("PATH", bin.string() + ":/usr/bin:/bin");
    return exe;
  }
  std::filesystem::path log() const { return env.home.path() / "zorv-cli.log"; }
  // Starts with one empty call, and each "--" opens the next, so one unused entry is left at the
  // end and dropped. For the lines "a", "b", "--" the list is {a, b}, {} and then just {a, b}.
  // With no log, the single empty entry is dropped and the result is empty.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out(1);
    std::string text = read_file(log()).value_or("");
    std::size_t pos = 0;
    while (pos < text.size()) {
      // Each line the script writes ends in a newline, so the search succeeds on every pass.
      std::size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (line == "--")
        out.emplace_back();
      else
        out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }

  // The default link already has a query, so a return path must be joined to it with "&", not "?".
  void serve_link(std::string reply = R"({"url":"https://wiki.example/auth/magic?t=abc","expires_in":90})") {
    wiki.route("POST", "/api/auth/browser-session", Reply::json(200, std::move(reply)));
  }

  FakeWiki wiki;
  LocalEnv env;
};

// Up to 8 characters give as many stars, so only the length shows. The cases of 12 and 23
// characters show the first four and an ellipsis; from 24 on, the last four appear too, with at
// least 16 still hidden.
TEST(MaskToken, ShowsLittle) {
  EXPECT_EQ(mask_token(""), "");
  EXPECT_EQ(mask_token("abcde"), "*****");
  EXPECT_EQ(mask_token("abcdefgh"), "********");
  EXPECT_EQ(mask_token("abcdefghijkl"), "abcd\u2026");
  EXPECT_EQ(mask_token("abcdefghijklmnopqrstuvw"), "abcd\u2026");  // 23 characters
  EXPECT_EQ(mask_token("abcdefghijklmnopqrstuvwx"), "abcd\u2026uvwx");
  EXPECT_EQ(mask_token("\u00e9\u00e9\u00e9\u00e9bbbbbbbbbbbbbbbbbbbb\u00e8\u00e8\u00e8\u00e8"),
            "\u00e9\u00e9\u00e9\u00e9\u2026\u00e8\u00e8\u00e8\u00e8");  // characters, not bytes
}

// A full URL loses its scheme and host but keeps its query. Other input ends up with exactly one
// leading slash, which matters because a browser reads a path starting with "//" as a host name.
// Empty input means the root.
TEST(LoginReturnPath, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://zorv.wiki/zorv/my-page?x=1", "/zorv/my-page?x=1"},
      {"https://zorv.wiki", "/"},
      {"/other", "/other"},
      {"acme/bolt", "/acme/bolt"},
      {"///a#f", "/a#f"},
      {"", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(login_return_path(in), out) << in;
}

TEST_F(AuthTest, TokenShowsSourceAndMaskOnly) {
  auto none = env.capture();
  // A Token without a value asks for the state; with a value it stores one. Having no token is not
  // a failure, so the status is 0 and the hints say how to get one.
  EXPECT_EQ(run(Token{}, *none), 0);
  Json e = envelope(none->out.text);
  EXPECT_EQ(e["data"], Json::parse(R"({"token_present":false,"token_source":"none"})"));
  EXPECT_EQ(e["hints"], Json::parse(R"([{"level":"warn","code":"NO_TOKEN","message":"no API token found",)"
                                    R"("action":"bootstrap with `zorv-cli login` (the stored platform session is )"
                                    R"(picked up automatically), or set one directly","cmd":"zorv-cli login"},)"
                                    R"({"level":"info","code":"TOKEN_SET_DIRECT","message":"set a token directly",)"
                                    R"("cmd":"zorv-wiki auth token --set <TOKEN>"}])"));

  // This token has 25 characters, just over the limit of 24, so both ends are shown: "pkg-" and
  // "abcd".
  env.set("ZORVPKG_TOKEN", "pkg-token-0123456789-abcd");
  auto found = env.capture(false);
  EXPECT_EQ(run(Token{}, *found), 0);
  EXPECT_EQ(found->out.text,
            "{\n  \"token_present\": true,\n  \"token_source\": \"env:ZORVPKG_TOKEN\",\n  \"token_masked\": "
            "\"pkg-\u2026abcd\"\n}\n");
  EXPECT_EQ(found->err.text, "");
  // The report is made from local sources alone; the token is not checked with the wiki.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AuthTest, SetAndLogout) {
  auto set = env.capture();
  EXPECT_EQ(run(Token{"  spaced token  "}, *set), 0);
  EXPECT_EQ(envelope(set->out.text),
            Json::parse(R"({"status":"ok","data":{"token_present":true,"token_source":"config"},)"
                        R"("hints":[{"level":"info","code":"TOKEN_SAVED","message":"token saved to config"}]})"));
  // The token is stored exactly as given, outer blanks included.
  EXPECT_EQ(load_config_at(env.config_file())->api_token, "  spaced token  ");
  EXPECT_EQ(mode_of(env.config_file()), 0600u);
  // The value must not be echoed, so even a part of it in the output is a failure.
  EXPECT_EQ(set->out.text.find("spaced"), std::string::npos);

  auto out = env.capture();
  EXPECT_EQ(run(Logout{}, *out), 0);
  Json e = envelope(out->out.text);
  EXPECT_EQ(e["data"], Json::parse(R"({"cleared":true})"));
  EXPECT_EQ(e["hints"][0]["message"], "removed the token from config (env/container tokens are unaffected)");
  // Logout clears the field and keeps the file, which still loads.
  EXPECT_FALSE(load_config_at(env.config_file())->api_token);

  // Nothing stored: still saved, and reported as not cleared.
  std::filesystem::remove(env.config_file());
  auto again = env.capture();
  EXPECT_EQ(run(Logout{}, *again), 0);
  EXPECT_EQ(envelope(again->out.text)["data"], Json::parse(R"({"cleared":false})"));
  // Logout saves the config even when there was nothing to clear, so the file exists again
  // afterwards.
  EXPECT_TRUE(std::filesystem::exists(env.config_file()));
}

TEST_F(AuthTest, DamagedConfigIsAnErrorAndStaysAsItWas) {
  env.write_config("{\"api_token\": 7}");
  // Includes Login, which needs nothing from the file in the other tests: the config is loaded
  // before any request, and the count below confirms that nothing was sent.
  for (const AuthCommand& cmd : {AuthCommand{Token{}}, AuthCommand{Token{"x"}}, AuthCommand{Logout{}},
                                 AuthCommand{Login{}}}) {
    auto cap = env.capture();
    ApiClient c = client();
    auto r = run_auth_command(cmd, c, env.sources(), cap->printer);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("expected a string"), std::string::npos);
    EXPECT_EQ(*env.config_text(), "{\"api_token\": 7}");
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AuthTest, LoginWithoutIdentitySendsNothing) {
  auto cap = env.capture();
  EXPECT_EQ(run(Login{}, *cap), 0);
  Json e = envelope(cap->out.text);
  // Login without a token is reported as "unavailable" with status 0, and the hints carry the next
  // step.
  EXPECT_EQ(e["status"], "unavailable");
  EXPECT_EQ(e["data"], Json::parse(R"({"verb":"login","token_present":false})"));
  EXPECT_EQ(hint_codes(e), (std::vector<std::string>{"NO_TOKEN_BOOTSTRAP", "TOKEN_SET_DIRECT"}));
  EXPECT_EQ(cap->err.text, "");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(AuthTest, LoginSuccess) {
  env.set("ZORV_WIKI_TOKEN", "tok-for-login");
  serve_link();
  auto cap = env.capture();
  // Both are given and page wins: the link ends in next=%2Facme%2Fbolt, and "/other" appears
  // nowhere. The missing leading slash of page is added.
  EXPECT_EQ(run(Login{.next = "/other", .page = "acme/bolt"}, *cap), 0);
  Json e = envelope(cap->out.text);
  EXPECT_EQ(e["status"], "ok");
  EXPECT_EQ(e["data"].dump(), Json::parse(R"({"logged_in_url":"https://wiki.example/auth/magic?t=abc&next=%2Facme%2Fbolt",)"
                                          R"("expires_in":90,"single_use":true,"public_url":")" +
                                          wiki.base_url() + R"(/acme/bolt"})")
                                  .dump());
  EXPECT_EQ(hint_codes(e), (std::vector<std::string>{"FULL_IDENTITY_SESSION", "SINGLE_USE_LINK", "DUAL_VIEW"}));
  // The 90 is the expires_in of the served reply, not a fixed text.
  EXPECT_EQ(e["hints"][1]["message"], "single-use and expires in 90s -- mint a fresh one per navigate");

  auto reqs = wiki.requests_to("POST", "/api/auth/browser-session");
  ASSERT_EQ(reqs.size(), 1u);
  // The return path is not sent to the wiki; it is added to the link after the reply arrives.
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-for-login");
}

TEST_F(AuthTest, LoginReplyShapes) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  struct Case {
    const char* name;
    Reply reply;
    // The exit status of the command, not the HTTP status of the reply.
    int status;
    std::string check;  // in the printed output
  };
  // A missing or negative lifetime falls back to 60 seconds. A 404 without a code means the route
  // does not exist, which is "unavailable" with status 0; a 404 with a code is a real answer and
  // fails with 1. A 200 without a url also fails, as there is no link to give.
  std::vector<Case> cases = {
      {"no expires_in", Reply::json(200, R"({"url":"https://w/m?t=1"})"), 0, "expires in 60s"},
      {"negative expires_in", Reply::json(200, R"({"url":"https://w/m?t=1","expires_in":-5})"), 0, "expires in 60s"},
      {"next given", Reply::json(200, R"({"url":"https://w/m?t=1"})"), 0, "&next=%2Fzorv%2Fmy-page%3Fx%3D1"},
      {"route missing", Reply::json(404, R"({"error":"not found"})"), 0, "ENDPOINT_NOT_YET_AVAILABLE"},
      {"404 with a code", Reply::json(404, R"({"code":"NOT_FOUND","error":"no"})"), 1, "\"http_status\": 404"},
      {"firewall", Reply::text(403, "<html>Attention Required! | Cloudflare</html>"), 1, "BLOCKED_BY_FIREWALL"},
      {"server error", Reply::json(500, R"({"error":"down"})"), 1, "\"http_status\": 500"},
      {"success without url", Reply::json(200, R"({"expires_in":5})"), 1, "\"http_status\": 200"},
  };
  for (auto& c : cases) {
    wiki.route("POST", "/api/auth/browser-session", c.reply);
    auto cap = env.capture();
    Login login;
    // The host is dropped and the rest is percent-encoded, so "?" and "=" become %3F and %3D and
    // the page's own query stays inside the next value.
    if (std::string(c.name) == "next given") login.next = "https://zorv.wiki/zorv/my-page?x=1";
    EXPECT_EQ(run(login, *cap), c.status) << c.name;
    // Results go to standard output and errors to standard error, so the status decides which text
    // to search.
    const std::string& printed = c.status == 0 ? cap->out.text : cap->err.text;
    EXPECT_NE(printed.find(c.check), std::string::npos) << c.name << ": " << printed;
    if (std::string(c.name) == "route missing") {
      Json e = envelope(cap->out.text);
      EXPECT_EQ(e["status"], "unavailable");
      EXPECT_EQ(e["data"], Json::parse(R"({"verb":"login"})"));
    }
  }
}

TEST_F(AuthTest, OpenReusesANamedTab) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  serve_link();
  make_platform_cli(R"({"tabs":[{"name":"Visual Studio Code","panelId":"p0"},{"name":"Docs","panelId":"p1"}]})");
  auto cap = env.capture();
  // Without page or next, the link is passed on exactly as the wiki sent it.
  EXPECT_EQ(run(Login{.open = true, .tab = "Docs"}, *cap), 0);
  const std::string link = "https://wiki.example/auth/magic?t=abc";
  // A tab with the wanted name exists, so one navigate follows the listing, with no new tab and no
  // proxy setting.
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                         {"kestane", "workspace", "tabs"},
                         {"kestane", "webview", "navigate", "--name", "Docs", link},
                     }));
  Json e = envelope(cap->out.text);
  EXPECT_EQ(e["status"], "ok");
  EXPECT_EQ(e["hints"].back()["code"], "OPENED_IN_WEBVIEW");
  EXPECT_EQ(e["hints"].back()["message"], "reused tab \"Docs\" and navigated it to the logged-in URL");
}

TEST_F(AuthTest, OpenCreatesATabBesideThePane) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  serve_link();
  make_platform_cli(R"({"tabs":[{"name":"Visual Studio Code","panelId":"p0"},{"name":"Docs","panelId":"p1"}]})");
  auto cap = env.capture();
  // No tab name is given, so "Wiki" is used, and the list has no tab of that name.
  EXPECT_EQ(run(Login{.page = "/acme/bolt", .open = true}, *cap), 0);
  const std::string link = "https://wiki.example/auth/magic?t=abc&next=%2Facme%2Fbolt";
  // The new tab is placed by the panel of "Docs", p1; the editor's p0 is passed over although it
  // comes first. The proxy is set after the tab is opened, since that call refers to it by name.
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                         {"kestane", "workspace", "tabs"},
                         {"kestane", "webview", "open-or-refresh", "--name", "Wiki", "--url", link, "--panel-id", "p1"},
                         {"kestane", "webview", "set-proxy", "false", "--name", "Wiki"},
                     }));
  Json e = envelope(cap->out.text);
  EXPECT_EQ(e["hints"].back()["message"], "created tab \"Wiki\" and navigated it to the logged-in URL");
  EXPECT_EQ(e["data"]["public_url"], wiki.base_url() + "/acme/bolt");
}

TEST_F(AuthTest, OpenFailuresAreWarningsWithTheManualCommand) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  serve_link();
  struct Case {
    const char* name;
    std::string tabs;
    std::string fail_on;
    // How the hint must end. The last two cases are checked by their own branches below, so their
    // value here is not used.
    std::string message_end;
  };
  // The first two cases leave no pane to use: the editor does not count, and a tab without a
  // panelId cannot be addressed. In the last case a panelId without a name is enough to get as far
  // as the open call.
  const std::vector<Case> cases = {
      {"only the editor", R"({"tabs":[{"name":"Visual Studio Code","panelId":"p0"}]})", "",
       "no webview pane found to open the tab in"},
      {"no panel id", R"({"tabs":[{"name":"Other"}]})", "", "no webview pane found to open the tab in"},
      {"not JSON", "tabs: none", "", ""},
      {"open fails", R"({"tabs":[{"panelId":"p9"}]})", "open-or-refresh", "boom kestane webview open-or-refresh"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log());
    // Rewrites the script and its tabs reply for each case; the log was removed first because the
    // script appends to it.
    make_platform_cli(c.tabs, c.fail_on);
    auto cap = env.capture();
    EXPECT_EQ(run(Login{.open = true}, *cap), 0) << c.name;
    Json e = envelope(cap->out.text);
    // The link was created and printed, so login still succeeds; only the hand-off is reported as
    // a warning.
    EXPECT_EQ(e["status"], "ok") << c.name;
    const Json& h = e["hints"].back();
    EXPECT_EQ(h["code"], "WEBVIEW_OPEN_FAILED") << c.name;
    std::string msg = h["message"];
    EXPECT_EQ(msg.rfind("could not drive a webview tab: ", 0), 0u) << msg;
    if (std::string(c.name) == "not JSON") EXPECT_NE(msg.find("tabs list unparseable: "), std::string::npos) << msg;
    else if (std::string(c.name) == "open fails")
      EXPECT_NE(msg.find("zorv-cli kestane webview open-or-refresh --name Wiki --url <logged_in_url> --panel-id p9 "
                         "failed: boom kestane webview open-or-refresh"),
                std::string::npos)
          << msg;
    else
      EXPECT_TRUE(msg.ends_with(c.message_end)) << msg;
    // The sign-in link appears only in the data, never in a hint.
    EXPECT_EQ(e["hints"].dump().find("t=abc"), std::string::npos) << c.name;
    EXPECT_EQ(h["action"], "open it by hand");
    EXPECT_EQ(h["cmd"], "zorv-cli kestane webview navigate --name \"Wiki\" \"<logged_in_url>\"");
  }
}

TEST_F(AuthTest, OpenWithoutTheOtherTool) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  serve_link();
  // This folder is not created, so the tool cannot be found even on a machine that has it
  // installed.
  env.set("PATH", (env.home.path() / "empty-bin").string());
  auto cap = env.capture();
  EXPECT_EQ(run(Login{.open = true}, *cap), 0);
  Json e = envelope(cap->out.text);
  std::string msg = e["hints"].back()["message"];
  EXPECT_EQ(msg.rfind("could not drive a webview tab: zorv-cli not runnable: ", 0), 0u) << msg;
}

TEST_F(AuthTest, OpenRefusesALinkThatWouldBeReadAsOptions) {
  env.set("ZORV_WIKI_TOKEN", "tok");
  // The url begins with dashes, so as a plain argument to navigate it would be taken for an
  // option.
  serve_link(R"({"url":"--exec=evil x"})");
  // A "Wiki" tab is on offer, so an ordinary link would be passed straight to navigate here.
  make_platform_cli(R"({"tabs":[{"name":"Wiki","panelId":"p"}]})");
  auto cap = env.capture();
  EXPECT_EQ(run(Login{.open = true}, *cap), 0);
  // No log means no call at all: the link is checked before even the tabs are listed.
  EXPECT_TRUE(calls().empty()) << "the other tool was started";
  EXPECT_EQ(envelope(cap->out.text)["hints"].back()["code"], "WEBVIEW_OPEN_FAILED");
}

TEST(AuthGrammar, SubcommandsAndOptions) {
  struct Case {
    std::vector<std::string> words;
    AuthCommand expected;
  };
  // A bare "login" must equal Login{}, so the grammar's defaults have to agree with those of the
  // struct, the tab name included.
  const std::vector<Case> cases = {
      {{"token"}, Token{}},
      {{"token", "--set", "abc"}, Token{"abc"}},
      {{"logout"}, Logout{}},
      {{"login"}, Login{}},
      {{"login", "--next", "/n", "--page", "a/b", "--open", "--tab", "T"}, Login{"/n", "a/b", true, "T"}},
  };
  for (const auto& c : cases) {
    GrammarRun run = parse_with("auth", build_auth_command, c.words);
    ASSERT_NE(run.command_level(), nullptr) << c.words[0] << ": " << (run.exit() ? run.exit()->text : "");
    // Reads each auth subcommand, not just login; the result is compared as an AuthCommand.
    auto read = auth_login_from_matches(*run.command_level());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.words.back();
  }
  // A subcommand is required: auth alone is a usage error with status 2.
  GrammarRun bare = parse_with("auth", build_auth_command, {});
  ASSERT_NE(bare.exit(), nullptr);
  EXPECT_EQ(bare.exit()->status, 2);
  GrammarRun unknown = parse_with("auth", build_auth_command, {"signin"});
  ASSERT_NE(unknown.exit(), nullptr);
  EXPECT_NE(unknown.exit()->text.find("unrecognized subcommand 'signin'"), std::string::npos) << unknown.exit()->text;
}

}  // namespace
}  // namespace zw::test
