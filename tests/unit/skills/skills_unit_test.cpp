// The skills pieces in-process: where a source is looked for, name selection, the grammar, and
// a machine without a home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/cli.h"
#include "commands/skills/skills_command.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::skills {
namespace {

namespace fs = std::filesystem;
using test::TempHome;
using test::write_file;

// Exercises the skills commands in-process, without a real installation. Each environment is made
// from a map of variables and a pretended executable path, and that path decides where the search
// for SKILL.md sources starts. The tests go from finding and reading a source, through choosing
// names and parsing words, to running whole commands with printed output captured in memory. The
// second callable given to KnownFolders returns nothing, so an empty HOME in the map leaves no
// home folder to fall back on.
SkillsEnvironment environment_for(const test::MapEnv& env, const fs::path& exe) {
  SkillsEnvironment e{platform::KnownFolders(env.lookup(), [] { return std::optional<std::string>(); }), {}};
  e.executable_path = [exe]() -> Result<fs::path> { return exe; };
  e.env = env.lookup();
  return e;
}

TEST(SkillSource, FourFoldersAboveTheProgramsFolderButNotFive) {
  TempHome home;
  const fs::path exe = home.path() / "1" / "2" / "3" / "4" / "5" / "bin" / "zorv-wiki";
  // bin, 5, 4, 3, 2 are tried: "2" is four levels above "bin".
  write_file(home.path() / "1" / "2" / "skills" / "publishing" / "SKILL.md", "four up");
  write_file(home.path() / "1" / "skills" / "installing" / "SKILL.md", "five up");
  write_file(home.path() / "1" / "2" / "3" / "4" / "5" / "bin" / "skills" / "zorv-wiki-cli" / "SKILL.md", "beside");
  // From bin the walk climbs 5, 4, 3 and 2, and finds the source in the last of them. One more
  // step would reach 1, where installing lies, so that name must not be found.
  EXPECT_EQ(find_skill_source("publishing", exe), home.path() / "1" / "2" / "skills" / "publishing" / "SKILL.md");
  EXPECT_EQ(find_skill_source("installing", exe), std::nullopt);
  EXPECT_TRUE(find_skill_source("zorv-wiki-cli", exe));

  test::MapEnv env;
  env.vars["HOME"] = home.path().string();
  // The result has two layers: a failed Result means the source could not be read, while an empty
  // optional inside a good Result means there was none. Both must be checked before the double
  // dereference.
  auto text = read_skill_source("publishing", environment_for(env, exe));
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "four up");
  auto none = read_skill_source("installing", environment_for(env, exe));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Near the root the walk ends there.
  EXPECT_EQ(find_skill_source("publishing", "/zorv-wiki"), std::nullopt);
}

TEST(SkillSource, AnUnreadableSourceIsReadingError) {
  TempHome home;
  const fs::path exe = home.path() / "bin" / "zorv-wiki";
  // A folder called SKILL.md exists at the right path but cannot be read as a file.
  fs::create_directories(home.path() / "skills" / "publishing" / "SKILL.md");
  // 0xC3 opens a two-byte UTF-8 sequence and "(" is not a continuation byte, so this file can be
  // opened but its text is not valid UTF-8.
  write_file(home.path() / "skills" / "installing" / "SKILL.md", "\xC3(");
  test::MapEnv env;
  for (const char* name : {"publishing", "installing"}) {
    auto r = read_skill_source(name, environment_for(env, exe));
    // A source that was found but cannot be used must be an error. Reporting it as absent would
    // hide the broken file.
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().outermost(),
              "reading " + (home.path() / "skills" / name / "SKILL.md").string());
  }
}

TEST(SkillsSelection, NamesAreExactAndKeptInOrder) {
  // An empty selection means every bundled skill, in this fixed order.
  EXPECT_EQ(*select_bundled_skills({}), (std::vector<std::string>{"zorv-wiki-cli", "publishing", "installing"}));
  // Duplicates are kept, so callers of the selection must cope with the same name twice.
  EXPECT_EQ(*select_bundled_skills({"installing", "installing"}),
            (std::vector<std::string>{"installing", "installing"}));
  // Matching is case-sensitive, and the first unknown name ends the selection: x is unknown too
  // but is not mentioned.
  auto bad = select_bundled_skills({"publishing", "Installing", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown skill 'Installing'. Available: zorv-wiki-cli, publishing, installing");
}

TEST(SkillsGrammar, ReadsEachSubcommand) {
  struct Case {
    std::vector<std::string> words;
    SkillsCommand expected;
  };
  const Case cases[] = {
      {{"skills", "install"}, Install{}},
      {{"skills", "install", "publishing", "installing"}, Install{{"publishing", "installing"}}},
      {{"skills", "remove", "publishing"}, Remove{{"publishing"}}},
      {{"skills", "list", "--json"}, List{}},
  };
  for (const Case& c : cases) {
    auto parsed = cli::parse_cli("zorv-wiki", c.words);
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed)) << c.words[1];
    const auto& command = std::get<cli::Cli>(parsed).command;
    ASSERT_TRUE(std::holds_alternative<cli::Skills>(command));
    EXPECT_EQ(std::get<cli::Skills>(command).command, c.expected) << c.words[1];
  }
  EXPECT_FALSE(std::holds_alternative<cli::Cli>(cli::parse_cli("zorv-wiki", std::vector<std::string>{"skills", "list", "x"})));
  EXPECT_FALSE(std::holds_alternative<cli::Cli>(cli::parse_cli("zorv-wiki", std::vector<std::string>{"skills", "add"})));
}

TEST(SkillsWithoutHome, InstallFailsAndListReportsNothingInstalled) {
  TempHome home;
  test::MapEnv env;
  // HOME is present but empty, and the errors below show that this counts as not set.
  env.vars["HOME"] = "";
  // The source does exist beside bin, so the failures below come from the home folder and not from
  // the search.
  write_file(home.path() / "skills" / "zorv-wiki-cli" / "SKILL.md", "x");
  SkillsEnvironment e = environment_for(env, home.path() / "bin" / "zorv-wiki");
  output::MemorySink out, err;
  output::Printer printer(out, err, false);
  auto install = run_skills(Install{}, e, printer);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().outermost(), "Could not determine home directory");
  EXPECT_NE(install.error().text().find("HOME is not set"), std::string::npos) << install.error().text();
  auto remove = run_skills(Remove{}, e, printer);
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().outermost(), "Could not determine home directory");
  EXPECT_NE(remove.error().text().find("HOME is not set"), std::string::npos) << remove.error().text();
  // The failed commands must print nothing, and the JSON check below also depends on it because it
  // parses everything collected in out.
  EXPECT_EQ(out.text, "");
  // Listing needs no home folder: it reports each skill as not installed, with a null path, and
  // returns 0.
  auto list = run_skills(List{}, e, printer);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, 0);
  EXPECT_EQ(Json::parse(out.text), Json::parse(R"({"skills": [
      {"name": "zorv-wiki-cli", "installed": false, "path": null},
      {"name": "publishing", "installed": false, "path": null},
      {"name": "installing", "installed": false, "path": null}], "dir": "~/.claude/skills"})"));
}

}  // namespace
}  // namespace zw::skills
