#include "platform/file_reader.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw::platform {
namespace {

constexpr ReadCap kSmall{"stamps", 16};

// A file the program opens on its own is read only when it is a regular file: nothing at its
// path blocks the read or feeds it without end, and the refusal names the file and what it is.
TEST(ReadOwnFile, OnlyARegularFileWithinItsCapIsRead) {
  test::TempHome home;
  const auto file = home.write("stamp", "12345");
  EXPECT_EQ(read_own_file(file, kSmall).value(), std::optional<std::string>("12345"));
  EXPECT_EQ(read_own_file(home.path() / "missing", kSmall).value(), std::nullopt);

  const auto fifo = home.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = home.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto folder = home.path() / "folder";
  std::filesystem::create_directory(folder);
  const struct {
    std::filesystem::path path;
    std::string what;
  } cases[] = {{fifo, "a FIFO"}, {zero, "a device"}, {folder, "a folder"}};
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = read_own_file(c.path, kSmall);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.path.string() + " is " + c.what + ", not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }

  const auto big = home.write("big", std::string(17, '1'));
  auto over = read_own_file(big, kSmall);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), big.string() + " is 0.1 MB; stamps cap at 16 bytes; nothing was sent");
  EXPECT_EQ(over.error().sys_errno(), EFBIG);
}

TEST(ReadCapText, SizesReadAsTheHelpStatesThem) {
  EXPECT_EQ(cap_size_text(16 * kMiB), "16 MiB");
  EXPECT_EQ(cap_size_text(64 * 1024), "64 KiB");
  EXPECT_EQ(cap_size_text(100), "100 bytes");
  EXPECT_EQ(over_cap_error("a.md", 17 * kMiB + kMiB / 2, {"bodies", 16 * kMiB}).text(),
            "a.md is 17.5 MB; bodies cap at 16 MiB; nothing was sent");
}

}  // namespace
}  // namespace zw::platform
