// Aliases: the `alias` command and the start-up expansion.
#include <gtest/gtest.h>

#include "commands/alias/alias_command.h"
#include "config/config.h"
#include "grammar_util.h"
#include "support/json_util.h"
#include "support/local_command_env.h"

namespace zw::test {
namespace {

using namespace zw::alias;
using Words = std::vector<std::string>;

// Checks the alias set, list and rm commands, the expansion of a leading alias word, and the
// grammar that turns words into an AliasCommand. Command tests hand a command struct to
// run_alias_command with the folders of a LocalEnv and a capturing printer, then compare the
// printed envelope and the stored config text. Expansion tests write the config file and call
// expand_alias directly. Captures are separate, but the config file lasts for the whole test, so
// the order of calls matters. Text that does not parse is recorded here as a failure and becomes
// an empty value, so the caller's comparison still runs.
Json envelope(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

TEST(AliasCommand, SetPrintsAndStores) {
  LocalEnv env;
  auto cap = env.capture();
  ASSERT_TRUE(run_alias_command(Set{"pl", {"pkg", "list", "--json"}}, env.folders(), cap->printer));
  // The whole envelope is compared, so an extra field or hint fails too. The three words are
  // joined with single spaces into the stored string.
  EXPECT_EQ(envelope(cap->out.text),
            Json::parse(R"({"status":"ok","data":{"alias":"pl","expands_to":"pkg list --json"},"hints":[)"
                        R"({"level":"info","code":"ALIAS_SET","message":"'pl' now runs `pkg list --json`",)"
                        R"("cmd":"zorv-wiki pl"}]})"));
  // Pins the exact file text: unset fields are written as null, and there is no newline at the
  // end.
  EXPECT_EQ(*env.config_text(),
            "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null,\n  \"aliases\": {\n"
            "    \"pl\": \"pkg list --json\"\n  }\n}");
  // Owner-only access, because the same file can hold the API token.
  EXPECT_EQ(mode_of(env.config_file()), 0600u);

  // capture(false) selects human output, where the hint goes to standard error as text with its
  // command on a second line.
  auto human = env.capture(false);
  ASSERT_TRUE(run_alias_command(Set{"s", {"search", "power supply"}}, env.folders(), human->printer));
  EXPECT_EQ(human->err.text, "hint [ALIAS_SET]: 's' now runs `search power supply`\n  $ zorv-wiki s\n");
  // The join loses word boundaries: "power supply" went in as one word and comes back as two.
  EXPECT_EQ(expand_alias({"s"}, env.folders()), (Words{"search", "power", "supply"}));
}

TEST(AliasCommand, ReservedAndOptionLikeNamesAreRefusedBeforeReading) {
  LocalEnv env;
  const std::string damaged = "{broken";
  env.write_config(damaged);  // never read: the refusals come first
  for (const char* name : {"page", "discussion", "help", "alias", "whoami", "self-update", "part", "notifications"}) {
    auto cap = env.capture();
    auto r = run_alias_command(Set{name, {"x"}}, env.folders(), cap->printer);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), std::string("'") + name + "' is a built-in command; choose a different alias name");
  }
  auto dash = env.capture();
  auto r = run_alias_command(Set{"-x", {"y"}}, env.folders(), dash->printer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "alias name must not start with '-'");
  // The text is unchanged after the refusals, so they write nothing either.
  EXPECT_EQ(*env.config_text(), damaged);

  // The comparison is exact: other letter case is a free name; so is the empty name.
  std::filesystem::remove(env.config_file());
  // The broken file has to be gone by now: these names pass the checks, so set goes on to load the
  // config.
  for (const char* name : {"Help", "PAGE", ""}) {
    auto cap = env.capture();
    EXPECT_TRUE(run_alias_command(Set{name, {"config", "show"}}, env.folders(), cap->printer)) << name;
  }
}

TEST(AliasCommand, ListIsSortedAndRmLeavesAnEmptyMap) {
  LocalEnv env;
  auto nothing = env.capture();
  EXPECT_FALSE(run_alias_command(Rm{"x"}, env.folders(), nothing->printer));
  EXPECT_FALSE(std::filesystem::exists(env.home.app_config_dir())) << "a refused rm creates nothing";

  auto list0 = env.capture();
  // With no file, list succeeds and prints an empty map instead of null or an error.
  ASSERT_TRUE(run_alias_command(List{}, env.folders(), list0->printer));
  EXPECT_EQ(envelope(list0->out.text)["data"], Json::parse(R"({"aliases":{}})"));

  // Added out of order on purpose. Sorting is by byte, so the upper-case "Mid" comes before
  // "alpha".
  for (const char* n : {"zeta", "alpha", "Mid"}) {
    auto cap = env.capture();
    ASSERT_TRUE(run_alias_command(Set{n, {"config", n}}, env.folders(), cap->printer));
  }
  auto replace = env.capture();
  // Setting an existing name replaces its expansion; the list below has one "alpha", now "status".
  ASSERT_TRUE(run_alias_command(Set{"alpha", {"status"}}, env.folders(), replace->printer));
  auto list = env.capture();
  ASSERT_TRUE(run_alias_command(List{}, env.folders(), list->printer));
  // Compares positions in the printed text, so the result does not depend on how a parsed value
  // orders its keys.
  EXPECT_EQ(list->out.text.find("\"Mid\"") < list->out.text.find("\"alpha\""), true);
  EXPECT_EQ(envelope(list->out.text)["data"]["aliases"].dump(),
            R"({"Mid":"config Mid","alpha":"status","zeta":"config zeta"})");

  for (const char* n : {"zeta", "alpha", "Mid"}) {
    auto cap = env.capture();
    ASSERT_TRUE(run_alias_command(Rm{n}, env.folders(), cap->printer));
    EXPECT_EQ(envelope(cap->out.text)["data"], Json({{"removed", n}}));
  }
  // After the last removal the field stays as an empty map; it does not go back to null or
  // disappear.
  EXPECT_NE(env.config_text()->find("\"aliases\": {}"), std::string::npos);

  const std::string before = *env.config_text();
  auto missing = env.capture();
  auto r = run_alias_command(Rm{"nope"}, env.folders(), missing->printer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no alias named 'nope'");
  EXPECT_EQ(*env.config_text(), before);
}

TEST(AliasCommand, BrokenConfigFailsEverySubcommand) {
  LocalEnv env;
  // Valid JSON, but not a usable config: an array is read as the fields in order, and two elements
  // are too few for four.
  env.write_config("[null, null]");
  // List and rm need the file, and set must load it to keep the other fields, so each one reports
  // the error and leaves the text alone.
  for (const AliasCommand& cmd : {AliasCommand{Set{"x", {"y"}}}, AliasCommand{List{}}, AliasCommand{Rm{"x"}}}) {
    auto cap = env.capture();
    auto r = run_alias_command(cmd, env.folders(), cap->printer);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("invalid length 2, expected struct Config with 4 elements"), std::string::npos);
    EXPECT_EQ(*env.config_text(), "[null, null]");
  }
  // Expansion skips a broken file silently.
  EXPECT_EQ(expand_alias({"x", "y"}, env.folders()), (Words{"x", "y"}));
}

TEST(ExpandAlias, Cases) {
  LocalEnv env;
  env.write_config(
      "{\"aliases\": {\"pl\": \"pkg list\", \"cs\": \"config show\", \"blank\": \" \\t\\u3000\", "
      "\"\": \"status\", \"chain\": \"pl --json\", \"page\": \"whoami\", "
      "\"ws\": \"\\u00a0search\\u2003tight\\u200bword\\n--json\", \"q\": \"search \\\"a b\\\"\"}}");
  struct Case {
    Words in, out;
  };
  // Only the first word is replaced, and the remaining words follow it unchanged: {"pl", "--json"}
  // becomes "pkg", "list", then "--json".
  const std::vector<Case> cases = {
      {{}, {}},
      {{"pl", "--json"}, {"pkg", "list", "--json"}},
      {{"cs"}, {"config", "show"}},
      {{"--json", "pl"}, {"--json", "pl"}},     // an option first: no lookup
      {{"-v"}, {"-v"}},
      {{""}, {"status"}},                        // the empty word is looked up
      {{"PL"}, {"PL"}},                          // exact case only
      {{"blank", "x"}, {"blank", "x"}},          // only white space: unchanged
      {{"chain"}, {"pl", "--json"}},             // expanded once
      {{"page", "x"}, {"whoami", "x"}},          // a hand-written alias beats the command
      {{"x", "pl"}, {"x", "pl"}},                // only the first word
      {{"ws"}, {"search", "tight\u200bword", "--json"}},  // Unicode White_Space; U+200B is not
      {{"q"}, {"search", "\"a", "b\""}},         // no quoting
  };
  // The first word labels a failure; the guard is for the empty list, which has no element 0.
  for (const auto& c : cases) EXPECT_EQ(expand_alias(c.in, env.folders()), c.out) << (c.in.empty() ? "" : c.in[0]);
}

TEST(ExpandAlias, OptionFirstDoesNotReadTheFile) {
  LocalEnv env;
  // A folder stands where the file should be. The first call returns its words because of the
  // leading option; the second does try to read, fails, and also returns its words unchanged.
  std::filesystem::create_directories(env.config_file());  // reading it would fail; it is not read
  EXPECT_EQ(expand_alias({"-x"}, env.folders()), (Words{"-x"}));
  EXPECT_EQ(expand_alias({"pl"}, env.folders()), (Words{"pl"}));
}

// After the name, the remaining words belong to the expansion, even those that look like options,
// such as --json or -X. A leading "--" lets "-x" through as a name here; refusing it is left to
// run_alias_command.
TEST(AliasGrammar, ExpansionTakesTheRestOfTheLine) {
  struct Case {
    Words words;
    AliasCommand expected;
  };
  const std::vector<Case> cases = {
      {{"set", "pl", "pkg", "list"}, Set{"pl", {"pkg", "list"}}},
      {{"set", "x", "pkg", "list", "--json"}, Set{"x", {"pkg", "list", "--json"}}},
      {{"set", "x", "api", "-X", "POST", "/p"}, Set{"x", {"api", "-X", "POST", "/p"}}},
      {{"set", "--", "-x", "y"}, Set{"-x", {"y"}}},
      {{"list"}, List{}},
      {{"rm", "pl"}, Rm{"pl"}},
  };
  for (const auto& c : cases) {
    GrammarRun run = parse_with("alias", build_alias_command, c.words);
    // A null command level means parsing ended in an exit, so the test must stop before it is
    // dereferenced; the exit text explains why.
    ASSERT_NE(run.command_level(), nullptr) << c.words[0] << ": " << (run.exit() ? run.exit()->text : "");
    auto read = read_alias_command(*run.command_level());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.words.back();
  }
  // A name without an expansion is a usage error: status 2, with the missing value named in the
  // text.
  GrammarRun no_expansion = parse_with("alias", build_alias_command, {"set", "pl"});
  ASSERT_NE(no_expansion.exit(), nullptr);
  EXPECT_EQ(no_expansion.exit()->status, 2);
  EXPECT_NE(no_expansion.exit()->text.find("<EXPANSION>"), std::string::npos) << no_expansion.exit()->text;
}

}  // namespace
}  // namespace zw::test
