// `skills` as a user runs it: the program placed inside a checkout, the copies it leaves in
// both agents' folders, and the refusals that change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/cli_run.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// The order matters: the tests expect the same one in the JSON results and in the "Available:"
// text.
const char* const kNames[] = {"zorv-wiki-cli", "publishing", "installing"};

// `home` must stay declared before `checkout` and `exe`, whose initialisers call `home.path()`;
// members are initialised in order of declaration. The program sits in `c/d/bin` below the
// checkout, so it has to look through its parent folders to find `skills`.
class Skills : public ::testing::Test {
 protected:
  TempHome home;
  fs::path checkout = home.path() / "a" / "b";
  fs::path exe = home.path() / "a" / "b" / "c" / "d" / "bin" / "zorv-wiki";

  void SetUp() override {
    place_program(exe);
    // Each file holds its own skill's name, so a copy that landed in the wrong folder would be
    // noticed.
    for (const char* name : kNames) write_file(checkout / "skills" / name / "SKILL.md", std::string("# ") + name + "\n");
    write_file(checkout / "skills" / "publishing" / "extra.md", "not copied");
  }

  // A hard link costs no copying and, unlike a symbolic link, leads back to no other path, so the
  // program finds itself at `where`. Linking fails across file systems, and then the file is
  // copied. The parent folders come first because neither call creates them.
  static void place_program(const fs::path& where) {
    fs::create_directories(where.parent_path());
    if (::link(kZorvWikiBin, where.c_str()) != 0) fs::copy_file(kZorvWikiBin, where);
  }

  CliResult run(const std::vector<std::string>& args) const { return CliRun(home).program(exe).run(args); }

  // A failed parse is reported with the whole run, then a default Json is returned so that the
  // test carries on without reading an empty result.
  Json out_json(const CliResult& r) const {
    auto parsed = json::parse(r.out);
    EXPECT_TRUE(parsed) << r;
    return parsed ? *parsed : Json();
  }
  fs::path claude(const std::string& name) const { return home.path() / ".claude" / "skills" / name / "SKILL.md"; }
  fs::path codex(const std::string& name) const { return home.path() / ".codex" / "skills" / name / "SKILL.md"; }
};

TEST_F(Skills, InstallCopiesEachSkillIntoBothFolders) {
  // With no names given, all three skills are installed.
  CliResult r = CliRun(home).program(exe).env("CODEX_HOME", (home.path() / "elsewhere").string()).run({"skills", "install"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(out_json(r), Json::parse(R"({"installed": ["zorv-wiki-cli", "publishing", "installing"],
                                         "dir": "~/.claude/skills"})"));
  EXPECT_EQ(r.err, "");
  // Codex's copies go where that agent reads them: CODEX_HOME when it is set.
  const fs::path elsewhere = home.path() / "elsewhere" / "skills";
  for (const char* name : kNames) {
    EXPECT_EQ(read_file(claude(name)), std::string("# ") + name + "\n");
    EXPECT_EQ(read_file(elsewhere / name / "SKILL.md"), std::string("# ") + name + "\n");
  }
  // Only SKILL.md is taken from a skill's folder; the extra file from SetUp stays behind.
  EXPECT_FALSE(fs::exists(home.path() / ".claude" / "skills" / "publishing" / "extra.md"));
  EXPECT_FALSE(fs::exists(home.path() / ".codex"));

  // CODEX_HOME has to be given again: each run is a process of its own, and this one must look in
  // the same folder the install wrote to.
  CliResult removed = CliRun(home)
                          .program(exe)
                          .env("CODEX_HOME", (home.path() / "elsewhere").string())
                          .run({"skills", "remove", "installing"});
  ASSERT_EQ(removed.status, 0) << removed;
  EXPECT_EQ(out_json(removed), Json::parse(R"({"removed": ["installing"]})"));
  // The skill's whole folder is gone, not just the file in it.
  EXPECT_FALSE(fs::exists(elsewhere / "installing"));
  EXPECT_TRUE(fs::exists(elsewhere / "publishing" / "SKILL.md"));
  // Puts the skill back so that the next install has an older copy to replace. `run` sets no
  // CODEX_HOME.
  ASSERT_EQ(run({"skills", "install", "installing"}).status, 0);

  // Installing again overwrites without a question.
  write_file(checkout / "skills" / "installing" / "SKILL.md", "# new\n");
  CliResult again = run({"--json", "skills", "install", "publishing", "publishing", "installing"});
  ASSERT_EQ(again.status, 0) << again;
  Json envelope = out_json(again);
  EXPECT_EQ(envelope["status"], "ok");
  // A name typed twice is neither refused nor merged; the result lists it as often as it was
  // typed.
  EXPECT_EQ(envelope["data"]["installed"], Json::parse(R"(["publishing", "publishing", "installing"])"));
  EXPECT_EQ(read_file(claude("installing")), "# new\n");
}

TEST_F(Skills, ACheckoutOnlyInTheCurrentFolderIsNotUsed) {
  // As deep as the fixture's program, but with no `skills` folder above it. The only one on offer
  // is in the working folder, so using it would make this run succeed.
  const fs::path lone = home.path() / "p" / "q" / "r" / "s" / "bin" / "zorv-wiki";
  place_program(lone);
  const fs::path cwd = home.path() / "work";
  for (const char* name : kNames) write_file(cwd / "skills" / name / "SKILL.md", "# here\n");
  CliResult r = CliRun(home).program(lone).cwd(cwd).run({"--json", "skills", "install"});
  EXPECT_EQ(r.status, 1) << r;
  // In JSON mode a failure's envelope goes to stderr and stdout stays empty.
  EXPECT_EQ(r.out, "");
  auto envelope = json::parse(r.err);
  ASSERT_TRUE(envelope) << r;
  EXPECT_EQ((*envelope)["status"], "error");
  // All three skills were asked for, but the error names just the first.
  EXPECT_EQ((*envelope)["data"], Json::parse(R"({"skill": "zorv-wiki-cli", "package": "zorv/zorv-wiki-cli"})"));
  const Json& hint = (*envelope)["hints"][0];
  EXPECT_EQ(hint["code"], "SKILLS_SOURCE_UNAVAILABLE");
  EXPECT_EQ(hint["message"],
            "`skills install` copies zorv-wiki-cli out of the zorv-wiki-cli checkout, and there is no checkout here");
  EXPECT_EQ(hint["action"],
            "install the skills the supported way -- the zorv/zorv-wiki-cli package delivers them into ~/.claude/skills/");
  EXPECT_EQ(hint["cmd"], "zorv-wiki pkg install zorv/zorv-wiki-cli");
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
  EXPECT_FALSE(fs::exists(home.path() / ".codex"));
}

TEST_F(Skills, AnUnknownNameRemovesNothing) {
  ASSERT_EQ(run({"skills", "install"}).status, 0);
  // The valid name comes first on purpose. Had names been checked one at a time while removing,
  // `publishing` would be gone before the misspelt one was reached.
  CliResult r = run({"skills", "remove", "publishing", "instaling"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("unknown skill 'instaling'. Available: zorv-wiki-cli, publishing, installing"), std::string::npos)
      << r;
  for (const char* name : kNames) {
    EXPECT_TRUE(fs::exists(claude(name)));
    EXPECT_TRUE(fs::exists(codex(name)));
  }
  // Names are matched with their case, so `Publishing` is unknown.
  CliResult install = run({"skills", "install", "Publishing"});
  EXPECT_EQ(install.status, 1) << install;
}

TEST_F(Skills, RemoveTakesBothCopiesAndNeverEntersALink) {
  // Removing when nothing is installed is a success with an empty list, not an error.
  CliResult none = run({"skills", "remove"});
  ASSERT_EQ(none.status, 0) << none;
  EXPECT_EQ(out_json(none), Json::parse(R"({"removed": []})"));

  const fs::path target = home.path() / "mine" / "publishing";
  write_file(target / "SKILL.md", "# my own\n");
  fs::create_directories(home.path() / ".claude" / "skills");
  // Stands for a user who linked a folder of their own into place. Deleting through the link would
  // destroy the files in `target`.
  fs::create_symlink(target, home.path() / ".claude" / "skills" / "publishing");
  write_file(codex("installing"), "# mirror only\n");

  CliResult r = run({"skills", "remove"});
  ASSERT_EQ(r.status, 0) << r;
  // `installing` existed only in Codex's folder. Its copy is deleted too, as checked below, but
  // the list reports only what was in Claude Code's folder.
  EXPECT_EQ(out_json(r), Json::parse(R"({"removed": ["publishing"]})"));
  // `symlink_status` looks at the link itself. A plain `exists` follows it, and would also say
  // false for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / ".claude" / "skills" / "publishing")));
  EXPECT_EQ(read_file(target / "SKILL.md"), "# my own\n");
  EXPECT_FALSE(fs::exists(home.path() / ".codex" / "skills" / "installing"));
}

TEST_F(Skills, ListLooksOnlyAtClaudeCodesFolder) {
  write_file(codex("zorv-wiki-cli"), "# mirror only\n");
  write_file(claude("installing"), "# here\n");
  CliResult r = run({"skills", "list"});
  ASSERT_EQ(r.status, 0) << r;
  Json expected = Json::parse(R"({"skills": [
      {"name": "zorv-wiki-cli", "installed": false, "path": null},
      {"name": "publishing", "installed": false, "path": null},
      {"name": "installing", "installed": true, "path": ""}], "dir": "~/.claude/skills"})");
  // The temporary home is known only at run time, so the path is filled in here; index 2 is
  // `installing`.
  expected["skills"][2]["path"] = claude("installing").string();
  EXPECT_EQ(out_json(r), expected);
  EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
}  // namespace zw::test
