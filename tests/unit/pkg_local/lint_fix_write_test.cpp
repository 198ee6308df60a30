// `pkg lint --fix` in process: a write that fails ends the fix with the path and the reason,
// leaves that file whole with nothing beside it, and keeps what was fixed before it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "commands/pkg/local/local.h"
#include "support/temp_home.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLoose = "---\nname: a\ndescription: Use when: the user asks\n---\nBody\n";

TEST(PkgLintFixWrite, AFailedWriteEndsTheFixAndKeepsEarlierFixes) {
  test::TempHome home;
  const fs::path dir = home.path() / "pkg";
  home.write(dir / "package.json", R"({"slug":"a","type":"skill"})");
  home.write(dir / "SKILL.md", std::string(kLoose));
  home.write(dir / "skills/b/SKILL.md", std::string(kLoose));
  // The first write goes through, the second finds the disk full half way.
  auto calls = std::make_shared<int>(0);
  platform::AtomicWriteOptions failing;
  failing.writer = [calls](int fd, std::string_view bytes) -> Result<void> {
    if (++*calls == 1) {
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return Error::from_errno(errno);
      return {};
    }
    if (::write(fd, bytes.data(), bytes.size() / 2) < 0) return Error::from_errno(errno);
    return Error::from_errno(ENOSPC);
  };
  auto r = fix_package_files(dir, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "writing " + (dir / "skills/b/SKILL.md").string() + ": No space left on device");
  EXPECT_NE(test::read_file(dir / "SKILL.md"), std::string(kLoose));  // fixed before, stays fixed
  EXPECT_EQ(test::read_file(dir / "skills/b/SKILL.md"), std::string(kLoose));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "skills/b")) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(*calls, 2);

  // With a working writer the same tree is fixed in order.
  auto ok = fix_package_files(dir);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, std::vector<std::string>{"skills/b/SKILL.md"});
}

}  // namespace
}  // namespace zw::pkg
