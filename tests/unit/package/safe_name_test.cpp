/*
 * Tests three checks on text that is about to be used as a name, a path or an argument.
 * check_safe_name judges a single path component and returns an error that names the field, the
 * value and its source. is_safe_relative_path asks for safe components between slashes, and
 * is_passable_argument has its own rules on dashes, blanks and control characters.
 */
#include "support/safe_name.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(CheckSafeName, AcceptsOrdinaryComponents) {
  // Dots are refused only as the whole names "." and "..", and bytes that are not UTF-8 pass here.
  for (std::string_view v : {"tool", "acme-tools_2", "1.2.0-beta.1+build", "...", "a..b", "Ünïcødé", "x y",
                             "\xFF\xFE"}) {
    EXPECT_TRUE(check_safe_name("slug", v, "test")) << v;
  }
  // 255 bytes is the longest name accepted; the next test refuses 256.
  EXPECT_TRUE(check_safe_name("slug", std::string(255, 'a'), "test"));
}

TEST(CheckSafeName, RefusesWithTheMessage) {
  // The explicit length 3 keeps the NUL byte from ending the text. Literals are split after a hex
  // escape because a following "b" would be read as another hex digit. C2 85 is the control
  // character U+0085 in UTF-8.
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

TEST(SafeRelativePath, EverySegmentIsASafeName) {
  for (std::string_view ok : {"a", "logos/mark one.svg", "a/b/c.png", "..a/b..", "integrations/x.json", "\xFF/\xFE"})
    EXPECT_TRUE(is_safe_relative_path(ok)) << ok;
  // A leading, trailing or doubled slash leaves an empty segment, which is no safe name.
  const std::string_view refused[] = {"", "/a", "a/", "a//b", "./a", "a/./b", "a/..", "../a", "a\\b",
                                      std::string_view("a/\0b", 4), "a/b\tc", "a/\x7f", "a/\xC2\x9b" "b"};
  for (std::string_view bad : refused) EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
  EXPECT_FALSE(is_safe_relative_path("a/" + std::string(256, 'b')));
}

TEST(PassableArgument, NoLeadingDashNoBlanksNoControls) {
  for (std::string_view ok : {"https://w.example/a?b=c&d=%20", "desk-1", "Ünïcødé", "a-b", "x="})
    EXPECT_TRUE(is_passable_argument(ok)) << ok;
  // Blanks beyond ASCII count too: E3 80 80 is U+3000 and C2 A0 the no-break space. Unlike names,
  // an argument must be valid UTF-8.
  const std::string_view refused[] = {"", "-x", "--open", "a b", "a\tb", "a\nb", std::string_view("a\0b", 3),
                                      "a\x7f", "a\xC2\x85" "b", "a\xE3\x80\x80" "b", "a\xC2\xA0" "b", "\xFF"};
  for (std::string_view bad : refused) EXPECT_FALSE(is_passable_argument(bad)) << bad;
}

}  // namespace
}  // namespace zw
