// The scaffold writer: exclusive creation never touches what stands at a name; replacement goes
// through a file beside the name and never follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/pkg/local/local.h"
#include "support/temp_home.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ScaffoldFiles, ListFollowsTheFlags) {
  EXPECT_EQ(scaffold_file_list(false, false), (std::vector<std::string>{"package.json", "README.md", "docs/HERO.md"}));
  EXPECT_EQ(scaffold_file_list(true, true), (std::vector<std::string>{"package.json", "README.md", "docs/HERO.md",
                                                                      "install.sh", "uninstall.sh", "SKILL.md"}));
  EXPECT_EQ(scaffold_file_list(false, true).back(), "SKILL.md");
}

TEST(ScaffoldFiles, ExclusiveCreationLeavesWhatStandsThere) {
  test::TempHome home;
  const fs::path file = home.path() / "a" / "b" / "new.txt";
  ASSERT_TRUE(write_file_creating_dirs(file, "one\n", false));
  EXPECT_EQ(test::read_file(file), "one\n");

  auto again = write_file_creating_dirs(file, "two\n", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "File exists");
  EXPECT_EQ(test::read_file(file), "one\n");

  // A dangling link is not followed to create its target.
  const fs::path link = home.path() / "a" / "dangling";
  fs::create_symlink(home.path() / "outside.txt", link);
  EXPECT_FALSE(write_file_creating_dirs(link, "x", false));
  EXPECT_FALSE(fs::exists(home.path() / "outside.txt"));
}

TEST(ScaffoldFiles, ReplacementKeepsModesAndReplacesLinks) {
  test::TempHome home;
  const fs::path file = home.path() / "kept.sh";
  home.write(file, "old");
  ::chmod(file.c_str(), 0750);
  ASSERT_TRUE(write_file_creating_dirs(file, "new", true));
  EXPECT_EQ(test::read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0750u);

  const fs::path outside = home.path() / "outside.txt";
  home.write(outside, "outside");
  const fs::path link = home.path() / "dir" / "README.md";
  fs::create_directories(link.parent_path());
  fs::create_symlink(outside, link);
  ASSERT_TRUE(write_file_creating_dirs(link, "readme", true));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(link), "readme");
  EXPECT_EQ(test::read_file(outside), "outside");

  // A folder at the name stays a folder; nothing is left beside it.
  fs::create_directories(home.path() / "dir" / "sub");
  auto folder = write_file_creating_dirs(home.path() / "dir" / "sub", "x", true);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(fs::is_directory(home.path() / "dir" / "sub"));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(home.path() / "dir")) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 2u);  // README.md and sub
}

}  // namespace
}  // namespace zw::pkg
