// The packed build output: the archive is rebuilt here in memory from the header table and
// compared by digest, so any drift in a header byte, the order or the gzip framing shows.
#include "core/build_output.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/integrity.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;

// The header exactly as the table gives it, written without the program's code.
std::string header(const std::string& name, std::uint64_t size) {
  // Starting from 512 zero bytes means that fields not written below, and the terminators after
  // the numeric ones, are already NUL.
  std::string h(512, '\0');
  // Needs a name of at most 100 bytes, the width of the field. A name of exactly 100 fills it and
  // leaves no terminator.
  std::memcpy(h.data(), name.data(), name.size());
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  char octal[16];
  // Eleven octal digits with leading zeros: 700 becomes 00000001274. The twelfth byte of the field
  // stays NUL.
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  std::memcpy(h.data() + 124, octal, 11);
  // The modification time is fixed at zero, which is what lets trees written at different times
  // give equal archives.
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar  ", 7);  // magic and the version's space; its NUL stays
  // The checksum is taken with its own field read as eight spaces, so the spaces must be in place
  // before the sum, and every other field must be final by then.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Seven octal digits plus the NUL that snprintf writes make eight bytes, and the copy below
  // takes all of them over the spaces.
  std::snprintf(octal, sizeof octal, "%07o", sum);
  std::memcpy(h.data() + 148, octal, 8);
  return h;
}

// Writes the members in the order given, without sorting or changing names, so a caller has to
// list them the way the packer is expected to.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string tar;
  for (const auto& [name, content] : members) {
    tar += header(name, content.size());
    tar += content;
    // Pads the content to a full block: 700 bytes leave 188 over and get 324 zeros. The outer
    // remainder turns 512 into 0 for content that already ends on a block.
    tar.append((512 - content.size() % 512) % 512, '\0');
  }
  // Two zero blocks end a tar; an archive without members is just these 1024 bytes.
  tar.append(1024, '\0');
  return tar;
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // The negative window size asks zlib for raw deflate, so the gzip header and trailer are written
  // by hand here and each of their bytes is under the test's control.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The length is given because the literal holds NUL bytes. After the magic and the deflate
  // method come zero flags, a zero time, a zero extra byte and 255 for an unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // Sized from deflateBound so that one call with Z_FINISH can take the whole input; anything but
  // Z_STREAM_END would mean truncated output.
  std::string buffer(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
  zs.avail_out = static_cast<uInt>(buffer.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.append(buffer.data(), buffer.size() - zs.avail_out);
  deflateEnd(&zs);
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // The trailer is the CRC of the uncompressed data and then its length modulo 2^32, both with the
  // lowest byte first.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
  return out;
}

PackedOutput expected(const std::string& bytes) {
  auto digest = sha256_hex(bytes);
  EXPECT_TRUE(digest.has_value());
  // The first seven characters of the digest text are a prefix that PackedOutput does not carry.
  // If hashing fails, the test is already marked failed and an empty digest stands in.
  return PackedOutput{digest ? digest->substr(7) : std::string(), bytes.size()};
}

// A refusal is recorded with its text and an empty result returned, so the caller's comparison can
// still run without reading a missing value.
PackedOutput pack(const fs::path& path) {
  auto packed = pack_build_output(path);
  EXPECT_TRUE(packed.has_value()) << (packed ? "" : packed.error().text());
  return packed ? *packed : PackedOutput{};
}

// GoogleTest builds a new fixture for each test, so each one gets its own temporary home and
// folder names may repeat between tests.
struct PackTest : ::testing::Test {
  test::TempHome home;
  fs::path dir(const std::string& name) const {
    fs::create_directories(home.path() / name);
    return home.path() / name;
  }
};

TEST_F(PackTest, FoldersWithoutFilesGiveTheEmptyArchive) {
  const PackedOutput empty = expected(gzip(std::string(1024, '\0')));
  EXPECT_EQ(pack(dir("empty")), empty);

  // Links inside the tree are left out, whatever they point to. The folder link leads to the home
  // that contains this very folder, so following it would come round in a circle.
  const fs::path links = dir("links");
  test::write_file(home.path() / "target.txt", "outside");
  fs::create_symlink(home.path() / "target.txt", links / "file-link");
  fs::create_symlink(home.path(), links / "folder-link");
  EXPECT_EQ(pack(links), empty);

  // Folders get no entries of their own, so a tree of empty ones packs like an empty folder.
  const fs::path folders = dir("folders");
  fs::create_directories(folders / "a" / "b");
  fs::create_directories(folders / "c");
  EXPECT_EQ(pack(folders), empty);
}

TEST_F(PackTest, SameFilesGiveTheSameBytesWhateverTheirMetadata) {
  const fs::path a = dir("a");
  test::write_file(a / "bin" / "tool", "#!/bin/sh\necho hi\n");
  // Members are ordered by the bytes of the full path: '.' is 0x2E and '/' is 0x2F, so bin.txt
  // precedes bin/tool. Sorting folder by folder would put bin first.
  test::write_file(a / "bin.txt", "dot sorts before slash");
  test::write_file(a / "README", std::string(512, 'r'));
  test::write_file(a / "empty", "");
  // The same four files, created in the opposite order and then given other modes, times and,
  // where possible, owners.
  const fs::path b = dir("b");
  test::write_file(b / "empty", "");
  test::write_file(b / "README", std::string(512, 'r'));
  test::write_file(b / "bin.txt", "dot sorts before slash");
  test::write_file(b / "bin" / "tool", "#!/bin/sh\necho hi\n");
  ::chmod((b / "bin" / "tool").c_str(), 0700);
  ::chmod((b / "README").c_str(), 0600);
  fs::last_write_time(b / "empty", fs::file_time_type::clock::now() - std::chrono::hours(300));
  // Changing the owner to a foreign id needs root, so that part runs only then.
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown((b / "README").c_str(), 1234, 5678), 0);
  }

  // 512 bytes take no padding and an empty file only its header.
  const PackedOutput want = expected(gzip(archive({{"README", std::string(512, 'r')},
                                                   {"bin.txt", "dot sorts before slash"},
                                                   {"bin/tool", "#!/bin/sh\necho hi\n"},
                                                   {"empty", ""}})));
  EXPECT_EQ(pack(a), want);
  EXPECT_EQ(pack(b), want);

  // The output given as a link to a folder is packed through it.
  fs::create_symlink(a, home.path() / "out-link");
  EXPECT_EQ(pack(home.path() / "out-link"), want);
}

TEST_F(PackTest, GoldenDigestOfASmallTree) {
  const fs::path out = dir("golden");
  test::write_file(out / "bin" / "hello", "hello, world\n");
  test::write_file(out / "share" / "doc.txt", std::string(700, 'x'));
  const PackedOutput packed = pack(out);
  // This comparison moves with the zlib the test is linked to; the fixed digest and size below
  // also catch a change in the compressor itself.
  EXPECT_EQ(packed,
            expected(gzip(archive({{"bin/hello", "hello, world\n"}, {"share/doc.txt", std::string(700, 'x')}}))));
  // Fixed on Debian 12's zlib: builders must agree byte for byte.
  EXPECT_EQ(packed.sha256, "df4d53b7ac76185d2e0de92934fd00664aeb51902f0106c761d62eb11240c3d9");
  EXPECT_EQ(packed.bytes, 141u);
}

// An archive many times larger than any chunk the packer hands between its threads, of text that
// compresses and bytes that do not, is the one-shot gzip of the same tar, byte for byte.
TEST_F(PackTest, ALargeTreeGivesTheOneShotBytes) {
  const fs::path out = dir("large");
  std::vector<std::pair<std::string, std::string>> members;
  // A fixed seed makes the noise the same on each run, so a failure can be repeated.
  std::uint32_t noise = 12345;
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 150; ++f) {
      std::string content = fmt::format("file {}/{}\n", d, f);
      // True for files 0, 50 and 100 of each folder: 60 files of 300,000 noise bytes, or
      // 18,000,000 bytes, which alone exceed the 16 MiB demanded below.
      if (f % 50 == 0) {
        content.reserve(300'000);
        for (int i = 0; i < 300'000; ++i) {
          // Unsigned arithmetic wraps by definition, and the top byte is taken because the low
          // bits of such a generator repeat quickly.
          noise = noise * 1103515245u + 12345u;
          content.push_back(static_cast<char>(noise >> 24));
        }
      }
      members.emplace_back(fmt::format("d{:02}/f{:03}.txt", d, f), content);
    }
  for (const auto& [name, content] : members) test::write_file(out / name, content);
  // Pairs compare by name first, and the names are unique, so this is the path order the packer
  // uses.
  std::sort(members.begin(), members.end());
  const std::string tar = archive(members);
  ASSERT_GT(tar.size(), std::size_t{16} << 20);
  EXPECT_EQ(pack(out), expected(gzip(tar)));
}

TEST_F(PackTest, NamesUpTo100BytesAndBackslashes) {
  const fs::path out = dir("names");
  const std::string hundred = std::string(96, 'n') + ".txt";
  test::write_file(out / hundred, "x");
  // On Linux a backslash is an ordinary character in a file name; the archive stores it as a
  // slash, so this file appears as a/b.
  test::write_file(out / "a\\b", "y");
  EXPECT_EQ(pack(out), expected(gzip(archive({{"a/b", "y"}, {hundred, "x"}}))));
  auto h = build_output_tar_header(hundred, 1);
  ASSERT_TRUE(h.has_value());
  // All 100 bytes belong to the name, with no terminator, so the field is read by length and not
  // as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->data()), 100), hundred);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->data()), 512), header(hundred, 1));

  const fs::path longer = dir("long");
  // 97 + 4 makes 101 bytes, one more than the name field holds; the packer must refuse rather than
  // cut the name.
  const std::string name101 = std::string(97, 'n') + ".txt";
  test::write_file(longer / name101, "x");
  auto refused = pack_build_output(longer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().outermost(), "tar path " + name101);
}

TEST_F(PackTest, HugeSizesUseBase256) {
  // Eleven octal digits reach 8^11 - 1, which is 2^33 - 1, so this is the largest size that still
  // fits as text.
  auto octal = build_output_tar_header("f", (std::uint64_t{1} << 33) - 1);
  ASSERT_TRUE(octal.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(octal->data()) + 124, 12), std::string("77777777777\0", 12));
  auto h = build_output_tar_header("f", std::uint64_t{1} << 33);
  ASSERT_TRUE(h.has_value());
  // The set top bit of the first byte marks a binary number, highest byte first. The 0x02 has four
  // bytes after it, so it stands for 2 * 2^32 = 2^33.
  const unsigned char want[12] = {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(h->data() + 124, want, 12), 0);
}

TEST_F(PackTest, SingleFilesAndRefusals) {
  test::write_file(home.path() / "zero", "");
  // A single file is hashed and counted as it is, with no tar or gzip around it, so an empty file
  // gives the digest of no bytes.
  EXPECT_EQ(pack(home.path() / "zero"), expected(""));
  test::write_file(home.path() / "blob", "binary\x01");
  EXPECT_EQ(pack(home.path() / "blob"), expected("binary\x01"));

  auto missing = pack_build_output(home.path() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().outermost(), "build output '" + (home.path() / "nope").string() + "' does not exist");

  // A pipe in the tree is refused before anything would block on it.
  const fs::path out = dir("fifo");
  test::write_file(out / "a", "a");
  // Opening a pipe for reading waits for a writer, and there is none here, so a packer that tried
  // would hang the test. The ordinary file beside it shows that one such entry refuses the whole
  // tree.
  ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0600), 0);
  auto refused = pack_build_output(out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "build output '" + (out / "pipe").string() + "' is neither a file nor a directory");
  // The same refusal applies when the output itself is the pipe, not just something found inside a
  // folder.
  auto direct = pack_build_output(out / "pipe");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().text(), "build output '" + (out / "pipe").string() + "' is neither a file nor a directory");
}

}  // namespace
}  // namespace zw
