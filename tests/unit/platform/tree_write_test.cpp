/*
 * Runs Tree and its pending files against real folders. Each test lays out a working copy named wc
 * inside a Scratch, opens a Tree on it, writes through relative paths and then compares what is on
 * disk. write_file does a whole write in one call, while begin_file, write and commit split it, so
 * a test can change the folder in between or drop the handle. Comparing whole listings from
 * tree_of also exposes leftover temporary files.
 */
#include "platform/tree_write.h"

#include <chrono>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/temp.h"
#include "test_folder.h"

namespace zw::platform {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Every path below `root`, relative and sorted; links end in "@", folders in "/".
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  // The iterator does not descend into linked folders by default, so a link shows up as one entry
  // and nothing behind it is listed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be marked "/".
    if (it->is_symlink()) rel += "@";
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TreeWrite, WritesMakeFoldersAndKeepAnExistingFilesMode) {
  Scratch s;
  // Pins the modes expected below: 0666 without 022 is 0644 for new files, and 0777 without 022 is
  // 0755 for new folders. The 0750 of "old" can only come from the file being replaced.
  UmaskGuard um(022);
  fs::create_directories(s / "wc");
  write_text(s / "wc" / "old", "old");
  ::chmod((s / "wc" / "old").c_str(), 0750);
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_TRUE(tree->write_file("a/b/c.txt", "deep"));
  ASSERT_TRUE(tree->write_file("old", "new"));
  ASSERT_TRUE(tree->write_file("a/top", "top"));
  EXPECT_EQ(read_text(s / "wc" / "a/b/c.txt"), "deep");
  EXPECT_EQ(read_text(s / "wc" / "old"), "new");
  EXPECT_EQ(mode_of(s / "wc" / "old"), 0750u);
  EXPECT_EQ(mode_of(s / "wc" / "a/b/c.txt"), 0644u);
  EXPECT_EQ(mode_of(s / "wc" / "a/b"), 0755u);
  EXPECT_EQ(tree_of(s / "wc"), (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt", "a/top", "old"}));

  // More folders than the tree keeps open at once.
  for (int i = 0; i < 150; ++i) {
    auto f = tree->begin_file("w/" + std::to_string(i) + "/f", "part");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(std::to_string(i)));
    ASSERT_TRUE(f->commit(false));
  }
  // Samples rounds 0, 37, 74, 111 and 148, so both early and late folders are checked.
  for (int i = 0; i < 150; i += 37) EXPECT_EQ(read_text(s / "wc" / "w" / std::to_string(i) / "f"), std::to_string(i));
  // Returns to a folder first used before the 150 others, which must still be reachable by then.
  ASSERT_TRUE(tree->write_file("a/b/again", "x"));
  EXPECT_EQ(read_text(s / "wc" / "a/b/again"), "x");
}

TEST(TreeWrite, NothingIsWrittenThroughALinkAnywhereOnTheWay) {
  struct Case {
    const char* name;
    const char* link;     // made in the working copy, pointing outside
    bool to_folder;
    const char* write;    // the path written
  } cases[] = {
      {"link at the file", "README.md", false, "README.md"},
      {"link at a folder", "docs", true, "docs/guide.md"},
      {"link deeper down", "src/lib", true, "src/lib/new/x.h"},
      {"dangling link at the file", "gone.txt", false, "gone.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    fs::create_directories(s / "wc" / "src");
    fs::create_directories(s / "outside" / "dir");
    write_text(s / "outside" / "victim.txt", "victim");
    // The dangling case is picked by its name and points at "none", which is never created. The
    // other cases point at the existing folder or at the victim file.
    const fs::path target = std::string(c.name).starts_with("dangling") ? s / "outside" / "none"
                            : c.to_folder                                 ? s / "outside" / "dir"
                                                                          : s / "outside" / "victim.txt";
    fs::create_symlink(target, s / "wc" / c.link);
    auto tree = Tree::open(s / "wc");
    ASSERT_TRUE(tree);
    auto w = tree->write_file(c.write, "from the wiki");
    ASSERT_FALSE(w);
    EXPECT_TRUE(is_refused_path(w.error())) << w.error().text();
    // The error names the link, not the path asked for: writing src/lib/new/x.h reports
    // wc/src/lib.
    EXPECT_EQ(w.error().text(), (s / "wc" / c.link).string() + ": a symbolic link stands in the way");
    EXPECT_EQ(read_text(s / "outside" / "victim.txt"), "victim");
    // The victim's text alone would not show a new file. The listing proves that no "none",
    // guide.md or new/ appeared on the far side of the link.
    EXPECT_EQ(tree_of(s / "outside"), (std::vector<std::string>{"dir/", "victim.txt"}));
    EXPECT_TRUE(fs::is_symlink(s / "wc" / c.link));  // the user's link stays
    // Reading refuses the same paths, whether the link is the last component or an earlier one.
    auto read = tree->open_file(c.write);
    EXPECT_FALSE(read);
  }
}

TEST(TreeWrite, AFileWhereAFolderShouldBeIsRefusedAndOtherFailuresAreNot) {
  Scratch s;
  fs::create_directories(s / "wc" / "dir");
  write_text(s / "wc" / "plain", "p");
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree);
  auto w = tree->write_file("plain/x", "x");
  ASSERT_FALSE(w);
  EXPECT_TRUE(is_refused_path(w.error()));
  EXPECT_EQ(w.error().text(), (s / "wc" / "plain").string() + ": not a folder");
  // Parent steps, dot steps, empty components and an empty path are refused as such, even where
  // the file system itself would resolve them.
  for (const char* bad : {"a/../b", "./a", "a//b", ""}) {
    auto b = tree->write_file(bad, "x");
    ASSERT_FALSE(b) << bad;
    EXPECT_TRUE(is_refused_path(b.error())) << bad;
  }
  // A folder at the file's name is not a refusal: the rename itself fails.
  auto d = tree->write_file("dir", "x");
  ASSERT_FALSE(d);
  EXPECT_FALSE(is_refused_path(d.error()));
  // None of the failed writes may leave a trace: no folder "a" from the bad paths and no temporary
  // file from the failed rename.
  EXPECT_EQ(tree_of(s / "wc"), (std::vector<std::string>{"dir/", "plain"}));

  auto r = tree->open_file("plain");
  ASSERT_TRUE(r);
  EXPECT_FALSE(tree->open_file("dir"));
  EXPECT_FALSE(tree->open_file("missing"));
}

// A tree that removes a replaced file before renaming the new one in: the same files and modes
// as a plain replace; nothing goes before the commit, a folder that came in meanwhile stays, and a
// link that came in is removed, never followed.
TEST(TreeWrite, RemovingTheReplacedFileFirstEndsAsAReplace) {
  Scratch s;
  UmaskGuard um(022);
  fs::create_directories(s / "wc");
  write_text(s / "outside", "outside");
  // Each file holds its own name, so a later read tells whether the original survived.
  for (const char* name : {"old", "kept", "gone", "linked"}) write_text(s / "wc" / name, name);
  ::chmod((s / "wc" / "old").c_str(), 0750);
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree);
  // Set before the first write, so every write in this test goes through the remove-then-rename
  // path.
  tree->remove_replaced_first();

  ASSERT_TRUE(tree->write_file("old", "new"));
  EXPECT_EQ(read_text(s / "wc" / "old"), "new");
  EXPECT_EQ(mode_of(s / "wc" / "old"), 0750u);
  {
    // The handle goes out of scope without a commit. "kept" must still have its old text, which
    // shows that removal belongs to the commit and not to begin_file.
    auto f = tree->begin_file("kept", "part");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("never committed"));
  }
  EXPECT_EQ(read_text(s / "wc" / "kept"), "kept");

  // Begun while "gone" is still a file. The name then becomes a folder with content, so the commit
  // has to fail and leave that content alone.
  auto into_folder = tree->begin_file("gone", "part");
  ASSERT_TRUE(into_folder);
  fs::remove(s / "wc" / "gone");
  fs::create_directory(s / "wc" / "gone");
  write_text(s / "wc" / "gone" / "inside", "inside");
  EXPECT_FALSE(into_folder->commit(false));
  EXPECT_EQ(read_text(s / "wc" / "gone" / "inside"), "inside");

  // Here the file turns into a link between begin_file and commit. The commit succeeds, but the
  // new text must land in a regular file at that name and not in the link's target.
  auto over_link = tree->begin_file("linked", "part");
  ASSERT_TRUE(over_link);
  ASSERT_TRUE(over_link->write("through"));
  fs::remove(s / "wc" / "linked");
  fs::create_symlink(s / "outside", s / "wc" / "linked");
  ASSERT_TRUE(over_link->commit(false));
  EXPECT_FALSE(fs::is_symlink(s / "wc" / "linked"));
  EXPECT_EQ(read_text(s / "wc" / "linked"), "through");
  EXPECT_EQ(read_text(s / "outside"), "outside");
  // into_folder is still in scope here, so this listing also shows that its failed commit has
  // already cleared its temporary file.
  EXPECT_EQ(tree_of(s / "wc"), (std::vector<std::string>{"gone/", "gone/inside", "kept", "linked", "old"}));
}

TEST(TreeWrite, AnUncommittedFileLeavesNothing) {
  Scratch s;
  fs::create_directories(s / "wc");
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree);
  {
    auto f = tree->begin_file("x/y", "part");
    ASSERT_TRUE(f);
    EXPECT_TRUE(is_temp_name(f->temp_name())) << f->temp_name();
    // The temporary name is built from the target's own name and the caller's suffix, which is
    // what lets a later sweep recognise it.
    EXPECT_TRUE(f->temp_name().starts_with(temp_name_prefix("y", "part"))) << f->temp_name();
    ASSERT_TRUE(f->write("half"));
  }
  // Only the file is undone. The folder x, made on the way to it, stays.
  EXPECT_EQ(tree_of(s / "wc"), (std::vector<std::string>{"x/"}));
}

TEST(TreeWrite, OrphansOfItsSuffixesGoFromTheFoldersItWrites) {
  Scratch s;
  fs::create_directories(s / "wc" / "a");
  fs::create_directories(s / "wc" / "untouched");
  // A full hour on either side of now keeps the old and new cases apart, whatever the resolution
  // of file times.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
  // `old` chooses the time stamped on the file, and `swept` says whether it should be gone at the
  // end.
  struct Orphan {
    std::string path;
    bool old;
    bool swept;
  } orphans[] = {
      {"a/f.zorv-part-abc123", true, true},       {"x.zorv-fetch-abc123", true, true},
      {"a/g.zorv-other-abc123", true, false},     // another command's suffix
      {"a/h.zorv-part-abc123", false, false},     // newer than the run: someone else's, live
      {"untouched/u.zorv-part-abc123", true, false},  // a folder this run does not write
      {"a/f.part-abc123", true, false},           // not the pattern
  };
  for (const auto& o : orphans) {
    write_text(s / "wc" / o.path, "orphan");
    fs::last_write_time(s / "wc" / o.path, o.old ? old : later);
  }
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree);
  // Names the suffixes before anything is written. The write to a/f then covers folder a and the
  // write to top covers the root, while "untouched" gets no write and keeps its orphan.
  tree->sweep_orphans({"part", "fetch"});
  ASSERT_TRUE(tree->write_file("a/f", "f"));
  ASSERT_TRUE(tree->write_file("top", "t"));
  for (const auto& o : orphans) EXPECT_EQ(fs::exists(s / "wc" / o.path), !o.swept) << o.path;
}

}  // namespace
}  // namespace zw::platform
