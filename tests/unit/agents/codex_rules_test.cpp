// Codex's zorv.rules: which names it holds and how it is rewritten or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/agents/codex_rules.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"
#include "support/temp_owner.h"

namespace zw::agents {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string rule_line(std::string_view name) {
  return "prefix_rule(pattern = [\"" + std::string(name) +
         "\"], decision = \"allow\", justification = \"Zorv CLI installed with zorv-wiki pkg install\")\n";
}

class CodexRules : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path codex = home.path() / "codex-home";
  fs::path path;
  CodexRules() {
    test::MapEnv env;
    env.vars["HOME"] = home.path().string();
    env.vars["CODEX_HOME"] = codex.string();
    platform::KnownFolders folders(env.lookup(), [] { return std::optional<std::string>(); });
    path = *codex_rules_path(env.lookup(), folders);
  }
};

TEST_F(CodexRules, ARootRunLeavesTheUsersRulesFileTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  fs::create_directories(codex);
  ASSERT_EQ(::chown(codex.c_str(), 54321, 54322), 0);
  ASSERT_TRUE(write_codex_rules(path, {"a-tool"}));
  for (const fs::path& p : {path.parent_path(), path}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 54321u) << p;
    EXPECT_EQ(st.st_gid, 54322u) << p;
  }
  // Rewritten, it stays the user's.
  ASSERT_TRUE(write_codex_rules(path, {"a-tool", "b-tool"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 54321u);
}

TEST_F(CodexRules, PathFollowsCodexHome) { EXPECT_EQ(path, codex / "rules" / "zorv.rules"); }

TEST_F(CodexRules, ManagedNamesComeFromRegisteredRules) {
  auto index = *json::parse(R"J({
    "a/x": {"registered_permissions": ["Bash(b.tool:*)", "Bash(a-tool:*)", "Bash(my tool:*)", "Bash(bash:*)",
                                       "Read(x)", 3],
            "written_permissions": ["Bash(written:*)"]},
    "a/y": {"registered_permissions": "Bash(z:*)"},
    "a/z": ["Bash(q:*)"],
    "a/w": {"registered_permissions": ["Bash()" , "Bash(a-tool:*)"]}
  })J");
  const std::string long_name(65, 'n');
  index["a/w"]["registered_permissions"].push_back("Bash(" + long_name + ":*)");
  EXPECT_EQ(managed_cli_names(index), (std::set<std::string>{"a-tool", "b.tool"}));
  EXPECT_TRUE(managed_cli_names(Json(3)).empty());
}

TEST_F(CodexRules, WriteCases) {
  // No names and no file: nothing is made.
  auto r = write_codex_rules(path, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->added.empty() && r->removed.empty());
  EXPECT_FALSE(fs::exists(codex));

  // A first write makes the folder and the file, a-tool first.
  r = write_codex_rules(path, {"b.tool", "a-tool"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->added, (Strings{"a-tool", "b.tool"}));
  const std::string text = *test::read_file(path);
  EXPECT_EQ(text.substr(0, 313).back(), '\n');
  EXPECT_EQ(text.substr(313), rule_line("a-tool") + rule_line("b.tool"));
  EXPECT_EQ(text.rfind("# Managed by zorv-wiki. One allow rule per Zorv CLI installed with `zorv-wiki pkg install`,\n", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  // The same names again write nothing.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  r = write_codex_rules(path, {"a-tool", "b.tool"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->added.empty() && r->removed.empty());
  EXPECT_EQ(*test::read_file(path), text);

  // A comment the user added goes silently; their own rule for another name is reported removed.
  test::write_file(path, text + "# mine\n  " + rule_line("mine") + "prefix_rule(pattern = [\"open");
  r = write_codex_rules(path, {"a-tool", "b.tool"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->added.empty());
  EXPECT_EQ(r->removed, (Strings{"mine", "open"}));
  EXPECT_EQ(*test::read_file(path), text);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a rewritten file keeps its bits

  // Unreadable old text counts as empty: every name is added.
  test::write_file(path, "\xff\xfe");
  r = write_codex_rules(path, {"a-tool"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, (Strings{"a-tool"}));

  // No names: the file goes, its names reported removed.
  r = write_codex_rules(path, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, (Strings{"a-tool"}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(path.parent_path()));
}

// Every rewrite of the rules file, whether it adds, keeps or removes the file, first takes what
// a killed rewrite of it left: an earlier version's old temporary, or one whose maker is gone.
TEST_F(CodexRules, EveryWriteSweepsTheFilesDeadTemporaries) {
  const std::vector<std::set<std::string>> writes = {{"a-tool"}, {"a-tool"}, {}};
  for (const std::set<std::string>& names : writes) {
    SCOPED_TRACE(names.size());
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path old = path.parent_path() / "zorv.rules.zorv-tmp-AbCdE1";
    const std::filesystem::path dead = path.parent_path() / zw::test::dead_temp_name("zorv.rules", "tmp", "Dead01");
    const std::filesystem::path live = path.parent_path() / zw::test::live_temp_name("zorv.rules", "tmp", "Live01");
    for (const auto& p : {old, dead, live}) {
      test::write_file(p, "half");
      std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    ASSERT_TRUE(write_codex_rules(path, names));
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(live));
    std::filesystem::remove(live);
  }
}

TEST_F(CodexRules, ALinkIsRemovedAndItsTargetKept) {
  const fs::path target = home.path() / "elsewhere.rules";
  test::write_file(target, rule_line("kept"));
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
  auto r = write_codex_rules(path, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->removed, (Strings{"kept"}));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(*test::read_file(target), rule_line("kept"));
}

TEST_F(CodexRules, FailuresLeaveTheOldFile) {
  // `rules` is a file: the folder cannot be made.
  test::write_file(codex / "rules", "x");
  auto r = write_codex_rules(path, {"a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(*test::read_file(codex / "rules"), "x");

  // A folder standing at the path cannot be replaced.
  fs::remove(codex / "rules");
  fs::create_directories(path);
  r = write_codex_rules(path, {"a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "replacing " + path.string());
  r = write_codex_rules(path, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "removing " + path.string());
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename().string().find("zorv-tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zw::agents
