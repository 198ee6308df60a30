/*
 * Checks that an atomic write either replaces the whole file or leaves the old one as it was, with
 * no temporary file beside it. Success, links, a failing writer, a real size limit and a failed
 * rename are each tried in a scratch folder, and the folder's listing is compared afterwards to
 * catch leftovers. The writer option lets a test stand in for the step that puts the bytes into
 * the open temporary file. The last test covers the making of folders, where a mode applies only
 * to what is new.
 */
#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "test_folder.h"

namespace zw::platform {
namespace {

using namespace test;  // the scratch folder and file helpers of test_folder.h

// The umask belongs to the whole process, so each test that checks modes sets its own instead of
// relying on the one it was started with.
TEST(AtomicWrite, NewFileGetsTheDefaultOrGivenModeUnderTheUmask) {
  Scratch s;
  UmaskGuard um(022);
  ASSERT_TRUE(write_file_atomic(s / "a.json", "{}\n"));
  EXPECT_EQ(read_text(s / "a.json"), "{}\n");
  EXPECT_EQ(mode_of(s / "a.json"), 0644u);

  ASSERT_TRUE(write_file_atomic(s / "token", "secret", {.mode = 0600}));
  EXPECT_EQ(mode_of(s / "token"), 0600u);

  // This mask replaces 022 and clears all bits for group and others, so the same default now ends
  // as 0600.
  UmaskGuard strict(077);
  ASSERT_TRUE(write_file_atomic(s / "b.json", "x"));
  EXPECT_EQ(mode_of(s / "b.json"), 0600u);
  EXPECT_EQ(names_in(s.path()), (std::vector<std::string>{"a.json", "b.json", "token"}));
}

TEST(AtomicWrite, ExistingFileKeepsItsModeUnlessForced) {
  Scratch s;
  UmaskGuard um(022);
  write_text(s / "f", "old");
  ::chmod((s / "f").c_str(), 0640);
  // The mode option is for new files: the 0640 already there wins until force_mode is set.
  ASSERT_TRUE(write_file_atomic(s / "f", "new", {.mode = 0600}));
  EXPECT_EQ(read_text(s / "f"), "new");
  EXPECT_EQ(mode_of(s / "f"), 0640u);

  ASSERT_TRUE(write_file_atomic(s / "f", "newer", {.mode = 0600, .force_mode = true}));
  EXPECT_EQ(mode_of(s / "f"), 0600u);
}

TEST(AtomicWrite, RewriteThroughLinksLeavesTheLinksLinks) {
  Scratch s;
  std::filesystem::create_directories(s / "real");
  write_text(s / "real" / "config.json", "old");
  ::chmod((s / "real" / "config.json").c_str(), 0604);
  // A relative link, and an absolute link to that link.
  std::filesystem::create_symlink("real/config.json", s / "rel-link");
  // The write has to follow two links, one absolute and one relative, before it finds the file to
  // replace. Renaming onto the name it was given would turn abs-link into a plain file and leave
  // real/config.json old.
  std::filesystem::create_symlink(s / "rel-link", s / "abs-link");

  ASSERT_TRUE(write_file_atomic(s / "abs-link", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(s / "abs-link"));
  EXPECT_TRUE(std::filesystem::is_symlink(s / "rel-link"));
  EXPECT_EQ(read_text(s / "real" / "config.json"), "new");
  // 0604 is not a mode a new file would get here, so finding it again shows that it was carried
  // over from the old file.
  EXPECT_EQ(mode_of(s / "real" / "config.json"), 0604u);
  // The temporary file lived beside the real file and is gone.
  EXPECT_EQ(names_in(s / "real"), std::vector<std::string>{"config.json"});
  EXPECT_EQ(names_in(s.path()), (std::vector<std::string>{"abs-link", "real", "rel-link"}));

  // A dangling link: the file is made where it points.
  std::filesystem::create_symlink("real/later.json", s / "dangling");
  // The relative target counts from the folder of the link, not from the working folder of the
  // process.
  ASSERT_TRUE(write_file_atomic(s / "dangling", "made"));
  EXPECT_TRUE(std::filesystem::is_symlink(s / "dangling"));
  EXPECT_EQ(read_text(s / "real" / "later.json"), "made");

  // Each link points at the other, so following them never ends at a file and must give an error
  // instead of hanging.
  std::filesystem::create_symlink("loop-b", s / "loop-a");
  std::filesystem::create_symlink("loop-a", s / "loop-b");
  auto r = write_file_atomic(s / "loop-a", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Too many levels of symbolic links"), std::string::npos)
      << r.error().text();
}

TEST(AtomicWrite, TemporaryFileIsUniquelyNamedBesideTheTarget) {
  Scratch s;
  std::string seen;
  AtomicWriteOptions o;
  o.suffix = "tmp";
  o.writer = [&seen](int fd, std::string_view bytes) -> Result<void> {
    // The temporary name is gone once the write returns, so it is read while the file is open: on
    // Linux the entry in /proc/self/fd links to the path behind the descriptor.
    seen = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return Error("short");
    return {};
  };
  ASSERT_TRUE(write_file_atomic(s / "data.json", "x", o));
  std::string stem = (s / "data.json").string() + ".zorv-tmp-";
  // rfind with position 0 asks whether the text starts with the stem. It must stop the test on
  // failure, since substr below throws if the path is shorter than the stem.
  ASSERT_EQ(seen.rfind(stem, 0), 0u) << seen;
  // The writing process's id and start time, then mkstemp's six characters.
  EXPECT_TRUE(std::regex_match(seen.substr(stem.size()), std::regex("[0-9]+-[0-9]+-[A-Za-z0-9]{6}"))) << seen;
  EXPECT_EQ(read_text(s / "data.json"), "x");
}

TEST(AtomicWrite, FailedWriteLeavesTheOldFileIntactAndNoTemporaryFile) {
  Scratch s;
  write_text(s / "config.json", "old contents");
  AtomicWriteOptions o;
  o.writer = [](int fd, std::string_view bytes) -> Result<void> {
    (void)!::write(fd, bytes.data(), bytes.size() / 2);  // half the bytes, then the disk fails
    return Error::from_errno(ENOSPC);
  };
  auto r = write_file_atomic(s / "config.json", "new contents, much longer than before", o);
  ASSERT_FALSE(r);
  // The innermost text is the bare system reason; the path is added around it, as the rename test
  // checks with outermost().
  EXPECT_EQ(r.error().innermost(), "No space left on device");
  EXPECT_EQ(r.error().sys_errno(), ENOSPC);
  EXPECT_EQ(read_text(s / "config.json"), "old contents");
  EXPECT_EQ(names_in(s.path()), std::vector<std::string>{"config.json"});
}

TEST(AtomicWrite, FullDiskInAChildLeavesTheOldFileIntact) {
  // A real write failure (root ignores permission bits): the file size limit makes write()
  // fail with EFBIG part-way.
  Scratch s;
  write_text(s / "config.json", "old contents");
  // The size limit and the ignored signal last as long as the process, so a child takes them and
  // the test runner stays unaffected.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 100000 bytes cannot fit in 4096. SIGXFSZ would by default kill the child at the limit; with
    // it ignored, write() returns EFBIG and the error path can run.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // The child reports by its exit status: 0 only if the write failed with EFBIG. _exit skips
    // destructors and exit handlers, so the child's copy of the scratch object cannot clean up the
    // folder that the parent still checks.
    auto r = write_file_atomic(s / "config.json", std::string(100000, 'n'));
    ::_exit(!r && r.error().sys_errno() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to read, so this comes first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(s / "config.json"), "old contents");
  EXPECT_EQ(names_in(s.path()), std::vector<std::string>{"config.json"});
}

TEST(AtomicWrite, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  Scratch s;
  // A file cannot be renamed over a folder, so the failure comes at the very last step, after the
  // temporary file was written.
  std::filesystem::create_directories(s / "is-a-folder" / "inside");
  auto r = write_file_atomic(s / "is-a-folder", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "writing " + (s / "is-a-folder").string());
  EXPECT_TRUE(std::filesystem::is_directory(s / "is-a-folder" / "inside"));
  EXPECT_EQ(names_in(s.path()), std::vector<std::string>{"is-a-folder"});

  // Parent folders are not made on the way; the caller must have created them.
  auto missing = write_file_atomic(s / "no-folder" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "writing " + (s / "no-folder" / "f").string());
}

TEST(CreateFolders, NewFoldersGetTheirModesExistingOnesAreLeft) {
  Scratch s;
  UmaskGuard um(022);
  // Only the last folder is private; the parents made on the way get the ordinary 0755.
  ASSERT_TRUE(create_private_folder(s / "a" / "b" / "zorv-wiki"));
  EXPECT_EQ(mode_of(s / "a"), 0755u);
  EXPECT_EQ(mode_of(s / "a" / "b"), 0755u);
  EXPECT_EQ(mode_of(s / "a" / "b" / "zorv-wiki"), 0700u);

  ::chmod((s / "a").c_str(), 0750);
  // The folder exists, so the call succeeds and the 0700 asked for is not applied.
  ASSERT_TRUE(create_folders(s / "a", 0700));
  EXPECT_EQ(mode_of(s / "a"), 0750u);
  ASSERT_TRUE(create_folders(s / "a" / "c/"));
  EXPECT_EQ(mode_of(s / "a" / "c"), 0755u);

  write_text(s / "file", "");
  auto r = create_folders(s / "file" / "sub");
  ASSERT_FALSE(r);
  // The error names the part of the path that is in the way, not the longer path that was asked
  // for.
  EXPECT_EQ(r.error().text(),
            "cannot create the folder " + (s / "file").string() + ": a file of that name exists");
}

}  // namespace
}  // namespace zw::platform
