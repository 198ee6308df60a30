// The zip reader and extraction: the name rules, hostile archives (lying sizes, counts and
// offsets, links, escapes), ZIP64, and that a bad entry never replaces a good file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/zip/zip_reader.h"
#include "platform/temp.h"
#include "support/zip_writer.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// Reads in binary so the comparison covers the exact bytes. A file that cannot be opened comes
// back as an empty string, so a check against non-empty text also proves that the file exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the bytes are in place before
// the next call opens the path.
void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Every path below `root`, relative, sorted, folders ending in "/".
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    // The link test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be listed with "/". The iterator does not descend into linked folders by default.
    if (e.is_symlink()) rel += "@";
    else if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  // Directory order is unspecified, so the list is sorted to compare with a fixed one. The order
  // is by byte value, which puts "README.md" before "a/".
  std::sort(out.begin(), out.end());
  return out;
}

// Gives a test its own temporary folder. `target` is a path inside it that does not exist yet, so
// a test can check whether extraction created it. `tmp` must stay declared first because the
// initializer of `target` uses it.
struct ZipTest : ::testing::Test {
  platform::TempFolder tmp = *platform::TempFolder::create("zip-test-");
  fs::path target = tmp.path() / "out";
};

TEST(EnclosedName, Table) {
  // `want` is nullopt for a refused name, which differs from an accepted name that reduces to
  // nothing: "a/.." gives "". Going up is fine while it stays inside, so "a/../b" gives "b", but
  // "a/../../x" climbs above the start and is refused.
  struct Case {
    std::string stored;
    std::optional<std::string> want;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},   {"../x", std::nullopt}, {"a/../../x", std::nullopt}, {"a/../b", "b"},
      {"C:\\x", "x"},           {"/x", "x"},            {"/etc/x", "etc/x"},         {"a\\b", "a/b"},
      {"dir/", "dir"},          {"./a//b/.", "a/b"},    {std::string("a\0b", 3), std::nullopt},
      {"..", std::nullopt},     {"a/..", ""},           {"C:x", "C:x"},
      // A name that would not come back the same through push and pull is refused like one that
      // escapes: control characters, a double quote, bytes that are not UTF-8 (a raw CP437 name).
      {"a\x1b[31m.txt", std::nullopt}, {"line\nbreak.txt", std::nullopt}, {"q\"uote.txt", std::nullopt},
      {"caf\x82.txt", std::nullopt},  {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}, {"tab\tname", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zip::enclosed_name(c.stored), c.want) << c.stored;
}

TEST_F(ZipTest, StoredDeflatedFoldersAndALinkEntry) {
  // A long run of one byte deflates to very little, so the entry inflates to many times its stored
  // size and must still come back whole.
  const std::string big(200000, 'z');
  std::string zip = make_zip({{.name = "README.md", .content = "hello\n"},
                              {.name = "dir/", .content = ""},
                              {.name = "a\\b", .content = "in a", .deflate = true},
                              {.name = "big.bin", .content = big, .deflate = true},
                              {.name = "link", .content = "/etc/passwd", .link = true}});
  auto n = zip::extract_zip_bytes(zip, target);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 4u);  // the folder is not counted
  // "a/" has no entry of its own; it comes from the backslash in "a\\b", read as a separator.
  // "link" without "@" shows that no symbolic link was made.
  EXPECT_EQ(tree(target), (std::vector<std::string>{"README.md", "a/", "a/b", "big.bin", "dir/", "link"}));
  EXPECT_EQ(read_text(target / "README.md"), "hello\n");
  EXPECT_EQ(read_text(target / "a/b"), "in a");
  EXPECT_EQ(read_text(target / "big.bin"), big);
  // The link entry is a plain file holding its target's text.
  EXPECT_EQ(read_text(target / "link"), "/etc/passwd");
  struct stat st {};
  // lstat describes the path itself, so a link standing there would not be mistaken for the file
  // it points to.
  ASSERT_EQ(::lstat((target / "README.md").c_str(), &st), 0);
  // A new file gets ordinary permissions: with a umask of 022 this expects 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~platform::current_umask());
}

TEST_F(ZipTest, EscapingEntriesStopTheExtraction) {
  for (std::string bad : {"../escape-1", "a/../../escape-2"}) {
    std::string zip = make_zip({{.name = "ok.txt", .content = "ok"}, {.name = bad, .content = "x"}});
    auto n = zip::extract_zip_bytes(zip, target);
    ASSERT_FALSE(n.has_value());
    // Entries are numbered from 0, so the bad one after ok.txt is entry 1, and the message quotes
    // the name as stored.
    EXPECT_EQ(n.error().text(), "entry 1 escapes the target dir: " + bad);
    EXPECT_EQ(read_text(target / "ok.txt"), "ok");  // written before the failure, kept
  }
  // The listing starts at the parent of `target`, because both names would land there:
  // "out/../escape-1" is a sibling of "out".
  EXPECT_EQ(tree(tmp.path()), (std::vector<std::string>{"out/", "out/ok.txt"}));
  std::string zip = make_zip({{.name = std::string("a\0b", 3), .content = "x"}});
  auto n = zip::extract_zip_bytes(zip, target);
  ASSERT_FALSE(n.has_value());
  // The length of 3 keeps the NUL and the "b" in the expected text; a plain literal would end at
  // the NUL.
  EXPECT_EQ(n.error().text(), "entry 0 escapes the target dir: " + std::string("a\0b", 3));
}

TEST_F(ZipTest, NothingIsWrittenThroughALinkInTheTarget) {
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(target);
  fs::create_directory_symlink(outside, target / "l");
  // A file right below the link, a folder entry, and a file in a folder yet to be made must all
  // stop at the link. The message therefore names "l" and not the deeper path.
  for (std::string name : {"l/x", "l/sub/", "l/sub/y"}) {
    auto n = zip::extract_zip_bytes(make_zip({{.name = name, .content = "x"}}), target);
    ASSERT_FALSE(n.has_value()) << name;
    EXPECT_EQ(n.error().text(), "mkdir " + (target / "l").string() + ": a symbolic link stands in the way");
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A link standing at a file's own name is refused too, and stays as the user made it.
  write_text(tmp.path() / "victim", "victim");
  // The link points at an existing file, so writing through it would change "victim", which is
  // read back below.
  fs::create_symlink(tmp.path() / "victim", target / "f");
  auto n = zip::extract_zip_bytes(make_zip({{.name = "f", .content = "from the archive"}}), target);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text(), "write " + (target / "f").string() + ": a symbolic link stands in the way");
  EXPECT_EQ(read_text(tmp.path() / "victim"), "victim");
  EXPECT_EQ(tree(target), (std::vector<std::string>{"f@", "l@"}));
}

TEST_F(ZipTest, TheTotalIsBoundedBeforeAnythingIsWritten) {
  // Sizes are held to what entries declare, so the declared total is judged first: a small
  // archive declaring gigabytes writes nothing at all, not even its honest first file.
  std::string bomb = make_zip({{.name = "a.txt", .content = "fine"},
                               {.name = "zeros", .content = std::string(1000, '\0'), .deflate = true,
                                .declared_size = std::uint64_t{3} << 30}});
  auto n = zip::extract_zip_bytes(bomb, target);
  ASSERT_FALSE(n.has_value());
  // rfind with position 0 tests for a prefix. The declared 3 << 30 bytes are the 3072.0 MB, and
  // the default floor of 1 << 30 is the 1024.0 MB.
  EXPECT_EQ(n.error().text().rfind("its files would take 3072.0 MB when extracted, more than the 1024.0 MB allowed", 0), 0u)
      << n.error().text();
  EXPECT_FALSE(fs::exists(target));

  // Honest sizes: the limit is the ratio times the archive's size, never below the floor.
  const std::string zeros = make_zip({{.name = "z", .content = std::string(200000, '\0'), .deflate = true}});
  // Keeps the first two cases below about their floors: under 2000 bytes times a ratio of 50 stays
  // below 100000. So 200000 bytes fail against a floor of 100000 and pass against a floor of
  // exactly 200000.
  ASSERT_LT(zeros.size(), 2000u);
  struct Case {
    zip::ExtractLimit limit;
    bool ok;
  } cases[] = {
      {{.floor_bytes = 100000, .ratio = 50}, false},
      {{.floor_bytes = 200000, .ratio = 50}, true},
      {{.floor_bytes = 1000, .ratio = 1000}, true},
      {{.floor_bytes = 0, .ratio = UINT64_MAX}, true},
  };
  for (const auto& c : cases) {
    // Without this, a "z" left by an earlier case would satisfy or spoil the check that the file
    // exists.
    fs::remove_all(target);
    auto got = zip::extract_zip_bytes(zeros, target, {.limit = c.limit});
    EXPECT_EQ(got.has_value(), c.ok) << c.limit.floor_bytes << " " << c.limit.ratio;
    EXPECT_EQ(fs::exists(target / "z"), c.ok);
  }
  EXPECT_EQ(zip::ExtractLimit{}.bytes_for(0), std::uint64_t{1} << 30);
  // The default ratio is 100: 20 GiB of archive allows 2000 GiB, well above the floor.
  EXPECT_EQ(zip::ExtractLimit{}.bytes_for(std::uint64_t{20} << 30), std::uint64_t{2000} << 30);
  // A product too large for 64 bits is held at the maximum instead of wrapping round to a small
  // limit.
  EXPECT_EQ(zip::ExtractLimit{}.bytes_for(UINT64_MAX / 2), UINT64_MAX);
}

// Two central entries pointing at the one local entry.
std::string overlapping() {
  std::string one = make_zip({{.name = "f", .content = std::string(1000, 'a'), .deflate = true}});
  const std::size_t cd = one.find("PK\x01\x02");
  const std::size_t end = one.find("PK\x05\x06");
  std::string entry = one.substr(cd, end - cd);
  // The copied central entry goes between the directory and the end record. The directory still
  // starts at the same place, so its recorded offset stays right and just the counts and the size
  // need changing.
  std::string out = one.substr(0, end) + entry + one.substr(end);
  // Searched again because the end record has moved back by the length of the copied entry.
  const std::size_t e = out.find("PK\x05\x06");
  out[e + 8] = 2;                                         // entries on this disk
  out[e + 10] = 2;                                        // entries in all
  out[e + 12] = static_cast<char>(2 * entry.size());      // central directory size (one byte is enough here)
  out[e + 13] = static_cast<char>((2 * entry.size()) >> 8);
  return out;
}

TEST_F(ZipTest, HostileDirectoriesAreRefusedBeforeAnythingIsRead) {
  const std::string good = make_zip({{.name = "f", .content = "data"}});
  // Only the start of each message is compared. An end record takes at least 22 bytes, so 21 bytes
  // cannot hold one, and 60000 declared entries cannot fit in a directory written for one.
  struct Case {
    std::string name;
    std::string bytes;
    std::string message_start;
  } cases[] = {
      {"21 bytes", std::string(21, 'P'), "read archive: the file is too short"},
      {"PK without end record", "PK" + std::string(100, '\0'), "read archive: no end of central directory record"},
      {"count past the end", make_zip({{.name = "f", .content = "x"}}, {.declared_entries = 60000}),
       "read archive: the entry count does not fit"},
      {"directory past the end", make_zip({{.name = "f", .content = "x"}}, {.declared_cd_offset = 1u << 30}),
       "read archive: the central directory lies past the end"},
      {"truncated body", good.substr(0, 10) + good.substr(good.size() - 60), "read archive:"},
      {"entries sharing data", overlapping(), "read archive: entries overlap"},
  };
  for (const auto& c : cases) {
    auto n = zip::extract_zip_bytes(c.bytes, target);
    ASSERT_FALSE(n.has_value()) << c.name;
    EXPECT_EQ(n.error().text().rfind(c.message_start, 0), 0u) << c.name << ": " << n.error().text();
  }
  EXPECT_FALSE(fs::exists(target / "f"));
}

TEST_F(ZipTest, TheEmptyZipAndZip64) {
  std::string empty = make_zip({});
  // An archive without entries is just the end record, 22 bytes long. It is valid and extracts
  // zero files.
  ASSERT_EQ(empty.size(), 22u);
  auto n = zip::extract_zip_bytes(empty, target);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 0u);
  auto n64 = zip::extract_zip_bytes(
      make_zip({{.name = "x/y", .content = "sixty-four", .deflate = true}, {.name = "z", .content = "s"}},
               {.zip64 = true}),
      target);
  ASSERT_TRUE(n64.has_value()) << n64.error().text();
  // Two files; the folder "x" made for "x/y" is not counted.
  EXPECT_EQ(*n64, 2u);
  EXPECT_EQ(read_text(target / "x/y"), "sixty-four");
}

TEST_F(ZipTest, LyingEntriesFailAndLeaveAnExistingFileAlone) {
  fs::create_directories(target);
  struct Case {
    std::string name;
    ZipItem item;
    std::string message_start;
  } cases[] = {
      {"inflates past its size", {.name = "f", .content = std::string(5000, 'a'), .deflate = true, .declared_size = 10},
       "extract "},
      {"stored shorter", {.name = "f", .content = "abc", .declared_size = 2}, "extract "},
      {"crc mismatch", {.name = "f", .content = "abc", .deflate = true, .declared_crc = 1}, "extract "},
      {"unknown method", {.name = "f", .content = "abc", .method_override = 12}, "entry 0: unsupported compression"},
      {"encrypted", {.name = "f", .content = "abc", .flags = 1}, "entry 0: encrypted"},
  };
  for (const auto& c : cases) {
    // Written afresh for each case, so "good" afterwards means that this case left the file alone.
    write_text(target / "f", "good");
    auto n = zip::extract_zip_bytes(make_zip({c.item}), target);
    ASSERT_FALSE(n.has_value()) << c.name;
    EXPECT_EQ(n.error().text().rfind(c.message_start, 0), 0u) << c.name << ": " << n.error().text();
    EXPECT_EQ(read_text(target / "f"), "good") << c.name;
    EXPECT_EQ(tree(target), std::vector<std::string>{"f"}) << c.name;  // no temporary file left
  }
}

TEST_F(ZipTest, CompletenessReadsOnlyTheEnds) {
  const fs::path p = tmp.path() / "a.zip";
  // The end record of an empty zip is also its beginning, so putting "XX" over its first two bytes
  // spoils both signatures at once. In the last case the file has 70004 bytes, so the final 67,584
  // start at offset 2420, past the signature at offset 0.
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {
      {make_zip({}), true},
      {make_zip({{.name = "f", .content = std::string(100000, 'x')}}), true},
      {std::string(21, 'P'), false},
      {"PK" + std::string(100, 'x'), false},
      {"XX" + make_zip({}).substr(2), false},
      // An end signature only before the last 67,584 bytes does not count.
      {"PK\x05\x06" + std::string(70000, 'x'), false},
  };
  for (const auto& c : cases) {
    write_text(p, c.bytes);
    EXPECT_EQ(zip::is_complete_zip(p), c.want) << c.bytes.size();
  }
  // A missing file is simply not complete here, while extracting it gives an error that begins
  // with "open archive: ".
  EXPECT_FALSE(zip::is_complete_zip(tmp.path() / "missing.zip"));
  auto n = zip::extract_zip_archive(tmp.path() / "missing.zip", target);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().text().rfind("open archive: ", 0), 0u);
}

}  // namespace
}  // namespace zw::test
