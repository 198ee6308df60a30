#include "platform/temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/folders.h"
#include "test_folder.h"

namespace zw::platform {
namespace {

using namespace test;  // the scratch folder and file helpers of test_folder.h

TEST(TempFolder, PrivateWithThePrefixAndRemovedWithItsContents) {
  Scratch s;
  std::filesystem::path made;
  {
    auto t = TempFolder::create_in(s.path(), "zorv-build-");
    ASSERT_TRUE(t) << t.error().text();
    made = t->path();
    EXPECT_EQ(made.parent_path(), s.path());
    EXPECT_EQ(made.filename().string().rfind("zorv-build-", 0), 0u);
    EXPECT_EQ(made.filename().string().size(), std::string("zorv-build-").size() + 6);
    EXPECT_EQ(mode_of(made), 0700u);
    std::filesystem::create_directories(made / "a" / "b");
    write_text(made / "a" / "b" / "f", "x");
    ::chmod((made / "a").c_str(), 0);  // an unreadable folder is still removed
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_TRUE(names_in(s.path()).empty());
}

TEST(TempFolder, RemovedWhenLeftByAnException) {
  Scratch s;
  std::filesystem::path made;
  try {
    auto t = TempFolder::create_in(s.path(), "p-");
    ASSERT_TRUE(t);
    made = t->path();
    throw std::runtime_error("fails half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(made.empty());
  EXPECT_FALSE(std::filesystem::exists(made));
}

TEST(TempFolder, SystemTempFolderIsTheDefaultPlace) {
  auto t = TempFolder::create("zorv-wiki-");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->path().parent_path(), temp_folder());
}

TEST(RemoveTree, NeverFollowsLinks) {
  Scratch s;
  std::filesystem::create_directories(s / "outside" / "keep");
  write_text(s / "outside" / "keep" / "precious", "data");
  std::filesystem::create_directories(s / "tree" / "sub");
  std::filesystem::create_directory_symlink(s / "outside", s / "tree" / "sub" / "link-to-folder");
  std::filesystem::create_symlink(s / "outside" / "keep" / "precious", s / "tree" / "link-to-file");
  ASSERT_TRUE(remove_tree(s / "tree"));
  EXPECT_FALSE(std::filesystem::exists(s / "tree"));
  EXPECT_EQ(read_text(s / "outside" / "keep" / "precious"), "data");

  // A link given as the path itself is removed, not what it points to.
  std::filesystem::create_directory_symlink(s / "outside", s / "top-link");
  ASSERT_TRUE(remove_tree(s / "top-link"));
  EXPECT_FALSE(std::filesystem::is_symlink(s / "top-link"));
  EXPECT_TRUE(std::filesystem::exists(s / "outside" / "keep" / "precious"));

  EXPECT_TRUE(remove_tree(s / "never-was"));
  write_text(s / "plain", "");
  EXPECT_TRUE(remove_tree(s / "plain"));
  EXPECT_FALSE(std::filesystem::exists(s / "plain"));
}

TEST(TempFolder, StagingFolderBecomesTheTargetWithTheOrdinaryMode) {
  Scratch s;
  UmaskGuard um(022);
  auto t = TempFolder::create_beside(s / "pkg", "staging");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->path().string().rfind((s / "pkg.zorv-staging-").string(), 0), 0u) << t->path();
  EXPECT_EQ(mode_of(t->path()), 0700u);
  write_text(t->path() / "file", "x");
  ASSERT_TRUE(t->rename_to(s / "pkg"));
  EXPECT_EQ(mode_of(s / "pkg"), 0755u);
  EXPECT_EQ(read_text(s / "pkg" / "file"), "x");
  t = TempFolder();  // renamed folders are no longer removed
  EXPECT_TRUE(std::filesystem::exists(s / "pkg" / "file"));
}

TEST(TempFile, BesideTheTargetRemovedUnlessCommitted) {
  Scratch s;
  std::filesystem::path made;
  {
    auto f = TempFile::create_beside(s / "download.zip", "part");
    ASSERT_TRUE(f) << f.error().text();
    made = f->path();
    EXPECT_EQ(made.string().rfind((s / "download.zip.zorv-part-").string(), 0), 0u);
    EXPECT_EQ(mode_of(made), 0600u);
    ASSERT_TRUE(f->write("half"));
  }
  EXPECT_FALSE(std::filesystem::exists(made));

  auto f = TempFile::create_beside(s / "download.zip", "part");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("whole"));
  ASSERT_TRUE(f->set_mode(0644));
  ASSERT_TRUE(f->commit_to(s / "download.zip"));
  EXPECT_EQ(read_text(s / "download.zip"), "whole");
  EXPECT_EQ(mode_of(s / "download.zip"), 0644u);
  EXPECT_EQ(names_in(s.path()), std::vector<std::string>{"download.zip"});
}

TEST(TempFile, NameStaysWithinOneComponentForTheLongestTargetNames) {
  Scratch s;
  // 255 bytes is the longest name the file system takes; the temporary must still fit beside it,
  // and a name cut inside a multi-byte character would not be valid text.
  const std::string ascii(255, 'a');
  std::string accented;
  while (accented.size() < 252) accented += "\xc3\xa9";  // é
  for (const std::string& name : {ascii, accented, std::string("short.bin")}) {
    auto f = TempFile::create_beside(s / name, "tmp");
    ASSERT_TRUE(f) << f.error().text();
    const std::string made = f->path().filename().string();
    EXPECT_LE(made.size(), 255u);
    EXPECT_TRUE(is_temp_name(made)) << made;
    EXPECT_TRUE(made.starts_with(temp_name_prefix(name, "tmp"))) << made;
    ASSERT_TRUE(f->write("x"));
    ASSERT_TRUE(f->commit_to(s / name));
    EXPECT_EQ(read_text(s / name), "x");
  }
  // The room left for the name is odd here: the cut must back up to a whole é.
  const std::string prefix = temp_name_prefix(accented, "tmp");
  const std::size_t marker = prefix.rfind(".zorv-tmp-");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(marker % 2, 0u);
}

TEST(TempName, OnlyThePatternIsATemporary) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {"a.txt.zorv-tmp-Ab12Cd", true},   {"big.bin.zorv-part-xyz789", true},
      {"x.zorv-managed-new-QQQQQQ", true}, {"a.txt", false},
      {"a.txt.zorv-tmp-Ab12C", false},   {"a.txt.zorv-tmp-Ab12Cd.bak", false},
      {"a.txt.zorv--Ab12Cd", false},     {"a.txt.zorv-TMP-Ab12Cd", false},
      {"notes.zorv-tmp-ab_12c", false},  {".zorv-tmp-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temp_name(c.name), c.temp) << c.name;
}

TEST(TempName, SweepRemovesOnlyOldTemporariesOfItsOwnSuffix) {
  Scratch s;
  write_text(s / "a.bin.zorv-part-Old111", "orphan");
  std::filesystem::create_directory(s / "d.zorv-part-Old222");
  write_text(s / "d.zorv-part-Old222" / "inner", "x");
  write_text(s / "a.bin.zorv-tmp-Old333", "another command's");
  write_text(s / "a.bin.zorv-part-New444", "a live writer's");
  write_text(s / "a.bin", "kept");
  const auto now = std::chrono::system_clock::now();
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* n : {"a.bin.zorv-part-Old111", "d.zorv-part-Old222", "a.bin.zorv-tmp-Old333"})
    std::filesystem::last_write_time(s / n, old);
  EXPECT_EQ(sweep_orphan_temps(s.path(), "part", {}, now - std::chrono::minutes(1)), 2u);
  EXPECT_EQ(names_in(s.path()),
            (std::vector<std::string>{"a.bin", "a.bin.zorv-part-New444", "a.bin.zorv-tmp-Old333"}));
}

}  // namespace
}  // namespace zw::platform
