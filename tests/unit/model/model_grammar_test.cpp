// The `model` grammar and reader, through the real parser.
#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using namespace zw::model;

// Runs the words through the real parser and takes out the model command, so a comparison covers
// both which record was chosen and its fields.
model::ModelCommand model_of(const Words& w) { return as<Model>(parsed(w)).command; }

TEST(ModelGrammar, LinesBecomeTheirRecords) {
  struct Case {
    Words words;
    ModelCommand want;
  };
  // An option left out stays nullopt or takes its default, 600 for the timeout and 30 for appear.
  // An explicit limit of 0 is kept as 0 and is not treated as absent. 4294967295 is the largest
  // 32-bit unsigned value and must pass unchanged. A timeout of 20 with an appear of 30 is
  // accepted, so the grammar does not compare the two.
  const Case cases[] = {
      {{"model", "status", "acme/r1"}, model::Status{"acme/r1"}},
      {{"model", "builds", "acme/r1"}, Builds{"acme/r1", std::nullopt, std::nullopt}},
      {{"model", "builds", "acme/r1", "--limit", "0"}, Builds{"acme/r1", 0u, std::nullopt}},
      {{"model", "builds", "acme/r1", "--limit", "5000", "--before", "40"}, Builds{"acme/r1", 5000u, 40u}},
      {{"model", "builds", "acme/r1", "--limit", "4294967295"}, Builds{"acme/r1", 4294967295u, std::nullopt}},
      {{"model", "report", "acme/r1"}, Report{"acme/r1", std::nullopt}},
      {{"model", "report", "acme/r1", "42"}, Report{"acme/r1", 42u}},
      {{"model", "wait", "acme/r1"}, Wait{"acme/r1", std::nullopt, std::nullopt, 600, 30}},
      {{"model", "wait", "acme/r1", "--timeout", "20", "--appear", "30"}, Wait{"acme/r1", std::nullopt, std::nullopt, 20, 30}},
      {{"model", "wait", "acme/r1", "--build", "43"}, Wait{"acme/r1", 43u, std::nullopt, 600, 30}},
      {{"model", "wait", "acme/r1", "--after", "42"}, Wait{"acme/r1", std::nullopt, 42u, 600, 30}},
      {{"model", "rebuild", "acme/r1"}, Rebuild{"acme/r1", false, 600}},
      {{"model", "rebuild", "acme/r1", "--wait"}, Rebuild{"acme/r1", true, 600}},
      {{"model", "rebuild", "acme/r1", "--wait", "--timeout", "10"}, Rebuild{"acme/r1", true, 10}},
      {{"model", "plan", "pg_7f3a"}, Plan{"pg_7f3a"}},
      {{"model", "history", "acme/r1", "--slot", "Model Web", "--limit", "2"},
       History{"acme/r1", std::string("Model Web"), 2u, std::nullopt}},
      {{"model", "import", "acme/r1", "--owner", "me"}, Import{"acme/r1", "me", std::nullopt}},
      {{"model", "import", "acme/r1", "--owner", "me", "--name", "R1"}, Import{"acme/r1", "me", std::string("R1")}},
      // The reference is typed text: the grammar does not judge it.
      {{"model", "status", "acme/.."}, model::Status{"acme/.."}},
  };
  for (const Case& c : cases) EXPECT_EQ(model_of(c.words), c.want) << show(c.words);
}

TEST(ModelGrammar, UsageErrorsAreRefusedWithStatusTwo) {
  struct Case {
    Words words;
    std::string first;
  };
  // An empty first means that just the exit status is checked. The limits 4294967296 and -1 lie
  // directly outside the 32-bit unsigned range, --timeout on a rebuild is refused without --wait,
  // and a report number must be numeric.
  const Case cases[] = {
      {{"model", "wait", "acme/r1", "--build", "1", "--after", "2"},
       "error: the argument '--after <AFTER>' cannot be used with '--build <BUILD>'"},
      {{"model", "rebuild", "acme/r1", "--timeout", "5"}, ""},
      {{"model", "builds", "acme/r1", "--limit", "4294967296"}, ""},
      {{"model", "builds", "acme/r1", "--limit", "-1"}, ""},
      {{"model", "import", "acme/r1"}, ""},
      {{"model", "status"}, ""},
      {{"model", "wait"}, ""},
      {{"model", "report", "acme/r1", "x"}, ""},
      {{"model", "wait", "acme/r1", "-t", "5"}, ""},  // no short forms
  };
  for (const Case& c : cases) {
    args::Exit e = refused(c.words);
    EXPECT_EQ(e.status, 2) << show(c.words) << e.text;
    // The exact first line is compared where the row gives one, which pins the wording for two
    // options that exclude each other.
    if (!c.first.empty()) {
      EXPECT_EQ(first_line(e.text), c.first) << show(c.words);
    }
  }
  // The refusal must name the option that is missing: --owner for an import, and --wait for a
  // rebuild that has a timeout.
  EXPECT_NE(refused({"model", "import", "acme/r1"}).text.find("--owner <OWNER>"), std::string::npos);
  EXPECT_NE(refused({"model", "rebuild", "acme/r1", "--timeout", "5"}).text.find("--wait"), std::string::npos);
}

TEST(ModelGrammar, ModelAloneShowsItsHelpWithTheSubcommandsInOrder) {
  args::Exit e = refused({"model"});
  const std::vector<std::string> names = {"status", "builds", "report", "wait", "rebuild", "plan", "history", "import"};
  // Each search starts where the last name was found, so a subcommand listed before its
  // predecessor is not found and the test fails. The blanks around the name keep it from matching
  // inside a longer word.
  std::size_t at = 0;
  for (const std::string& name : names) {
    // The ASSERT stops the loop on a missing name, since npos would be no use as the next starting
    // point.
    const std::size_t found = e.text.find("  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << e.text;
    at = found;
  }
  EXPECT_NE(e.text.find("A page's registry-built 3D models"), std::string::npos) << e.text;
}

TEST(ModelGrammar, HelpShowsDefaultsAndTheQuotedHistoryAbout) {
  // Help also ends the parse, so it arrives through refused like a usage error, but with status 0
  // where a usage error has 2.
  args::Exit wait = refused({"model", "wait", "--help"});
  EXPECT_EQ(wait.status, 0);
  EXPECT_NE(wait.text.find("[default: 600]"), std::string::npos) << wait.text;
  EXPECT_NE(wait.text.find("[default: 30]"), std::string::npos) << wait.text;
  args::Exit history = refused({"model", "history", "--help"});
  // The inner quotation marks belong to the help text and must be printed as they are.
  EXPECT_NE(history.text.find("answers \"why did my model change\""), std::string::npos) << history.text;
}

}  // namespace
}  // namespace zw::cli::test
