// The command line as a user sees it: exit status and both streams of the real binary, and
// nothing sent to the wiki by a line that is refused or not yet served.
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

constexpr const char* kMoreInfo = "\n\nFor more information, try '--help'.\n";

struct Fixture : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(const std::vector<std::string>& args) const { return CliRun(home).wiki(wiki).run(args); }
  void TearDown() override { EXPECT_TRUE(wiki.requests().empty()); }
};

using CommandLine = Fixture;

TEST_F(CommandLine, VersionFormsPrintTheVersion) {
  for (const char* form : {"--version", "-v", "-V"}) {
    CliResult r = run({form});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "zorv-wiki 1.8.52\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLine, VersionAfterACommandIsRefused) {
  CliResult r = run({"whoami", "--version"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("error: unexpected argument '--version' found\n\nUsage: zorv-wiki whoami [OPTIONS]") +
                       kMoreInfo);
}

TEST_F(CommandLine, ABadSortListsTheAcceptedValues) {
  CliResult r = run({"inbox", "--sort", "Newest"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("error: invalid value 'Newest' for '--sort <SORT>'\n"
                               "  [possible values: unread-first, newest]\n"
                               "  tip: a similar value exists: 'newest'\n\n"
                               "Usage: zorv-wiki inbox [OPTIONS] [COMMAND]") +
                       kMoreInfo);
}

TEST_F(CommandLine, JsonAloneIsRefusedInPlainText) {
  CliResult r = run({"--json"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("error: 'zorv-wiki' requires a subcommand\n\nUsage: zorv-wiki [OPTIONS] <COMMAND>") +
                       kMoreInfo);
}

TEST_F(CommandLine, ParseErrorsInJsonModeArePlainTextOnStandardError) {
  for (const auto& args : {std::vector<std::string>{"inbox", "--limit", "-1", "--json"},
                           std::vector<std::string>{"part", "request"}}) {
    CliResult env = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").run(args);
    CliResult flag = run({"--json", "inbox", "--limit", "x"});
    for (const CliResult* r : {&env, &flag}) {
      EXPECT_EQ(r->status, 2) << *r;
      EXPECT_EQ(r->out, "");
      EXPECT_TRUE(r->err.starts_with("error: ")) << *r;
      EXPECT_EQ(r->err.find('{'), std::string::npos) << *r;
    }
  }
}

TEST_F(CommandLine, LimitIsReadAsAWholeNumber) {
  // 010 is ten, not octal: the line parses and the command asks for ten.
  wiki.route("GET", "/api/part-request/batches", Reply::json(200, R"({"batches":[]})"));
  CliResult ok = run({"part", "batch", "list", "--limit", "010"});
  EXPECT_EQ(ok.status, 0) << ok;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].target, "/api/part-request/batches?limit=10");
  wiki.clear_requests();
  CliResult negative = run({"inbox", "--limit", "-1"});
  EXPECT_EQ(negative.status, 2) << negative;
  EXPECT_TRUE(negative.err.starts_with("error: invalid value '-1' for '--limit <LIMIT>': not a whole number\n"))
      << negative;
  CliResult huge = run({"inbox", "--limit", "123456789012345678901"});
  EXPECT_EQ(huge.status, 2) << huge;
  EXPECT_TRUE(huge.err.starts_with(
      "error: invalid value '123456789012345678901' for '--limit <LIMIT>': number too large\n"))
      << huge;
}

TEST_F(CommandLine, BuildPriorityAdmitsOnlyBackground) {
  CliResult r = run({"--build-priority", "fast", "whoami"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(r.err.starts_with("error: invalid value 'fast' for '--build-priority <PRIORITY>'\n"
                                "  [possible values: background]\n"))
      << r;
}

TEST_F(CommandLine, AnUnknownSubcommandEndsInTheParserWithStatusTwoInEitherMode) {
  CliResult r = run({"admin", "clone", "acme/board", "--whatever"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: unrecognized subcommand 'clone'\n\nUsage: zorv-wiki admin ")) << r;
  CliResult j = run({"admin", "list", "--json"});
  EXPECT_EQ(j.status, 2) << j;
  EXPECT_EQ(j.out, "");
  EXPECT_TRUE(j.err.starts_with("error: unrecognized subcommand 'list'\n")) << j;
  EXPECT_EQ(j.err.find("\"status\""), std::string::npos) << j;
}

TEST_F(CommandLine, ABareCommandShowsItsHelpOnStandardError) {
  // A bare pillar (`part`) gets the help system's page; a bare meta command reaches the parser.
  CliResult r = run({"config"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Manage CLI configuration")) << r;
  EXPECT_NE(r.err.find("Usage: zorv-wiki config [OPTIONS] <COMMAND>\n"), std::string::npos) << r;
}

TEST_F(CommandLine, HelpReachedByTheParserGoesToStandardOutput) {
  CliResult r = run({"part", "request", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Usage: zorv-wiki part request [OPTIONS] [MPN]\n"), std::string::npos) << r;
}

TEST_F(CommandLine, ArgumentsThatAreNotUtf8AreRefused) {
  CliResult r = run({"part", "candidates", "LM\xFF"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_TRUE(r.err.starts_with("error: invalid value 'LM\xEF\xBF\xBD' for '<QUERY>': not valid UTF-8\n")) << r;
}

}  // namespace
}  // namespace zw::test
