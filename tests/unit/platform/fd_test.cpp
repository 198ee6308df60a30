// Whole-file reads: regular files only, a size limit, errno kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fd.h"
#include "test_folder.h"

namespace zw::platform {
namespace {

using test::Scratch;
using test::write_text;

TEST(ReadFileBytes, WholeFileWithinTheLimit) {
  Scratch s;
  // The length is given because a NUL byte would otherwise end the literal after "a"; the read
  // must not stop there either.
  write_text(s / "f", std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(s / "f").value(), std::string("a\0b", 3));
  // The limit is inclusive: 3 bytes pass a limit of 3, and an empty file passes a limit of 0.
  EXPECT_EQ(read_file_bytes(s / "f", 3).value().size(), 3u);
  write_text(s / "empty", "");
  EXPECT_EQ(read_file_bytes(s / "empty", 0).value(), "");

  auto over = read_file_bytes(s / "f", 2);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "the file is larger than 2 bytes");
}

TEST(ReadFileBytes, RefusesWhatIsNotARegularFile) {
  Scratch s;
  ASSERT_EQ(::mkfifo((s / "x.kicad_mod").c_str(), 0600), 0);
  // Opened without blocking: no writer needed for the refusal.
  auto fifo = read_file_bytes(s / "x.kicad_mod");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "not a regular file");
  // The text reader makes the same check of the file type, here on a folder.
  auto dir = read_utf8_file(s.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "not a regular file");

  auto missing = read_file_bytes(s / "missing");
  ASSERT_FALSE(missing);
  // The errno is kept, so a caller can tell a missing file from other failures.
  EXPECT_EQ(missing.error().sys_errno(), ENOENT);
}

TEST(ReadUtf8File, RefusesInvalidUtf8) {
  Scratch s;
  write_text(s / "ok", "h\xC3\xA9");
  EXPECT_EQ(read_utf8_file(s / "ok").value(), "h\xC3\xA9");
  // C3 opens a sequence of two bytes and A9 above completes it; here the file ends in the middle
  // of the character.
  write_text(s / "bad", "h\xC3");
  auto bad = read_utf8_file(s / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "the file is not valid UTF-8");
}

}  // namespace
}  // namespace zw::platform
