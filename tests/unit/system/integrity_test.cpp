/*
 * Pins the digest helpers to known values and checks that hashing a file agrees with hashing the
 * same bytes in memory. Each failure must name the path being read, and the SHA-1 helper also
 * refuses links.
 */
#include "core/integrity.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw {
namespace {

// The prefix is part of the digest: 7 characters and 64 hex digits make the 71 checked below.
constexpr const char* kEmpty = "sha256-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "sha256-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Integrity, KnownMessages) {
  auto empty = sha256_hex("");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, kEmpty);
  EXPECT_EQ(empty->size(), 71u);
  EXPECT_EQ(*sha256_hex("abc"), kAbc);
  // Bytes, not text: a NUL in the middle counts.
  EXPECT_NE(*sha256_hex(std::string("a\0c", 3)), *sha256_hex("ac"));
}

TEST(Integrity, FileDigestEqualsMemoryDigestAroundTheChunkSize) {
  test::TempHome home;
  // Includes exactly 1 MiB, one byte more, and 7 bytes short of 3 MiB, so bytes lost at the end of
  // a piece would show.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) - 7}) {
    std::string bytes(size, '\0');
    // Yields 7, 138, 13 and so on: 2 * 131 + 7 is 269, which the mask wraps to 13.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const auto file = home.write("f.bin", bytes);
    auto from_file = sha256_file_hex(file);
    ASSERT_TRUE(from_file) << from_file.error().text();
    EXPECT_EQ(*from_file, *sha256_hex(bytes)) << "size " << size;
  }
  EXPECT_EQ(*sha256_file_hex(home.write("empty", "")), kEmpty);
}

TEST(Integrity, MissingOrUnreadableFileNamesThePath) {
  test::TempHome home;
  const auto missing = home.path() / "no such file";
  auto r = sha256_file_hex(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "reading " + missing.string());
  // A folder opens but cannot be read.
  auto folder = sha256_file_hex(home.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(), "reading " + home.path().string());
}

TEST(Integrity, PlainSha1OfARegularFileOnly) {
  test::TempHome home;
  const auto file = home.write("abc", "abc");
  auto digest = sha1_file_hex(file);
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Past one read piece.
  EXPECT_EQ(*sha1_file_hex(home.write("big", std::string((std::size_t{1} << 20) + 5, 'z'))),
            "3fc8abbfeeddc45d1b87e7a67107139a11c31ee1");
  // A link is never followed, and a folder is no file.
  std::filesystem::create_symlink(file, home.path() / "link");
  // The link leads to a file that was just hashed, so its failure comes from being a link.
  for (const auto& path : {home.path() / "link", home.path(), home.path() / "missing"}) {
    auto r = sha1_file_hex(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().outermost(), "reading " + path.string());
  }
}

}  // namespace
}  // namespace zw
