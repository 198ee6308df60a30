/*
 * Checks edit distance counted in decoded characters, and removal of a single leading UTF-8 byte
 * order mark, against literal expected values.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(Text, LevenshteinCountsCharacters) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  };
  // "kitten" to "sitting" costs 3: k to s, e to i, and an added g. Literals are split after \xFF
  // and \xFE because the following b would be read as another hex digit.
  const Case cases[] = {
      {"", "", 0},
      {"abc", "", 3},
      {"", "abc", 3},
      {"kitten", "sitting", 3},
      {"install", "instal", 1},
      {"flaw", "lawn", 2},
      {"list", "lsit", 2},                      // a swap is two edits
      {"caf\xC3\xA9", "cafe", 1},               // é is one character, two bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5", 1},
      {"a\xFF" "b", "a\xFE" "b", 0},            // both bytes decode to U+FFFD
      {"same", "same", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(levenshtein(c.a, c.b), c.want);
    // The distance must not depend on argument order.
    EXPECT_EQ(levenshtein(c.b, c.a), c.want);
  }
}

TEST(ByteOrderMark, OneLeadingMarkIsSkipped) {
  EXPECT_EQ(skip_byte_order_mark("\xEF\xBB\xBF" "acme/a"), "acme/a");
  EXPECT_EQ(skip_byte_order_mark("\xEF\xBB\xBF\xEF\xBB\xBF" "x"), "\xEF\xBB\xBF" "x");
  EXPECT_EQ(skip_byte_order_mark("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
  // Two of the mark's three bytes are not a mark, so they stay.
  EXPECT_EQ(skip_byte_order_mark("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(skip_byte_order_mark(""), "");
}

}  // namespace
}  // namespace zw
