#include "support/safe_name.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(CheckSafeName, AcceptsOrdinaryComponents) {
  for (std::string_view v : {"tool", "acme-tools_2", "1.2.0-beta.1+build", "...", "a..b", "Ünïcødé", "x y",
                             "\xFF\xFE"}) {
    EXPECT_TRUE(check_safe_name("slug", v, "test")) << v;
  }
  EXPECT_TRUE(check_safe_name("slug", std::string(255, 'a'), "test"));
}

TEST(CheckSafeName, RefusesWithTheMessage) {
  const std::string_view refused[] = {"", ".", "..", "a/b", "/", "a\\b", std::string_view("a\0b", 3), "a\nb",
                                      "a\tb", "a\x7f" "b", "a\xC2\x85" "b"};
  for (auto v : refused) {
    auto r = check_safe_name("owner", v, ".installed.json");
    ASSERT_FALSE(r) << v;
  }
  EXPECT_FALSE(check_safe_name("slug", std::string(256, 'a'), "x"));

  auto r = check_safe_name("version", "../1", "the resolver's plan");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unsafe version name '../1' from the resolver's plan; nothing was changed");
}

}  // namespace
}  // namespace zw
