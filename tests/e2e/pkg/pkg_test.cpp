// `pkg` and `repo` end to end: the verbs that run now (list, why), the unknown-verb refusal,
// the stubs, and what the parser answers before any of them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::TempHome;
using test::parse_json;

// Runs the built program against a temporary home and a fake wiki, and checks its exit status, its
// two output streams and the requests it sent. The fixture points the package store at a folder
// under the home, so a test controls `list` and `why` by writing store/.installed.json first,
// while `update` and `deprecate` are answered by the wiki. Request counts add up within a test
// until they are cleared, so a count covers each run since the last clear. This sample index mixes
// an object of dependencies, an array of them, and an entry without an owner.
constexpr const char* kIndex = R"({
  "acme/tool": {"version": "1.0.0", "type": "app", "owner": "acme", "slug": "tool", "dependencies": {"acme/tool": "^1"}},
  "acme/lib": {"version": "2.1.0", "type": "skill", "slug": "lib", "dependencies": ["x"]},
  "beta/app": {"version": "0.1.0", "type": "app", "owner": "beta", "slug": "app",
               "dependencies": {"acme/tool": "^1", "acme/lib": "*"}}
})";

struct PkgE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  // Returns the run unstarted so that a test can add to its environment first, as the loader trace
  // test does. The store prefix is the same folder the tests fill through home.write("store/...").
  CliRun runner() const {
    CliRun run(home);
    run.wiki(wiki).env("ZORVPKG_PREFIX", (home.path() / "store").string());
    return run;
  }
  CliResult run(const std::vector<std::string>& args) const { return runner().run(args); }
};

TEST_F(PkgE2E, ListCountsRowsInFileOrder) {
  home.write("store/.installed.json", kIndex);
  CliResult r = run({"pkg", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  // The dump pins field order as well as values. Rows follow the file, since sorting would put
  // acme/lib first. Only an object of dependencies is counted, so the array ["x"] gives 0, and the
  // missing owner becomes null instead of being taken from the key.
  EXPECT_EQ(env["data"].dump(),
            R"({"count":3,"packages":[)"
            R"({"name":"acme/tool","version":"1.0.0","type":"app","owner":"acme","dependencies":1},)"
            R"({"name":"acme/lib","version":"2.1.0","type":"skill","owner":null,"dependencies":0},)"
            R"({"name":"beta/app","version":"0.1.0","type":"app","owner":"beta","dependencies":2}]})");
  EXPECT_EQ(wiki.request_count(), 0u);

  // A truncated index is read as an empty one: the command still succeeds and prints a count of 0.
  home.write("store/.installed.json", "[1, 2");
  CliResult damaged = run({"pkg", "list"});
  ASSERT_EQ(damaged.status, 0) << damaged;
  EXPECT_EQ(damaged.out, "{\n  \"count\": 0,\n  \"packages\": []\n}\n");
}

TEST_F(PkgE2E, WhyResolvesABareSlugAndListsEveryDependent) {
  home.write("store/.installed.json", kIndex);
  CliResult r = run({"pkg", "why", "tool", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // acme/tool lists itself as a dependency, so it counts among its own dependents and the total is
  // 2. The raw string needs the x delimiter because the text holds )" after "package(s", which
  // would end a plain one.
  EXPECT_EQ(parse_json(r.out)["data"].dump(),
            R"x({"package":"acme/tool","reason":"required by 2 installed package(s)",)x"
            R"("dependents":[["acme/tool","acme/tool"],["beta/app","acme/tool"]]})");

  CliResult direct = run({"pkg", "why", "beta/app"});
  ASSERT_EQ(direct.status, 0) << direct;
  EXPECT_NE(direct.out.find("\"reason\": \"installed directly (no other installed package depends on it)\""),
            std::string::npos)
      << direct;

  // Two installed packages now share the slug, so the bare name picks neither and is answered as
  // not installed.
  home.write("store/.installed.json",
             R"({"acme/tool": {"slug": "tool"}, "beta/tool": {"slug": "tool"}})");
  CliResult two = run({"pkg", "why", "tool"});
  EXPECT_EQ(two.status, 1) << two;
  EXPECT_EQ(two.out, "");
  EXPECT_NE(two.err.find("tool is not installed"), std::string::npos) << two;
  CliResult missing = run({"pkg", "why", "acme/none", "--json"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("acme/none is not installed"), std::string::npos) << missing;
}

TEST_F(PkgE2E, UnknownVerbsSuggestTheClosestVerb) {
  struct Case {
    std::string verb;
    std::string action;
    std::string cmd;
  };
  // The first three are one letter away from a real verb and get that verb's help. The last is
  // close to none, so the hint falls back to the list of verbs.
  const Case cases[] = {
      {"vouchs", "did you mean `pkg vouch`?", "zorv-wiki pkg vouch --help"},
      {"instal", "did you mean `pkg install`?", "zorv-wiki pkg install --help"},
      {"lnt", "did you mean `pkg lint`?", "zorv-wiki pkg lint --help"},
      {"frobnicate", "list the pkg verbs", "zorv-wiki pkg --help"},
  };
  for (const Case& c : cases) {
    // The stray --x shows that an unknown verb is refused before its options are parsed: the
    // status is 1, not the parser's 2.
    CliResult r = run({"pkg", c.verb, "--x", "--json"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["data"].dump(), R"({"pillar":"pkg","verb":")" + c.verb + R"("})");
    // Stops the test here when the hint is missing, since the lines below index into the array.
    ASSERT_EQ(env["hints"].size(), 1u) << r;
    EXPECT_EQ(env["hints"][0]["code"], "PKG_UNKNOWN_VERB");
    EXPECT_EQ(env["hints"][0]["message"], "`pkg " + c.verb + "` is not a pkg verb");
    EXPECT_EQ(env["hints"][0]["action"], c.action);
    EXPECT_EQ(env["hints"][0]["cmd"], c.cmd);
  }
  CliResult human = run({"pkg", "frobnicate", "--x"});
  EXPECT_EQ(human.status, 1) << human;
  EXPECT_EQ(human.out, "");
  EXPECT_NE(human.err.find("\"verb\": \"frobnicate\""), std::string::npos) << human;
  EXPECT_NE(human.err.find("error [PKG_UNKNOWN_VERB]: `pkg frobnicate` is not a pkg verb\n  -> list the pkg verbs"),
            std::string::npos)
      << human;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgE2E, StubsParseFirstAndHelpComesFromTheParser) {
  CliResult bogus = run({"pkg", "install", "--bogus"});
  EXPECT_EQ(bogus.status, 2) << bogus;
  EXPECT_NE(bogus.err.find("unexpected argument '--bogus'"), std::string::npos) << bogus;

  // A wiki that does not know the package: the resolver's refusal is the verb's error.
  CliResult update = run({"pkg", "update", "acme/x"});
  EXPECT_EQ(update.status, 1) << update;
  EXPECT_EQ(update.out, "");
  EXPECT_NE(update.err.find("\"http_status\": 404"), std::string::npos) << update;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].target, "/api/packages/resolve");
  wiki.clear_requests();

  // After the message's first word, "-h" is one more word of it.
  wiki.route("PUT", "/api/packages/x/1/deprecate", Reply::json(200, "{}"));
  // The words after the version are joined with a space, so the message sent is "see -h". Without
  // a word before it, as in the next run, -h asks for help.
  CliResult see = run({"pkg", "deprecate", "x@1", "see", "-h"});
  EXPECT_EQ(see.status, 0) << see;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, R"({"message":"see -h"})");
  wiki.clear_requests();

  CliResult verb_help = run({"pkg", "deprecate", "x@1", "-h"});
  EXPECT_EQ(verb_help.status, 0) << verb_help;
  EXPECT_EQ(verb_help.out.substr(0, 62), "Deprecate (or, with an empty message, un-deprecate) a version\n");

  CliResult help = run({"pkg", "help"});
  EXPECT_EQ(help.status, 0) << help;
  EXPECT_NE(help.out.find("\n  secrets-list "), std::string::npos) << help;
  EXPECT_EQ(help.err, "");

  CliResult dotted = run({"repo", "forks", "acme/.."});
  EXPECT_EQ(dotted.status, 1) << dotted;
  CliResult bare_clone = run({"repo", "clone"});
  EXPECT_EQ(bare_clone.status, 2) << bare_clone;
  // The requests were last cleared before the help runs, so this covers both help forms, the
  // refused ".." slug and the clone without an argument.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgE2E, ListAndTheRefusalLoadNoHeavyLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(ZORV_SANITIZED_BUILD)
  GTEST_SKIP() << "sanitizer builds link the program dynamically";
#endif
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"pkg", "list"}, std::vector<std::string>{"pkg", "frobnicate"}}) {
    // LD_DEBUG=files makes the glibc loader write each library it opens to standard error.
    CliResult r = runner().env("LD_DEBUG", "files").run(line);
    // Without a trace the checks below would pass on empty text, so libc has to appear in it
    // first.
    ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "no loader trace:\n" << r.err;
    std::istringstream trace(r.err);
    for (std::string l; std::getline(trace, l);)
      for (const char* lib : {"file=libcurl", "file=libssl", "file=libcrypto", "file=libarchive", "file=libicu"})
        EXPECT_EQ(l.find(lib), std::string::npos) << line[1] << ": " << l;
  }
}

}  // namespace
}  // namespace zw
