// Package paths that must stay inside the package folder, existing or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/package_files/package_files.h"
#include "platform/temp.h"

namespace zw {
namespace {

namespace fs = std::filesystem;

TEST(ContainedPackagePath, InsideLexicallyAndThroughLinks) {
  auto root = platform::TempFolder::create("zorv-contained-").value();
  // The package sits one level below the temporary root, so the root can hold real files that are
  // outside the package.
  const fs::path pkg = root.path() / "pkg";
  fs::create_directories(pkg / "sub");
  std::ofstream(pkg / "a.txt") << "a";
  // This file exists, so a refusal of the paths leading to it comes from where it lies, not from
  // its absence.
  std::ofstream(root.path() / "outside.txt") << "o";
  fs::create_symlink("a.txt", pkg / "in-link");
  fs::create_symlink("../outside.txt", pkg / "out-link");
  fs::create_symlink(root.path() / "missing-outside", pkg / "dangling-out");
  // A relative link target is resolved from the folder holding the link, so this one names
  // pkg/sub/new.txt, which is never created.
  fs::create_symlink("sub/new.txt", pkg / "dangling-in");
  fs::create_symlink("..", pkg / "up");
  fs::create_symlink(root.path(), pkg / "root-link");
  ASSERT_EQ(::mkfifo((pkg / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* path;
    // An empty value means the path must be refused; otherwise it is the exact path expected, with
    // a final link already followed.
    std::optional<fs::path> want;
  };
  // Note that `sub/../a.txt` is refused although it would land on a.txt inside the package: a `..`
  // component in the given path is enough. Links are judged by where they lead, also when they
  // stand in the middle of a path, as with `root-link`.
  const Case cases[] = {
      {"a.txt", pkg / "a.txt"},
      {"./a.txt", pkg / "a.txt"},
      {"new.txt", pkg / "new.txt"},                 // not there yet
      {"sub/new.txt", pkg / "sub/new.txt"},
      {"sub", pkg / "sub"},                         // a folder stays a path inside
      {"fifo", pkg / "fifo"},
      {"in-link", pkg / "a.txt"},                   // the link followed
      {"dangling-in", pkg / "sub/new.txt"},
      {"out-link", std::nullopt},
      {"dangling-out", std::nullopt},
      {"up", std::nullopt},
      {"root-link/outside.txt", std::nullopt},
      {"missing/new.txt", std::nullopt},            // no folder to hold it
      {"../outside.txt", std::nullopt},
      {"sub/../a.txt", std::nullopt},
      {"/etc/hostname", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(contained_package_path(pkg, c.path), c.want);
  }
  // The same rules decide for existing regular files.
  EXPECT_TRUE(resolve_package_file(pkg, "in-link").has_value());
  EXPECT_FALSE(resolve_package_file(pkg, "out-link").has_value());
  // The FIFO passed the containment check above but fails here, since this function also demands a
  // regular file.
  EXPECT_FALSE(resolve_package_file(pkg, "fifo").has_value());
}

}  // namespace
}  // namespace zw
