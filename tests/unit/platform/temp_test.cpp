/*
 * Checks that temporary files and folders are private, are removed when their owner goes away, and
 * survive once renamed or committed to their target. Creation gives an object that owns the path;
 * its destruction removes what is there unless rename_to or commit_to has handed it over. The
 * later tests cover what an interrupted run leaves behind: name patterns recognise a temporary,
 * and the sweeps use suffix, age and maker to choose what to delete. Scratch gives each
 * file-system test its own place to work in.
 */
#include "platform/temp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/folders.h"
#include "support/temp_owner.h"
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
    // Six generated characters follow the prefix, which keeps simultaneous folders apart.
    EXPECT_EQ(made.filename().string().size(), std::string("zorv-build-").size() + 6);
    EXPECT_EQ(mode_of(made), 0700u);
    std::filesystem::create_directories(made / "a" / "b");
    write_text(made / "a" / "b" / "f", "x");
    ::chmod((made / "a").c_str(), 0);  // an unreadable folder is still removed
  }
  // The owner was destroyed at the end of the block, and removal had to open up the mode 0 folder
  // to get rid of its contents.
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
  // The path was recorded before the throw, so the next check cannot pass merely because no folder
  // was made.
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
  // The tree holds a link to a folder and a link to a file at different depths, so both kinds are
  // met during the descent.
  std::filesystem::create_directories(s / "tree" / "sub");
  std::filesystem::create_directory_symlink(s / "outside", s / "tree" / "sub" / "link-to-folder");
  std::filesystem::create_symlink(s / "outside" / "keep" / "precious", s / "tree" / "link-to-file");
  // The links go with the tree, while the file they lead to must keep its contents.
  ASSERT_TRUE(remove_tree(s / "tree"));
  EXPECT_FALSE(std::filesystem::exists(s / "tree"));
  EXPECT_EQ(read_text(s / "outside" / "keep" / "precious"), "data");

  // A link given as the path itself is removed, not what it points to.
  std::filesystem::create_directory_symlink(s / "outside", s / "top-link");
  ASSERT_TRUE(remove_tree(s / "top-link"));
  EXPECT_FALSE(std::filesystem::is_symlink(s / "top-link"));
  EXPECT_TRUE(std::filesystem::exists(s / "outside" / "keep" / "precious"));

  // A path that does not exist counts as removed, so callers can clean up without checking first.
  // A plain file is accepted too.
  EXPECT_TRUE(remove_tree(s / "never-was"));
  write_text(s / "plain", "");
  EXPECT_TRUE(remove_tree(s / "plain"));
  EXPECT_FALSE(std::filesystem::exists(s / "plain"));
}

TEST(TempFolder, StagingFolderBecomesTheTargetWithTheOrdinaryMode) {
  Scratch s;
  // The umask is fixed because the final mode depends on it: 0777 without the 022 bits gives the
  // 0755 expected below.
  UmaskGuard um(022);
  auto t = TempFolder::create_beside(s / "pkg", "staging");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->path().string().rfind((s / "pkg.zorv-staging-").string(), 0), 0u) << t->path();
  EXPECT_EQ(mode_of(t->path()), 0700u);
  write_text(t->path() / "file", "x");
  // The folder stays at 0700 while it is filled, and takes the ordinary mode on its way to
  // becoming the target.
  ASSERT_TRUE(t->rename_to(s / "pkg"));
  EXPECT_EQ(mode_of(s / "pkg"), 0755u);
  EXPECT_EQ(read_text(s / "pkg" / "file"), "x");
  // The assignment drops the old state, which would delete pkg if the object still owned the path.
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
  // Nothing was committed, so the half-written file goes with its owner and the target name was
  // never touched.
  EXPECT_FALSE(std::filesystem::exists(made));

  auto f = TempFile::create_beside(s / "download.zip", "part");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("whole"));
  // The mode is set before the commit, so the target never appears under its final name with the
  // private 0600.
  ASSERT_TRUE(f->set_mode(0644));
  ASSERT_TRUE(f->commit_to(s / "download.zip"));
  EXPECT_EQ(read_text(s / "download.zip"), "whole");
  EXPECT_EQ(mode_of(s / "download.zip"), 0644u);
  // The temporary became the target by changing its name, so no second file remains.
  EXPECT_EQ(names_in(s.path()), std::vector<std::string>{"download.zip"});
}

TEST(TempFile, NameStaysWithinOneComponentForTheLongestTargetNames) {
  Scratch s;
  // 255 bytes is the longest name the file system takes; the temporary must still fit beside it,
  // and a name cut inside a multi-byte character would not be valid text.
  const std::string ascii(255, 'a');
  std::string accented;
  while (accented.size() < 252) accented += "\xc3\xa9";  // é
  // The accented name is 252 bytes, 126 two-byte characters. Together with the 255-byte name it
  // forces a cut, while short.bin needs none.
  for (const std::string& name : {ascii, accented, std::string("short.bin")}) {
    auto f = TempFile::create_beside(s / name, "tmp");
    ASSERT_TRUE(f) << f.error().text();
    const std::string made = f->path().filename().string();
    EXPECT_LE(made.size(), 255u);
    EXPECT_TRUE(is_temp_name(made)) << made;
    // The prefix is computed separately from the creation, so both must shorten a long name in the
    // same way; otherwise a search by prefix would not find the file.
    EXPECT_TRUE(made.starts_with(temp_name_prefix(name, "tmp"))) << made;
    ASSERT_TRUE(f->write("x"));
    ASSERT_TRUE(f->commit_to(s / name));
    // The commit goes to the full-length name, as only the temporary's name is shortened.
    EXPECT_EQ(read_text(s / name), "x");
  }
  // The room left for the name is odd here: the cut must back up to a whole é.
  const std::string prefix = temp_name_prefix(accented, "tmp");
  // The marker's position equals the number of bytes kept from the name. Each é takes two bytes,
  // so an even position means none was split.
  const std::size_t marker = prefix.rfind(".zorv-tmp-");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(marker % 2, 0u);
}

TEST(TempName, OnlyThePatternIsATemporary) {
  struct Case {
    const char* name;
    bool temp;
  };
  // The pattern needs a lower-case suffix between ".zorv-" and the last hyphen, then exactly six
  // letters or digits ending the name. Five characters, an underscore, an empty suffix or a
  // trailing .bak all fail, so a user's similar file is not mistaken for a temporary.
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
  // File times may count from another epoch than the system clock, so the old time is taken from
  // the file clock.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* n : {"a.bin.zorv-part-Old111", "d.zorv-part-Old222", "a.bin.zorv-tmp-Old333"})
    std::filesystem::last_write_time(s / n, old);
  // The two counted are the old file and the old folder, removed with its contents. The tmp entry
  // is just as old but has another suffix, and New444 was written after the one-minute limit.
  EXPECT_EQ(sweep_orphan_temps(s.path(), "part", {}, now - std::chrono::minutes(1)), 2u);
  EXPECT_EQ(names_in(s.path()),
            (std::vector<std::string>{"a.bin", "a.bin.zorv-part-New444", "a.bin.zorv-tmp-Old333"}));
}

// One sweep per target: it takes that target's temporaries whose maker is gone (a process id
// that ended, or one now reused by a later process), and an earlier version's unmarked names by
// their last change at full precision; a live maker's, another target's and another suffix's
// temporaries stay.
TEST(TempName, TheSweepOfATargetTakesOnlyItsOwnOrphans) {
  using namespace std::chrono;
  Scratch s;
  const std::filesystem::path target = s / "slow.bin";
  // A limit in the middle of a second, so a whole-second comparison would get the age wrong.
  const auto limit = time_point_cast<seconds>(system_clock::now()) - seconds(10) + milliseconds(600);
  const auto file_time = [](system_clock::time_point t) {
    // Carries a system time over to the file clock by its distance from now, as the two clocks may
    // have different epochs.
    return std::filesystem::file_time_type::clock::now() + duration_cast<std::filesystem::file_time_type::duration>(t - system_clock::now());
  };
  struct Case {
    std::string name;
    system_clock::time_point changed;
    bool removed;
  };
  const std::string reused = std::to_string(::getpid()) + "-1";  // this pid, another start: a later process
  // Where the name tells the maker, age does not decide: dead and reused makers lose files changed
  // just now, and a live maker keeps one an hour older than the limit. Names without a maker go by
  // the limit. The last three are spared for another target, another suffix and a trailing .txt.
  const Case cases[] = {
      {zw::test::dead_temp_name("slow.bin", "download", "Dead01"), system_clock::now(), true},
      {"slow.bin.zorv-download-" + reused + "-Reuse1", system_clock::now(), true},
      {zw::test::live_temp_name("slow.bin", "download", "Live01"), limit - hours(1), false},
      {"slow.bin.zorv-download-Older1", limit - milliseconds(400), true},
      {"slow.bin.zorv-download-Newer1", limit + milliseconds(200), false},
      {"slow.bin.download-doHdrl", limit - hours(1), true},
      {zw::test::dead_temp_name("other.bin", "download", "Other1"), system_clock::now(), false},
      {zw::test::dead_temp_name("slow.bin", "part", "Part01"), system_clock::now(), false},
      {"slow.bin.download-doHdrl.txt", limit - hours(1), false},
  };
  for (const Case& c : cases) {
    write_text(s / c.name, "x");
    // The time is set after the write, which would otherwise replace it with the current time.
    std::filesystem::last_write_time(s / c.name, file_time(c.changed));
  }
  write_text(target, "kept");
  std::vector<std::string> want{"slow.bin"};
  for (const Case& c : cases)
    if (!c.removed) want.push_back(c.name);
  // The expected names were gathered in table order, and the comparison below is sensitive to
  // order.
  std::sort(want.begin(), want.end());
  // The four are Dead01, Reuse1, Older1 and the old download-doHdrl name.
  EXPECT_EQ(sweep_orphan_temps_of(target, "download", limit, true), 4u);
  EXPECT_EQ(names_in(s.path()), want);
}

TEST(TempName, TheStagingFormIsRecognisedForAnyPackageName) {
  // The form is a nonempty name, ".tmp-", digits, a hyphen and six letters or digits, optionally
  // followed by .old. Thus 12a fails as a number, abcde is one short, and .bak is not an accepted
  // ending.
  const struct {
    const char* name;
    bool staging;
  } cases[] = {
      {"tool.tmp-123-abcdef", true},  {"tool.tmp-123-abcdef.old", true}, {"a.b.tmp-9-Z9z9Z9", true},
      {"tool.tmp-1", false},          {"tool.tmp-123-abcde", false},     {"tool.tmp--abcdef", false},
      {".tmp-123-abcdef", false},     {"tool.tmp-12a-abcdef", false},    {"tool.tmp-123-abcdef.bak", false},
      {"tool", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_staging_form(c.name), c.staging) << c.name;
  // The form alone does not tell whose staging folder it is; the prefix ties it to one package, so
  // tool's folder is not taken for one of tools.
  EXPECT_TRUE(is_staging_name("tool.tmp-123-abcdef", staging_prefix("store/acme/tool")));
  EXPECT_FALSE(is_staging_name("tool.tmp-123-abcdef", staging_prefix("store/acme/tools")));
}

}  // namespace
}  // namespace zw::platform
