// Unpacking a tarball: modes under the umask, times, links, skipped types, and that nothing is
// ever written through a link, whether an earlier member made it or it stood there before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/archive_safety.h"
#include "tar_fixture.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// The mode and the file type are kept apart, so a test can compare permission bits without masking
// off the type.
struct Stat {
  unsigned mode = 0;
  unsigned type = 0;
  time_t mtime = 0;
  ino_t inode = 0;
};

// Uses lstat, so a symbolic link is reported as itself and a dangling one still counts as present.
// The result is empty when nothing can be looked up at the path.
std::optional<Stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  // The mask 07777 keeps the set-user-id, set-group-id and sticky bits, so one that survives
  // unpacking makes a mode comparison fail.
  return Stat{static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_mode & S_IFMT), st.st_mtim.tv_sec,
              st.st_ino};
}

// A file that can't be opened reads as an empty string, so an empty result doesn't tell a missing
// file from an empty one.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The umask belongs to the whole process. Setting it returns the old one, which the destructor
// puts back even when a failed assertion leaves the test early.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

// Gives each test its own root with the staging folder inside it. A member that climbed out with
// ".." would land in the root, where a test can look for it and the cleanup removes it.
class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest() {
    std::string pattern = (fs::temp_directory_path() / "zorv-unpack-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer. Without a folder of its own no test can run, hence the abort.
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    target = root / "staging";
    fs::create_directory(target);
  }
  // Tests leave folders without write permission, and their entries couldn't be deleted by an
  // ordinary user. So the owner's bits are added back first, and each folder gets them before the
  // iterator steps into it.
  ~ExtractTest() override {
    // The error_code forms keep the file system calls from throwing out of the destructor.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // is_directory follows links, and so does the permission change, so links are left out to
      // keep the mode of whatever they point to.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
  }
  // The archive is written beside the staging folder, so that folder holds just what was unpacked.
  // It isn't emptied between calls, and several tests rely on a second call meeting what is
  // already there.
  Result<void> extract(const std::vector<Member>& members) {
    auto path = write_bytes(root / "pkg.tgz", tarball_bytes(members));
    return extract_tarball(path, target);
  }
  fs::path root, target;
};

// The expected modes are worked out from the mask. The tool's 06755 loses its set-id bits and
// becomes 0755 under 022 and 0700 under 077, while 0666 becomes 0644 and 0600.
TEST_F(ExtractTest, ModesFollowTheUmaskWithoutSetIdBitsAndTimesAreKept) {
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The staging folder is made anew before the mask changes, so nothing from the first round can
    // satisfy the checks of the second.
    fs::remove_all(target);
    fs::create_directory(target);
    UmaskScope scope(mask);
    Member tool = file("pkg/bin/tool", "#!/bin/sh\n", 06755);
    tool.mtime = 1500000000;
    Member folder_member = folder("pkg/bin/", 0775);
    folder_member.mtime = 1400000000;
    Member link = symlink("pkg/link", "data.txt");
    link.mtime = 1450000000;
    ASSERT_TRUE(extract({folder("pkg/", 0755), folder_member, tool, file("pkg/data.txt", "hello", 0666), link,
                         file("pkg/deep/er/file", "implicit parents")}));
    EXPECT_EQ(lstat_of(target / "pkg/bin/tool")->mode, 0755u & ~mask);
    EXPECT_EQ(lstat_of(target / "pkg/bin/tool")->mtime, 1500000000);
    EXPECT_EQ(lstat_of(target / "pkg/bin")->mode, 0775u & ~mask);
    // The tool is written into this folder after the folder's own member, which would move the
    // folder's time to now. The old time survives only if it is set once the contents are in
    // place.
    EXPECT_EQ(lstat_of(target / "pkg/bin")->mtime, 1400000000);
    EXPECT_EQ(lstat_of(target / "pkg/data.txt")->mode, 0666u & ~mask);
    EXPECT_EQ(read_text(target / "pkg/data.txt"), "hello");
    EXPECT_EQ(lstat_of(target / "pkg/link")->type, unsigned{S_IFLNK});
    // This is the time of the link itself, as lstat reports it, not that of data.txt.
    EXPECT_EQ(lstat_of(target / "pkg/link")->mtime, 1450000000);
    EXPECT_EQ(fs::read_symlink(target / "pkg/link"), "data.txt");
    // No member describes this folder. It is made as a parent of the file and gets 0777 less the
    // umask.
    EXPECT_EQ(lstat_of(target / "pkg/deep")->mode, 0777u & ~mask);
    EXPECT_EQ(read_text(target / "pkg/deep/er/file"), "implicit parents");
  }
}

// With 0555 set at once, an ordinary user could not create "inner" inside the folder, so the bits
// have to wait until the contents are written.
TEST_F(ExtractTest, ReadOnlyFolderIsFilledBeforeItGetsItsBits) {
  ASSERT_TRUE(extract({folder("ro/", 0555), file("ro/inner/f", "in")}));
  // No mask is applied to the expected value, so the process umask must leave the read and execute
  // bits alone, as 022 does.
  EXPECT_EQ(lstat_of(target / "ro")->mode, 0555u);
  EXPECT_EQ(read_text(target / "ro/inner/f"), "in");
}

// A hard link whose source is absent is passed over like the fifo and the device, without an
// error. The last member, "pkg/after", shows that unpacking goes on past all of them.
TEST_F(ExtractTest, HardLinkIsACopyAndOtherTypesAreSkipped) {
  Member fifo{"pkg/fifo", AE_IFIFO, "", 0644, "", "", 1600000000};
  Member device{"pkg/tty", AE_IFCHR, "", 0644, "", "", 1600000000};
  ASSERT_TRUE(extract({file("pkg/a", "shared bytes", 0640), hardlink("pkg/b", "pkg/a"), fifo, device,
                       hardlink("pkg/dangling", "pkg/nowhere"), file("pkg/after")}));
  auto a = lstat_of(target / "pkg/a");
  auto b = lstat_of(target / "pkg/b");
  ASSERT_TRUE(a && b);
  // Different inodes prove that the data was copied, so a later change to one file can't show up
  // in the other.
  EXPECT_NE(a->inode, b->inode);
  EXPECT_EQ(b->type, unsigned{S_IFREG});
  EXPECT_EQ(b->mode, a->mode);
  EXPECT_EQ(read_text(target / "pkg/b"), "shared bytes");
  EXPECT_FALSE(lstat_of(target / "pkg/fifo"));
  EXPECT_FALSE(lstat_of(target / "pkg/tty"));
  EXPECT_FALSE(lstat_of(target / "pkg/dangling"));
  EXPECT_TRUE(lstat_of(target / "pkg/after"));
}

// The link stays inside the staging folder and leads to a real folder, yet the write is refused.
// The rule is about a link as a parent, not about where it points.
TEST_F(ExtractTest, NothingIsWrittenThroughALinkAnEarlierMemberMade) {
  auto r = extract({folder("sub/"), symlink("l", "sub"), file("l/x", "through the link")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("member l/x"), std::string::npos) << r.error().text();
  EXPECT_TRUE(fs::is_empty(target / "sub"));
}

// Here the link is the last part of the name, not a parent. It is removed and a regular file takes
// its place, so writing "l" doesn't touch target.txt.
TEST_F(ExtractTest, LaterMemberReplacesAnEarlierLinkNotItsTarget) {
  ASSERT_TRUE(extract({file("target.txt", "keep me"), symlink("l", "target.txt"), file("l", "new file")}));
  EXPECT_EQ(lstat_of(target / "l")->type, unsigned{S_IFREG});
  EXPECT_EQ(read_text(target / "l"), "new file");
  EXPECT_EQ(read_text(target / "target.txt"), "keep me");
}

// The folder "d" exists only as the parent made for "d/inner". A file doesn't replace it the way
// it replaces a link.
TEST_F(ExtractTest, LaterMemberMeetingAFolderFails) {
  auto r = extract({file("d/inner"), file("d", "file over folder")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("member d"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "d"));
}

// Members are read ahead of the writing; a failure still stops at its member: what came before
// it is written, nothing after it is.
TEST_F(ExtractTest, AFailureStopsAtItsMemberAndNothingAfterItIsWritten) {
  auto r = extract({file("first", "1"), file("d/inner"), file("d", "file over folder"), file("after", "a"),
                    folder("later/")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("member d"), std::string::npos) << r.error().text();
  EXPECT_EQ(read_text(target / "first"), "1");
  EXPECT_FALSE(fs::exists(target / "after"));
  EXPECT_FALSE(fs::exists(target / "later"));

  // An unsafe member after many others: the ones before it are there, in full.
  std::vector<Member> members;
  // Each file holds 5000 copies of one letter picked by its number. For the last, 299 % 26 is 13,
  // so it is filled with 'n', and a short or mixed-up write would show.
  for (int i = 0; i < 300; ++i) members.push_back(file("f/" + std::to_string(i), std::string(5000, char('a' + i % 26))));
  members.push_back(file("../escape"));
  members.push_back(file("f/after"));
  r = extract(members);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("escapes the package folder"), std::string::npos) << r.error().text();
  EXPECT_EQ(read_text(target / "f" / "299"), std::string(5000, char('a' + 299 % 26)));
  EXPECT_FALSE(fs::exists(target / "f" / "after"));
  EXPECT_FALSE(fs::exists(root / "escape"));
}

// Files larger than what is handed over at once, and a stream cut short in a file's data: the
// bytes land whole, and a cut names the member it reached.
TEST_F(ExtractTest, LargeFilesLandWholeAndACutStreamNamesItsMember) {
  std::string big;
  // Decimal numbers are appended until the text reaches 10 MiB. The digits keep changing, so a
  // lost or swapped chunk shows up in the comparison, which a run of one character could hide.
  for (std::size_t i = 0; big.size() < (std::size_t{10} << 20); ++i) big += std::to_string(i * 40503u);
  ASSERT_TRUE(extract({file("small", "s"), file("big", big), file("after", "a")}));
  EXPECT_EQ(read_text(target / "big"), big);
  EXPECT_EQ(read_text(target / "after"), "a");

  // The first run left "after" behind. Without this clearing, the check below that it is absent
  // would fail.
  fs::remove_all(target);
  fs::create_directory(target);
  const std::string whole = gzip(tar_bytes({file("small", "s"), file("big", big), file("after", "a")}), 0);
  // The big file makes up nearly all of the archive, so cutting at half its length ends inside
  // that file's data, after "small" is complete.
  auto path = write_bytes(root / "cut.tgz", whole.substr(0, whole.size() / 2));
  auto r = extract_tarball(path, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "cannot unpack tarball " + path.string() + ": member big") << r.error().text();
  EXPECT_EQ(read_text(target / "small"), "s");
  EXPECT_FALSE(fs::exists(target / "after"));
}

// The two links take different paths: "pkg" is a parent of the member and makes unpacking fail,
// while "f" is the member's own name and is replaced. In both cases the folder outside must stay
// as it was.
TEST_F(ExtractTest, PrePlacedLinksInTheStagingFolderAreNeverFollowed) {
  fs::path outside = root / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "secret") << "untouched";
  fs::create_directory_symlink(outside, target / "pkg");
  fs::create_symlink(outside / "secret", target / "f");

  auto r = extract({file("pkg/evil", "x")});
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(outside / "evil"));

  ASSERT_TRUE(extract({file("f", "replaced")}));
  EXPECT_EQ(lstat_of(target / "f")->type, unsigned{S_IFREG});
  EXPECT_EQ(read_text(outside / "secret"), "untouched");

  // By now "f" is a regular file, so this replaces a file with a link. Its target need not exist.
  ASSERT_TRUE(extract({symlink("f", "elsewhere")}));
  EXPECT_EQ(read_text(outside / "secret"), "untouched");
}

TEST_F(ExtractTest, UnsafeMembersFailTheUnpacking) {
  // Each member is unpacked alone, so each must fail by itself: a name that climbs out, a link
  // target that climbs out, and an absolute hard link source.
  for (const Member& m : {file("../escape"), symlink("l", "../../x"), hardlink("h", "/etc/passwd")}) {
    auto r = extract({m});
    ASSERT_FALSE(r) << m.name;
    EXPECT_NE(r.error().text().find("escapes the package folder"), std::string::npos) << r.error().text();
  }
  EXPECT_FALSE(fs::exists(root / "escape"));
}

// Split at the slashes, the name has the parts "pkg", "x\n.." and "evil". The middle one is not
// "..", so nothing climbs. Code that took names line by line would see "../evil" instead.
TEST_F(ExtractTest, NameWithLineFeedIsOneFile) {
  ASSERT_TRUE(extract({file("pkg/x\n../evil", "one name")}));
  EXPECT_EQ(read_text(target / "pkg" / "x\n.." / "evil"), "one name");
  EXPECT_FALSE(fs::exists(root / "evil"));
}

TEST_F(ExtractTest, EmptyNamesAndDotCreateNothing) {
  ASSERT_TRUE(extract({folder("./"), folder("."), file("./a", "a")}));
  EXPECT_EQ(read_text(target / "a"), "a");
  // Just one entry may exist: the folder members add nothing, and "./a" lands as plain "a".
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// ---- tarballs npm writes, against the system tar ----

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  // When the pipe can't be opened the result is empty and no failure is recorded here, so the
  // caller's own checks have to notice.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // ASSERT macros return without a value and can't be used in a function that returns a string. A
  // non-zero exit is therefore recorded and the output still handed back.
  EXPECT_EQ(status, 0) << command;
  return out;
}

// Keys are paths relative to the top, so two trees in different places compare equal when names,
// modes and contents agree. Folders are left out.
std::map<std::string, std::pair<unsigned, std::string>> files_under(const fs::path& top) {
  std::map<std::string, std::pair<unsigned, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (!e.is_regular_file()) continue;
    out[fs::relative(e.path(), top).string()] = {lstat_of(e.path())->mode, read_text(e.path())};
  }
  return out;
}

TEST_F(ExtractTest, NpmPackedTarballsMatchTheSystemTar) {
  if (std::system("command -v npm >/dev/null 2>&1 && command -v tar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "npm or tar is not on PATH";
  // A fixed umask makes the exact 0755 at the end hold on any machine. The commands started here
  // inherit it, so the system tar works under the same mask.
  UmaskScope scope(022);
  // Home and cache point into the test's root, so the user's own npm settings and cache stay out
  // of it and the cleanup removes what npm writes.
  const std::string env = "HOME='" + root.string() + "' npm_config_cache='" + (root / "npm-cache").string() +
                          "' npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false ";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    fs::path src = root / ("src" + std::to_string(i));
    fs::create_directories(src / "lib/nested");
    fs::create_directories(src / "bin");
    std::ofstream(src / "package.json") << R"({"name": "demo-)" << i << R"(", "version": "1.0.)" << i
                                         << R"(", "bin": {"demo": "bin/cli.js"}, "main": "index.js"})";
    std::ofstream(src / "index.js") << "module.exports = " << i << ";\n";
    std::ofstream(src / "lib/util.js") << "exports.n = " << i * 7 << ";\n";
    // The sizes are 1001, 2001 and 3001 bytes, which fill 2, 4 and 6 tar blocks of 512 bytes, each
    // with a padded last block.
    std::ofstream(src / "lib/nested/deep.js") << std::string(1000 * (i + 1), 'd') << "\n";
    std::ofstream(src / "bin/cli.js") << "#!/usr/bin/env node\nconsole.log(1);\n";
    fs::permissions(src / "bin/cli.js", fs::perms(0755));
    std::string packed = run("cd '" + src.string() + "' && " + env + "npm pack --silent --ignore-scripts --offline 2>/dev/null");
    while (!packed.empty() && (packed.back() == '\n' || packed.back() == '\r')) packed.pop_back();
    // Only the last line is taken as the file name, so anything printed above it doesn't matter.
    if (auto nl = packed.rfind('\n'); nl != std::string::npos) packed = packed.substr(nl + 1);
    fs::path tgz = src / packed;
    ASSERT_TRUE(fs::exists(tgz)) << packed;

    ASSERT_TRUE(check_tarball_safety(tgz));
    fs::path ours = root / ("ours" + std::to_string(i));
    fs::path theirs = root / ("theirs" + std::to_string(i));
    fs::create_directory(ours);
    fs::create_directory(theirs);
    auto r = extract_tarball(tgz, ours);
    ASSERT_TRUE(r) << r.error().text();
    run("tar -xzf '" + tgz.string() + "' -C '" + theirs.string() + "'");

    std::set<std::string> listed;
    std::string listing = run("tar -tzf '" + tgz.string() + "'");
    for (std::size_t pos = 0; pos < listing.size();) {
      std::size_t nl = listing.find('\n', pos);
      std::string line = listing.substr(pos, nl - pos);
      // A last line without a line feed is still taken: the substring runs to the end and the
      // position moves to the end of the listing, which ends the loop.
      pos = nl == std::string::npos ? listing.size() : nl + 1;
      // tar lists folders with a trailing slash. They are dropped because the other side of the
      // comparison holds files only.
      if (!line.empty() && line.back() != '/') listed.insert(line);
    }
    auto our_files = files_under(ours);
    std::set<std::string> our_names;
    for (const auto& [name, _] : our_files) our_names.insert(name);
    EXPECT_EQ(our_names, listed);
    EXPECT_EQ(our_files, files_under(theirs));
    // The two trees would also match if both had lost the execute bits, so this pins the value
    // itself. A missing entry would be inserted with mode 0 and fail here.
    EXPECT_EQ(our_files["package/bin/cli.js"].first, 0755u);
  }
}

}  // namespace
}  // namespace zw::test
