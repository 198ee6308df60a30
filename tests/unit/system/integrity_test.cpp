#include "core/integrity.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw {
namespace {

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
  for (std::size_t size :
       {std::size_t{0}, std::size_t{3}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) - 7}) {
    std::string bytes(size, '\0');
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

}  // namespace
}  // namespace zw
