/*
 * Checks percent-encoding and decoding of byte strings against tables of expected output, then
 * joins the two in a round trip.
 */
#include "support/percent.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(Percent, EncodeKeepsOnlyUnreserved) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"/?#[]@!$&'()*,;=%", "%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2C%3B%3D%25"},
      {"\xC3\xA9", "%C3%A9"},      // every byte, upper-case hex
      {"\xFF\x80", "%FF%80"},       // raw bytes, not characters
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(percent_encode(c.in), c.out);
  }
  // The explicit length keeps the embedded NUL; a view built from the bare literal would end after
  // "a".
  EXPECT_EQ(percent_encode(std::string_view("a\0b", 3)), "a%00b");
}

TEST(Percent, Decode) {
  struct Case {
    std::string_view in, out;
  };
  // Malformed escapes pass through: in "%%41" the first % lacks two hex digits, so it stays, and
  // %41 becomes A.
  const Case cases[] = {
      {"a%20b", "a b"},  {"%c3%A9", "\xC3\xA9"}, {"100%", "100%"}, {"%2", "%2"},
      {"%zz", "%zz"},    {"%%41", "%A"},         {"+", "+"},       {"%2B", "+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(percent_decode(c.in), c.out);
  }
  std::string all;
  // An int counter can reach 256, where an unsigned char would wrap to 0 and loop forever.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(percent_decode(percent_encode(all)), all);
}

}  // namespace
}  // namespace zw
