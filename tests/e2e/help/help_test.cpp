// The program's own help as a user sees it from the real binary: what is printed on which
// stream, the exit status, and that nothing reaches the wiki.
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Starts the real binary with different ways of asking for help and checks its stdout, stderr and
// exit status. The fixture points the program at a fake wiki and supplies a token, so a request
// could be made, and its teardown then checks that none was. Where several command lines must mean
// the same, one run's output serves as the reference and the others are compared with it byte for
// byte. Unknown words and verbs are covered too: they end with status 2 and guidance on stderr.
constexpr const char* kBanner = "zorv-wiki \u2014 the Zorv Wiki CLI\n";

struct Help : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(const std::vector<std::string>& args) const {
    return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "t0k").run(args);
  }
  // gtest calls this after each test body, so a help request that contacts the wiki fails its test
  // even when the printed text is right.
  void TearDown() override { EXPECT_TRUE(wiki.requests().empty()); }
};

// The + 1 keeps the newline: "ab\ncd" gives "ab\n", which is why the expected first lines end in
// one. Without a newline, npos + 1 wraps to 0 and the result is empty, so an unfinished line never
// matches.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST_F(Help, TheTopHelpAnswersEveryWayOfAsking) {
  const CliResult bare = run({});
  EXPECT_EQ(bare.status, 0) << bare;
  EXPECT_EQ(first_line(bare.out), kBanner);
  // The leading newline ties the heading to the start of a line, and the run of spaces pins the
  // column where the summaries begin.
  EXPECT_NE(bare.out.find("\nPILLARS\n  repo        "), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("\nMETA\n  whoami      "), std::string::npos) << bare.out;
  EXPECT_EQ(bare.err, "");
  // `help` followed by a verb such as whoami, or by an unknown word, falls back to the top help
  // with status 0.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"help", "whoami"}, {"help", "nosuch"}}) {
    CliResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, bare.out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
  // JSON mode from the environment plays no part in the help.
  CliResult env_json = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").run({"--help"});
  EXPECT_EQ(env_json.out, bare.out) << env_json;
}

TEST_F(Help, AllListsEveryPillarsVerbsUnderIt) {
  CliResult r = run({"--help", "--all"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(first_line(r.out), kBanner);
  // Both lines are searched for as one string, so the verb has to follow its pillar's line
  // directly.
  EXPECT_NE(r.out.find("  repo        operations on a page's file repository [git]\n"
                       "      clone          files-only working copy of a page (no .git) [git clone]\n"),
            std::string::npos)
      << r.out;
  // The space before the newline is part of the expected output. Running on into `release` shows
  // that secrets-list closes its pillar and that no blank line separates the pillars.
  EXPECT_NE(r.out.find("      secrets-list   list a package's configured secrets \n  release     "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Help, APillarAloneOrAfterHelpPrintsItsVerbs) {
  const CliResult repo = run({"repo"});
  EXPECT_EQ(repo.status, 0) << repo;
  EXPECT_EQ(first_line(repo.out), "zorv-wiki repo \u2014 operations on a page's file repository  [git]\n");
  // The blank line and the footer directly after `forks` make it the last verb listed.
  EXPECT_NE(repo.out.find("\n  forks          list a page's forks                \n\n"
                          "Run `zorv-wiki repo <verb> --help` for a verb's flags.\n"),
            std::string::npos)
      << repo.out;
  EXPECT_EQ(repo.err, "");
  // In the last form `background` is the value of --build-priority, so the search for the pillar
  // has to step over both words to reach `repo`.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help", "repo"}, {"repo", "--help"}, {"--build-priority", "background", "repo"}}) {
    CliResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, repo.out) << ::testing::PrintToString(args);
  }
  // An alias is resolved before printing: the heading names `issue`, not the word typed.
  CliResult discussion = run({"discussion"});
  EXPECT_EQ(discussion.status, 0) << discussion;
  EXPECT_EQ(first_line(discussion.out), "zorv-wiki issue \u2014 page issues (aka discussions)  [gh issue]\n");
}

TEST_F(Help, JsonFormsAreMachineReadable) {
  CliResult top = run({"--help", "--json"});
  EXPECT_EQ(top.status, 0) << top;
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
  // match, npos otherwise.
  EXPECT_EQ(top.out.rfind("{\n  \"name\": \"zorv-wiki\",\n  \"pillars\": [\n    {\n      \"name\": \"repo\",", 0), 0u)
      << top.out;
  EXPECT_NE(top.out.find("\n  \"meta\": {\n    \"name\": \"meta\",\n    \"summary\": \"cross-cutting verbs\","),
            std::string::npos);
  EXPECT_EQ(top.out.back(), '\n');
  EXPECT_EQ(top.err, "");

  CliResult page = run({"help", "page", "--json"});
  EXPECT_EQ(page.status, 0) << page;
  EXPECT_EQ(page.out.rfind("{\n  \"name\": \"page\",\n  \"summary\": \"page hero, visibility, stars, stats\",\n"
                           "  \"analog\": \"gh repo\",\n  \"verbs\": [\n    {\n      \"name\": \"delete\",",
                           0),
            0u)
      << page.out;
  EXPECT_NE(page.out.find("\"avail\": \"live\""), std::string::npos);
}

TEST_F(Help, AnUnknownFirstWordGetsGuidance) {
  // `pagge` is close enough to `page` for a suggestion; `xyzzyq` below resembles nothing and gets
  // the error without that line.
  CliResult r = run({"pagge"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: 'pagge' is not an zorv-wiki command\n"
            "  did you mean `page`?  (try `zorv-wiki page --help`)\n"
            "  run `zorv-wiki --help` for the command tree\n");

  r = run({"xyzzyq", "list"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.err,
            "error: 'xyzzyq' is not an zorv-wiki command\n"
            "  run `zorv-wiki --help` for the command tree\n");

  // With --json the same refusal becomes an envelope, still on stderr, so stdout stays empty for
  // whoever parses it.
  r = run({"xyzzyq", "--json"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "{\n"
            "  \"status\": \"error\",\n"
            "  \"data\": {\n"
            "    \"error\": \"unknown command 'xyzzyq'\"\n"
            "  },\n"
            "  \"hints\": [\n"
            "    {\n"
            "      \"level\": \"error\",\n"
            "      \"code\": \"UNKNOWN_COMMAND\",\n"
            "      \"message\": \"'xyzzyq' is not an zorv-wiki command\",\n"
            "      \"action\": \"run `zorv-wiki --help` for the command tree\",\n"
            "      \"cmd\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(Help, ReplyAndRespondAreGuidedToComment) {
  CliResult r = run({"pr", "reply"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: there is no `pr reply`: to answer on a PR use `pr comment`\n"
            "  $ zorv-wiki pr comment <owner>/<slug>#<n> --body-file <file>\n");

  // A reference that was given is repeated in the suggested command; without one, as above, the
  // placeholder stands there.
  r = run({"issue", "respond", "acme/bolt#4"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.err,
            "error: there is no `issue respond`: to answer on an issue use `issue comment`\n"
            "  $ zorv-wiki issue comment acme/bolt#4 --body-file <file>\n");

  // The alias is resolved here as well, so both the error and the suggested command say `issue`.
  r = run({"discussion", "reply", "--json"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_NE(r.err.find("\"error\": \"unknown verb 'issue reply'\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"cmd\": \"zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>\""),
            std::string::npos);
}

TEST_F(Help, LinesTheHelpDoesNotAnswerReachTheParser) {
  // A verb's --help is the parser's own generated text.
  CliResult r = run({"whoami", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  // The missing banner is the sign that the text did not come from the program's own help.
  EXPECT_EQ(r.out.find(kBanner), std::string::npos) << r.out;
  // --json alone has no words: the parser asks for a command.
  r = run({"--json"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("is not an zorv-wiki command"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zw::test
