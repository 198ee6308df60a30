// `pkg version` in process: a write that fails leaves package.json whole and nothing beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "commands/pkg/local/local.h"
#include "support/temp_home.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

TEST(PkgVersionWrite, AFailedWriteLeavesTheFileWhole) {
  test::TempHome home;
  const fs::path dir = home.path() / "pkg";
  home.write(dir / "package.json", R"({"version":"1.0.0"})");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  platform::AtomicWriteOptions failing;
  failing.writer = [](int fd, std::string_view bytes) -> Result<void> {
    // Half the bytes, then the disk is full.
    if (::write(fd, bytes.data(), bytes.size() / 2) < 0) return Error::from_errno(errno);
    return Error::from_errno(ENOSPC);
  };
  auto r = cmd_pkg_version("patch", failing);
  fs::current_path(before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No space left on device");
  EXPECT_EQ(test::read_file(dir / "package.json"), R"({"version":"1.0.0"})");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zw::pkg
