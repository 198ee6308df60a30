#include "platform/real_path.h"

#include <time.h>

#include <gtest/gtest.h>

#include "test_folder.h"

namespace zw::platform {
namespace {

namespace fs = std::filesystem;

TEST(RealPathInside, TheBoundaryIsAWholeComponent) {
  EXPECT_TRUE(real_path_inside("/a/b", "/a/b/c"));
  EXPECT_TRUE(real_path_inside("/a/b", "/a/b"));
  EXPECT_FALSE(real_path_inside("/a/b", "/a/b", false));
  EXPECT_FALSE(real_path_inside("/a/b", "/a/bc"));
  EXPECT_FALSE(real_path_inside("/a/b", "/a"));
  EXPECT_TRUE(real_path_inside("/", "/x"));
}

// The first link on a relative path whose real path leaves the folder; links that stay inside,
// and plain folders, pass.
TEST(LinkLeadingOutside, NamesTheFirstLinkThatLeaves) {
  test::Scratch in, out;
  fs::create_directories(in / "sub");
  test::write_text(in / "sub" / "f.txt", "f");
  test::write_text(out / "secret", "s");
  fs::create_symlink(out / "secret", in / "k");
  fs::create_directory_symlink(out.path(), in / "o");
  fs::create_symlink("sub/f.txt", in / "inside");
  fs::create_symlink("nowhere", in / "dangling");
  EXPECT_EQ(link_leading_outside(in.path(), "k"), in / "k");
  EXPECT_EQ(link_leading_outside(in.path(), "o/secret"), in / "o");
  EXPECT_EQ(link_leading_outside(in.path(), "dangling"), in / "dangling");
  EXPECT_EQ(link_leading_outside(in.path(), "inside"), std::nullopt);
  EXPECT_EQ(link_leading_outside(in.path(), "sub/f.txt"), std::nullopt);
  EXPECT_EQ(link_leading_outside(in.path(), "missing/x"), std::nullopt);
}

// The stamps before and after a read differ when the file is written between them.
TEST(ReadStamped, AWriteBetweenTheStampsShows) {
  test::Scratch s;
  test::write_text(s / "f", "AAAA");
  auto steady = read_stamped(s / "f");
  ASSERT_TRUE(steady.has_value());
  EXPECT_EQ(steady->bytes, "AAAA");
  EXPECT_TRUE(same_stamp(steady->before, steady->after));
  auto torn = read_stamped(s / "f", [&] {
    // Past the clock tick file times are stamped with, then a write of the same length.
    struct timespec pause {0, 20'000'000};
    ::nanosleep(&pause, nullptr);
    test::write_text(s / "f", "BBBB");
  });
  ASSERT_TRUE(torn.has_value());
  EXPECT_FALSE(same_stamp(torn->before, torn->after));
  EXPECT_FALSE(same_stamp(steady->before, torn->after));
}

}  // namespace
}  // namespace zw::platform
