// Tarball safety: unsafe names and links, damaged streams and the size bounds, over tarballs the
// tests write; and the unpacking that follows it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/archive_safety.h"
#include "platform/fd.h"
#include "tar_fixture.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zorv-tar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // Folders unpacked with their own bits (0555) must be opened up to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(IsUnsafeTarName, FollowsTheSegmentRule) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const Case cases[] = {
      {"", false},          {"package/a", false}, {"./x", false},     {"...", false},        {"a..b", false},
      {"a\\..\\b", false},  {"C:x", false},       {"a/./b", false},   {"..", true},          {"../x", true},
      {"a/../b", true},     {"a/..", true},       {"/etc/passwd", true}, {"~/x", true},      {"~x", true},
      {std::string("a\0b", 3), true}, {"./../x", true}, {"a//../b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_unsafe_tar_name(c.name), c.unsafe) << c.name;
}

class TarballCheck : public ::testing::Test {
 protected:
  fs::path tarball(const std::vector<Member>& members, const std::string& name = "pkg.tgz") {
    return write_bytes(dir.path() / name, tarball_bytes(members));
  }
  std::string refusal(const fs::path& path) {
    auto r = check_tarball_safety(path);
    return r ? std::string("ok") : r.error().text();
  }
  TempFolder dir;
};

// Every entry below `root`: its relative path, type, mode and, for a file, its bytes.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = fs::relative(it->path(), root).string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      line += " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kUnsafe = "refusing to install unsafe tarball (path traversal / escaping link):\n  ";

TEST_F(TarballCheck, SafeMembersPass) {
  auto path = tarball({folder("package/"), file("package/a"), file("package/b"), symlink("package/l", "sub/file"),
                       hardlink("package/h", "package/a"), file("package/x\n../evil")});
  EXPECT_EQ(refusal(path), "ok");
  EXPECT_TRUE(check_tarball_bytes(tarball_bytes({file("package/a")}), "mem.tgz"));
}

TEST_F(TarballCheck, UnsafeNamesAreShownAsStored) {
  EXPECT_EQ(refusal(tarball({file("package/a"), file("../evil")})), std::string(kUnsafe) + "member escapes package dir: ../evil");
  EXPECT_EQ(refusal(tarball({file("./../evil")})), std::string(kUnsafe) + "member escapes package dir: ./../evil");
  EXPECT_EQ(refusal(tarball({file("./~x")})), std::string(kUnsafe) + "member escapes package dir: ./~x");
  // A line feed does not split a name: the whole name is judged and shown.
  EXPECT_EQ(refusal(tarball({file("../x\nok")})), std::string(kUnsafe) + "member escapes package dir: ../x\nok");
}

TEST_F(TarballCheck, ShowsTheFirstFiveNamesBeforeLinks) {
  std::vector<Member> members{symlink("early-link", "/etc/passwd")};
  for (int i = 1; i <= 7; ++i) members.push_back(file("../evil" + std::to_string(i)));
  std::string expected = kUnsafe;
  for (int i = 1; i <= 5; ++i) expected += (i > 1 ? "\n  " : "") + std::string("member escapes package dir: ../evil") + std::to_string(i);
  EXPECT_EQ(refusal(tarball(members)), expected);

  EXPECT_EQ(refusal(tarball({symlink("l", "/etc/passwd"), file("/abs")})),
            std::string(kUnsafe) + "member escapes package dir: /abs\n  symlink target escapes package dir: /etc/passwd");
}

TEST_F(TarballCheck, LinksMustStayInside) {
  EXPECT_EQ(refusal(tarball({symlink("package/l", "/etc/passwd")})),
            std::string(kUnsafe) + "symlink target escapes package dir: /etc/passwd");
  EXPECT_EQ(refusal(tarball({symlink("package/l", "../../x")})),
            std::string(kUnsafe) + "symlink target escapes package dir: ../../x");
  EXPECT_EQ(refusal(tarball({file("package/a"), hardlink("package/h", "../x")})),
            std::string(kUnsafe) + "hardlink target escapes package dir: ../x");
  // A name holding " -> " is only a name; the real target is what is judged.
  EXPECT_EQ(refusal(tarball({symlink("a -> b", "../../x")})),
            std::string(kUnsafe) + "symlink target escapes package dir: ../../x");
  EXPECT_EQ(refusal(tarball({symlink("evil -> ../x", "fine")})), "ok");
}

TEST_F(TarballCheck, StreamsThatDoNotReadToTheirEndCannotBeInspected) {
  const std::string good = tarball_bytes({file("package/a", std::string(200000, 'q')), file("package/b")});
  std::string corrupt_header = tar_bytes({file("package/a", "hello"), file("package/b")});
  corrupt_header[1024 + 10] ^= 0x55;  // the second member's header block
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  const std::pair<std::string, std::string> cases[] = {
      {"not-gzip.tgz", "just some text\n"},
      {"zip.tgz", std::string("PK\x03\x04", 4) + std::string(100, '\0')},
      {"bzip2.tgz", "BZh91AY&SY" + std::string(50, 'x')},
      {"plain.tgz", tar_bytes({file("package/a")})},
      {"gzip-text.tgz", gzip(std::string(5000, 'z'))},
      {"half.tgz", good.substr(0, good.size() / 2)},
      {"no-trailer.tgz", good.substr(0, good.size() - 4)},
      {"bad-crc.tgz", bad_crc},
      {"bad-header.tgz", gzip(corrupt_header)},
      {"empty.tgz", ""},
  };
  for (const auto& [name, bytes] : cases) {
    auto path = write_bytes(dir.path() / name, bytes);
    auto r = check_tarball_safety(path);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().outermost(), "cannot inspect tarball " + path.string()) << name;
    EXPECT_GE(r.error().links().size(), 2u) << name << ": " << r.error().text();
    EXPECT_FALSE(check_tarball_bytes(bytes, name)) << name;
  }
  auto missing = check_tarball_safety(dir.path() / "missing.tgz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "cannot inspect tarball " + (dir.path() / "missing.tgz").string());
}

TEST_F(TarballCheck, TooManyMembersIsRefused) {
  std::vector<Member> members(kMaxTarballMembers + 1, file("package/f", ""));
  for (std::size_t i = 0; i < members.size(); ++i) members[i].name = "p/" + std::to_string(i);
  auto path = write_bytes(dir.path() / "many.tgz", gzip(tar_bytes(members), 1));
  EXPECT_EQ(refusal(path), "refusing to install tarball " + path.string() + ": more than 200000 members");
  members.pop_back();
  EXPECT_EQ(refusal(write_bytes(dir.path() / "enough.tgz", gzip(tar_bytes(members), 1))), "ok");
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Depth and length are bounded before any folder is made: a 257-level member (a few hundred
// bytes of tarball) is refused at once, by the check and by the unpacking alike.
TEST_F(TarballCheck, DeepOrLongPathsAreRefused) {
  const std::string deep = repeat("d/", 256) + "leaf";
  const std::string deep_shown = deep.substr(0, 80) + "...";
  const std::string long_name = "p/" + std::string(4095, 'x');
  const std::string long_shown = long_name.substr(0, 80) + "...";
  const struct {
    const char* what;
    std::vector<Member> members;
    std::string refused;  // after "refusing to install tarball <path>: "; empty: it passes
  } cases[] = {
      {"257 levels", {file(deep)}, "member " + deep_shown + " is more than 256 folders deep"},
      {"256 levels", {file(repeat("d/", 255) + "leaf")}, ""},
      {"\"./\" and empty segments do not count", {file("./" + repeat("d//./", 255) + "leaf")}, ""},
      {"4,097 bytes", {file(long_name)}, "member " + long_shown + " is longer than 4096 bytes"},
      {"4,096 bytes", {file("p/" + std::string(4094, 'x'))}, ""},
      {"deep symlink target", {symlink("l", deep)}, "symlink target " + deep_shown + " is more than 256 folders deep"},
      {"deep hardlink target", {hardlink("h", deep), file("a")},
       "hardlink target " + deep_shown + " is more than 256 folders deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = tarball(c.members);
    EXPECT_EQ(refusal(path), c.refused.empty() ? "ok" : "refusing to install tarball " + path.string() + ": " + c.refused);
    if (c.refused.empty()) continue;
    TempFolder target;
    auto unpacked = extract_tarball(path, target.path());
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().text(), "refusing to install tarball " + path.string() + ": " + c.refused);
    EXPECT_TRUE(fs::is_empty(target.path()));
  }
}

// The unpacking keeps the last member's folders open; members that leave and re-enter folders,
// at the deepest depth allowed, all land where they belong.
TEST_F(TarballCheck, DeepAndInterleavedMembersUnpackInPlace) {
  const std::string deep = repeat("d/", 255);
  auto path = tarball({file(deep + "leaf", "deep"), file("a/b/c/one", "1"), file("a/x/two", "2"),
                       file("a/b/c/three", "3"), folder("a/b/", 0750), file("a/b/four", "4"),
                       file(repeat("d/", 100) + "mid", "m"), file("top", "t")});
  TempFolder target;
  ASSERT_TRUE(extract_tarball(path, target.path()));
  const auto text = [&](const std::string& rel) {
    std::ifstream in(target.path() / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(deep + "leaf"), "deep");
  EXPECT_EQ(text("a/b/c/one"), "1");
  EXPECT_EQ(text("a/x/two"), "2");
  EXPECT_EQ(text("a/b/c/three"), "3");
  EXPECT_EQ(text("a/b/four"), "4");
  EXPECT_EQ(text(repeat("d/", 100) + "mid"), "m");
  EXPECT_EQ(text("top"), "t");
  struct stat st {};
  ASSERT_EQ(::stat((target.path() / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~platform::current_umask());
}

TEST_F(TarballCheck, HugeDeclaredSizeIsRefusedBeforeAnythingIsWritten) {
  // The header declares 9 GiB; no data follows, so the refusal must come from the header alone.
  const std::string bytes = gzip(tar_bytes({file("package/a")}).substr(0, 1024) +
                                 ustar_header("package/huge", std::uint64_t{9} << 30));
  auto path = write_bytes(dir.path() / "huge.tgz", bytes);
  const std::string expected = "refusing to install tarball " + path.string() + ": it unpacks to more than 8 GiB";
  EXPECT_EQ(refusal(path), expected);

  auto target = dir.path() / "out";
  fs::create_directory(target);
  auto r = extract_tarball(path, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), expected);
  EXPECT_TRUE(fs::exists(target / "package" / "a"));
  EXPECT_FALSE(fs::exists(target / "package" / "huge"));
}

// Fed as a download hands it over, in pieces of any size, the check reaches the verdict the
// file check gives: passes, refusals, damaged streams, and a tarball larger than what may wait
// unread between the two threads.
TEST_F(TarballCheck, AStreamedCheckGivesTheFileChecksVerdict) {
  const std::string good = tarball_bytes({file("package/a", std::string(200000, 'q')), file("package/b")});
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  std::string big_data;
  for (std::size_t i = 0; big_data.size() < (std::size_t{12} << 20); ++i) big_data += std::to_string(i * 2654435761u);
  const std::pair<std::string, std::string> cases[] = {
      {"good.tgz", good},
      {"unsafe.tgz", tarball_bytes({file("package/a"), file("../evil"), symlink("l", "/etc/passwd")})},
      {"deep.tgz", tarball_bytes({file(repeat("d/", 300) + "leaf"), file("b", big_data)})},
      {"big.tgz", gzip(tar_bytes({file("a", big_data), file("b", big_data.substr(7)), file("../late")}), 0)},
      {"half.tgz", good.substr(0, good.size() / 2)},
      {"bad-crc.tgz", bad_crc},
      {"not-gzip.tgz", "just some text\n"},
      {"empty.tgz", ""},
  };
  for (const auto& [name, bytes] : cases) {
    const fs::path path = write_bytes(dir.path() / name, bytes);
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536 + 17}}) {
      auto check = TarballStream::check(path.string());
      ASSERT_NE(check, nullptr);
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        check->feed(std::string_view(bytes).substr(at, piece));
      auto streamed = check->finish();
      EXPECT_EQ(streamed ? std::string("ok") : streamed.error().text(), refusal(path)) << name << " " << piece;
    }
    // Unpacked as it arrives, the same bytes give extract_tarball's verdict and files.
    TempFolder from_file;
    TempFolder from_stream;
    auto unpacked = extract_tarball(path, from_file.path());
    auto unpack = TarballStream::unpack(path.string(), from_stream.path());
    ASSERT_NE(unpack, nullptr);
    for (std::size_t at = 0; at < bytes.size(); at += 4093) unpack->feed(std::string_view(bytes).substr(at, 4093));
    auto streamed = unpack->finish();
    EXPECT_EQ(streamed ? std::string("ok") : streamed.error().text(),
              unpacked ? std::string("ok") : unpacked.error().text())
        << name;
    EXPECT_EQ(listing(from_stream.path()), listing(from_file.path())) << name;
  }
}

// A check or an unpacking whose bytes stop coming (the download failed, or the bytes were refused) ends without a
// verdict when it is dropped, wherever its reading stands.
TEST_F(TarballCheck, ADroppedStreamedCheckEnds) {
  const std::string bytes = tarball_bytes({file("package/a", std::string(300000, 'q')), file("package/b")});
  for (const std::size_t fed : {std::size_t{0}, std::size_t{100}, bytes.size() / 2, bytes.size()}) {
    auto check = TarballStream::check("x.tgz");
    ASSERT_NE(check, nullptr);
    check->feed(std::string_view(bytes).substr(0, fed));
    check.reset();
    TempFolder target;
    auto unpack = TarballStream::unpack("x.tgz", target.path());
    ASSERT_NE(unpack, nullptr);
    unpack->feed(std::string_view(bytes).substr(0, fed));
    unpack.reset();
  }
}

}  // namespace
}  // namespace zw::test
