#include "support/utf8.h"

#include <gtest/gtest.h>

#include "platform/icu.h"
#include "platform/unicode.h"

namespace zw::utf8 {
namespace {

struct LossyCase {
  const char* name;
  std::string_view bytes;
  std::string_view shown;
  std::size_t chars;
};

// "R" stands for U+FFFD in the names; the expectations spell it out.
const LossyCase kLossy[] = {
    {"ascii", "plain", "plain", 5},
    {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
    {"empty", "", "", 0},
    // The standard's own example: a R b R c R R d with one R per maximal subpart.
    {"mixed subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", 10},
    {"surrogate is three", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},
    {"overlong E0 is three", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", 3},
    {"overlong C0 is two", "\xC0\xAF", "\uFFFD\uFFFD", 2},
    {"above U+10FFFF is four", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},
    {"truncated at end is one", "ok\xF0\x9F\x98", "ok\uFFFD", 3},
    {"truncated before ascii", "\xE2\x82x", "\uFFFDx", 2},
    {"never a lead byte", "\xFF\xFE", "\uFFFD\uFFFD", 2},
    {"highest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},
};

TEST(Utf8, LossyDecodeValidityAndCount) {
  for (const auto& c : kLossy) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_lossy(c.bytes), c.shown);
    EXPECT_EQ(is_valid(c.bytes), c.bytes == c.shown);
    EXPECT_EQ(char_count(c.bytes), c.chars);
    EXPECT_EQ(char_count(decode_lossy(c.bytes)), c.chars);
  }
}

TEST(Utf8, NextScalarAdvancesPastSubpart) {
  std::string_view s = "\xE1\x80\xC3\xA9";
  std::size_t pos = 0;
  EXPECT_EQ(next_scalar(s, pos), std::nullopt);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_scalar(s, pos), std::optional<char32_t>(0xE9));
  EXPECT_EQ(pos, 4u);
}

TEST(Utf8, AppendScalarRoundTrips) {
  for (char32_t c : {U'\0', U'A', char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000},
                     char32_t{0x10FFFF}}) {
    std::string out;
    append_scalar(out, c);
    std::size_t pos = 0;
    EXPECT_EQ(next_scalar(out, pos), std::optional<char32_t>(c));
    EXPECT_EQ(pos, out.size());
  }
  std::string bad;
  append_scalar(bad, 0xD800);
  EXPECT_EQ(bad, "\uFFFD");
}

TEST(Utf8, TakeAndPadCountCharactersNotBytes) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("\xE6\x97\xA5\xE6\x9C\xAC", 1), "\xE6\x97\xA5");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
  // An ill-formed subpart is one character, never split.
  EXPECT_EQ(take_chars("\xF0\x9F\x98z", 1), "\xF0\x9F\x98");

  EXPECT_EQ(pad_right("\xC3\xA9", 3), "\xC3\xA9  ");
  EXPECT_EQ(pad_left("\xC3\xA9", 3), "  \xC3\xA9");
  // Wide characters still count one each: padding is not by display width.
  EXPECT_EQ(pad_right("\xE6\x97\xA5", 2), "\xE6\x97\xA5 ");
  EXPECT_EQ(pad_right("toolong", 3), "toolong");
  EXPECT_EQ(pad_left("abc", 3), "abc");
}

TEST(Utf8, TrimByWhiteSpace) {
  struct Case {
    std::string_view in, trimmed, start, end;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b", "a b \t\n", "  a b"},
      {"\u3000x\u3000", "x", "x\u3000", "\u3000x"},                   // ideographic space is White_Space
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not
      {"\u00A0\u2028\u0085y\u202F\u205F\u1680", "y", "y\u202F\u205F\u1680", "\u00A0\u2028\u0085y"},
      {" \v\f\r ", "", "", ""},
      {"", "", "", ""},
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},  // an ill-formed byte is not space
      {"\x80\u3000", "\x80", "\x80\u3000", "\x80"},
      {"a\u3000\xE3\x80", "a\u3000\xE3\x80", "a\u3000\xE3\x80", "a\u3000\xE3\x80"},  // cut-off space is not space
      {"\u3000\u3000", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(trim(c.in), c.trimmed);
    EXPECT_EQ(trim_start(c.in), c.start);
    EXPECT_EQ(trim_end(c.in), c.end);
  }
  EXPECT_TRUE(is_white_space(0x2000));
  EXPECT_TRUE(is_white_space(0x200A));
  EXPECT_FALSE(is_white_space(0x180E));  // Mongolian vowel separator left White_Space in Unicode 6.3
  EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(Utf8, FullCaseMapping) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"MiXeD 123", "mixed 123", "MIXED 123"},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                  // ß -> SS
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "\xC4\xB0STANBUL"},           // İ -> i + combining dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",  // ΟΔΟΣ -> οδος (final sigma)
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xCE\xA3\xCE\x91 ", "\xCF\x83\xCE\xB1 ", "\xCE\xA3\xCE\x91 "},     // ΣΑ: sigma not final
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                               // the fi ligature
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(to_lower(c.in), c.lower);
    EXPECT_EQ(to_upper(c.in), c.upper);
  }
  // Ill-formed bytes are mapped as lossy decoding shows them.
  EXPECT_EQ(to_upper("\xC3\xA9\xFF"), "\xC3\x89\uFFFD");
}

TEST(Utf8, Alphabetic) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'_'));
  EXPECT_TRUE(is_alphabetic(0x00E9));  // é
  EXPECT_TRUE(is_alphabetic(0x65E5));  // 日
  EXPECT_FALSE(is_alphabetic(0x0663)); // Arabic-Indic digit three
}

TEST(Utf8, Alphanumeric) {
  for (char32_t c : {U'a', U'Z', U'0', U'9', char32_t{0x00E9}, char32_t{0x0663}, char32_t{0x2167}, char32_t{0x00B2}})
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);  // letters, Nd, Nl (Roman eight), No (²)
  for (char32_t c : {U'_', U' ', U'#', U'.', char32_t{0x00B7}, char32_t{0x2014}})
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(Utf8, NfkcFoldsCompatibilityForms) {
  EXPECT_EQ(nfkc("\xef\xbd\x90\xef\xbd\x99"), "py");        // full-width letters
  EXPECT_EQ(nfkc("\xef\xac\x81nd"), "find");                   // the fi ligature
  EXPECT_EQ(nfkc("pyth\xd0\xben"), "pyth\xd0\xben");          // a Cyrillic o stays itself
  EXPECT_EQ(nfkc("e\xcc\x81"), "\xc3\xa9");                   // composed
  EXPECT_EQ(nfkc("plain text"), "plain text");
  EXPECT_FALSE(nfkc("\xff").has_value());
  EXPECT_TRUE(is_letter_mark_or_format(0x043E));
  EXPECT_TRUE(is_letter_mark_or_format(0x0338));   // a combining mark
  EXPECT_TRUE(is_letter_mark_or_format(0x200B));   // zero width space: a format character
  EXPECT_TRUE(is_letter_mark_or_format(0x00AD));   // soft hyphen
  EXPECT_FALSE(is_letter_mark_or_format(0x2014));  // a dash
  EXPECT_FALSE(is_letter_mark_or_format(0x00A0));  // a no-break space
  EXPECT_FALSE(is_letter_mark_or_format(U'1'));
}

TEST(Utf8DeathTest, AsciiNeverLoadsIcu) {
  // A fresh process, so no earlier test has loaded the table.
  EXPECT_EXIT(
      {
        bool same = to_lower("ABC def") == "abc def" && to_upper("x-Y_9") == "X-Y_9" && is_alphabetic(U'q') &&
                    nfkc("ASCII only") == "ASCII only";
        std::_Exit(same && !icu::loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        (void)to_lower("\xC3\x89");
        std::_Exit(icu::loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zw::utf8
