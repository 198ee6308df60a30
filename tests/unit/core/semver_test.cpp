/*
 * Pins down how version texts are parsed, ordered, checked, bumped and matched against ranges,
 * mostly through tables whose failures print the row's text. Parsing is lenient and takes outer
 * spaces and leading zeros, while the strict check refuses both. Bumping lies between the two: it
 * takes spaces around the current version but no leading zeros, and an explicit new version must
 * be strictly written. The bump test feeds its results back into the comparison to show that the
 * version rose. The tests share no state.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

// A null "pre" means that no prerelease is present. Build data is dropped, so
// "1.2.3-beta.1+build.7" leaves just "beta.1". The largest 64-bit number, 18446744073709551615, is
// accepted, while a number too long for 64 bits makes the whole parse fail instead of wrapping.
TEST(SemVer, ParseCases) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t M, m, p;
    const char* pre;
  };
  const Case cases[] = {
      {"1.2.3", true, 1, 2, 3, nullptr},
      {"  01.2.3  ", true, 1, 2, 3, nullptr},
      {"1.2.3-beta.1+build.7", true, 1, 2, 3, "beta.1"},
      {"1.2.3+abc", true, 1, 2, 3, nullptr},
      {"1.2", false, 0, 0, 0, nullptr},
      {"1.2.3-", false, 0, 0, 0, nullptr},
      {"1.2.3-be_ta", false, 0, 0, 0, nullptr},
      {"v1.2.3", false, 0, 0, 0, nullptr},
      {"123456789012345678901.0.0", false, 0, 0, 0, nullptr},
      {"18446744073709551615.0.0", true, UINT64_MAX, 0, 0, nullptr},
      {"1.\xd9\xa1.3", false, 0, 0, 0, nullptr},  // Arabic-Indic digit one
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    // This has to stop the test on a mismatch, because the lines below read through the optional.
    // Refused rows end here, and their zeros are never compared.
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.M) << c.text;
    EXPECT_EQ(v->minor, c.m) << c.text;
    EXPECT_EQ(v->patch, c.p) << c.text;
    EXPECT_EQ(v->pre.has_value(), c.pre != nullptr) << c.text;
    if (c.pre) {
      EXPECT_EQ(*v->pre, c.pre) << c.text;
    }
  }
}

// Neighbours are compared in both directions, which also catches a comparison that isn't
// symmetric. The chain covers the main rules: more identifiers win over a prefix (alpha, alpha.1),
// numbers rank below words (alpha.1, alpha.beta) and compare by value (beta.2, beta.11), and a
// release ranks above its prereleases.
TEST(SemVer, PrecedenceChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(compare_versions(chain[i], chain[i + 1]), Ordering::less) << chain[i];
    EXPECT_EQ(compare_versions(chain[i + 1], chain[i]), Ordering::greater) << chain[i];
  }
  EXPECT_EQ(compare_versions("1.2.3", "1.2.3+abc"), Ordering::equal);
  EXPECT_EQ(compare_versions("1.10.0", "1.9.0"), Ordering::greater);
  // The first difference is the third byte, where '2' is above '1', although 2 is below 10 as a
  // number.
  EXPECT_EQ(compare_versions("1.2", "1.10"), Ordering::greater);  // bytes: neither is a version
  EXPECT_EQ(compare_versions("1.0", "1.0.0"), Ordering::less);    // prefix is less
  EXPECT_EQ(compare_versions("1.0.0-1", "1.0.0-a"), Ordering::less);
  // A numeric identifier too long for 64 bits is larger than any that fits, never 0.
  EXPECT_EQ(compare_versions("1.2.3-beta.99999999999999999999999", "1.2.3-beta.1"), Ordering::greater);
  // The two identifiers are 2^64 and the largest number that fits 64 bits, so they sit on either
  // side of the limit.
  EXPECT_EQ(compare_versions("1.2.3-beta.18446744073709551616", "1.2.3-beta.18446744073709551615"),
            Ordering::greater);
  // Two identifiers that are both too long are still told apart by their digits, not treated as
  // equally large.
  EXPECT_EQ(compare_versions("1.2.3-99999999999999999999", "1.2.3-99999999999999999998"), Ordering::greater);
  EXPECT_EQ(compare_versions("1.2.3-99999999999999999999", "1.2.3-99999999999999999999"), Ordering::equal);
}

// Leading zeros are refused in the three main numbers and in numeric prerelease identifiers, but
// allowed in build data, as in "build.07". Empty identifiers are refused in both parts.
TEST(SemVer, StrictGrammar) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"1.2.3", true},          {"0.0.0", true},        {"1.2.3-rc.1+build.07", true},
      {"1.2.3-0.a-b.10", true}, {" 2.0.0 ", false},     {"2.0.0 ", false},
      {"01.0.0", false},        {"1.02.0", false},      {"1.2.03", false},
      {"1.2.3-rc.", false},     {"1.2.3-rc..1", false}, {"1.2.3-.rc", false},
      {"1.2.3-rc.01", false},   {"1.2.3+", false},      {"1.2.3+a..b", false},
      {"1.2.3-01a", true},  // alphanumeric: leading zero allowed
  };
  for (const auto& c : cases) EXPECT_EQ(is_strict_semver(c.text), c.ok) << c.text;
}

// A plain bump drops the prerelease and still raises the number, so "1.2.3-beta.1" with "patch"
// gives 1.2.4, not 1.2.3. For "prerelease", a release first gets its patch raised and "-beta.0"
// added; a prerelease ending in a number has that number raised, and one ending in a word gets
// ".0". That number may outgrow 64 bits, as when twenty nines become a one and twenty zeros.
TEST(SemVer, Bump) {
  struct Case {
    const char* cur;
    const char* kind;
    const char* want;
  };
  const Case cases[] = {
      {"1.2.3", "patch", "1.2.4"},          {"1.2.3-beta.1", "patch", "1.2.4"},
      {"1.2.3", "minor", "1.3.0"},          {"1.2.3+b", "major", "2.0.0"},
      {"1.2.3", "premajor", "2.0.0-beta.0"}, {"1.2.3", "preminor", "1.3.0-beta.0"},
      {"1.2.3", "prepatch", "1.2.4-beta.0"}, {"1.2.3", "prerelease", "1.2.4-beta.0"},
      {"1.2.4-beta.0", "prerelease", "1.2.4-beta.1"}, {"1.2.4-rc", "prerelease", "1.2.4-rc.0"},
      {"1.2.4-rc.99999999999999999999", "prerelease", "1.2.4-rc.100000000000000000000"},
      {"1.2.3-beta.99999999999999999999999", "prerelease", "1.2.3-beta.100000000000000000000000"},
      {"1.0.0-18446744073709551615", "prerelease", "1.0.0-18446744073709551616"},
      {"1.2.3-beta.9", "prerelease", "1.2.3-beta.10"}, {" 1.2.3 ", "patch", "1.2.4"},
      {"2.0.0", "3.1.0", "3.1.0"},          {"2.0.0", "2.0.0-rc.1+build.5", "2.0.0-rc.1+build.5"},
  };
  for (const auto& c : cases) {
    auto r = bump_version(c.cur, c.kind);
    ASSERT_TRUE(r.has_value()) << c.cur << " " << c.kind;
    EXPECT_EQ(*r, c.want) << c.cur << " " << c.kind;
  }
  EXPECT_EQ(bump_version("x", "patch").error().text(), "current version 'x' is not valid semver");
  EXPECT_EQ(bump_version("1.0.0", "Patch").error().text(),
            "unknown version bump kind: 'Patch'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an "
            "explicit semver like 1.2.3.");
  // A bump never goes down.
  for (const auto& c : cases) {
    // A dot marks an explicit version. Those rows are left out because an explicit version may be
    // lower, as 2.0.0-rc.1 is below 2.0.0.
    if (std::string_view(c.kind).find('.') == std::string_view::npos) {
      EXPECT_EQ(compare_versions(*bump_version(c.cur, c.kind), c.cur), Ordering::greater) << c.cur << " " << c.kind;
    }
  }
  // Not semver as written: refused with the usual texts, never written.
  const std::string unknown_tail =
      "'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an explicit semver like 1.2.3.";
  for (const char* kind : {" 2.0.0 ", "01.0.0", "1.2.3-rc.", "v1.2.3"})
    EXPECT_EQ(bump_version("1.0.0", kind).error().text(), "unknown version bump kind: '" + std::string(kind) + unknown_tail)
        << kind;
  for (const char* cur : {"1.2.3-rc.", "01.0.0", "1.2.3-rc.01"})
    EXPECT_EQ(bump_version(cur, "prerelease").error().text(),
              "current version '" + std::string(cur) + "' is not valid semver")
        << cur;
  // Counters never wrap around, and a full one is named as such, not as invalid.
  EXPECT_EQ(bump_version("18446744073709551615.0.0", "major").error().text(),
            "cannot bump version '18446744073709551615.0.0': its major number is already the largest one "
            "(18446744073709551615)");
  EXPECT_EQ(bump_version("1.18446744073709551615.0", "preminor").error().text(),
            "cannot bump version '1.18446744073709551615.0': its minor number is already the largest one "
            "(18446744073709551615)");
  EXPECT_EQ(bump_version("1.0.18446744073709551615", "prerelease").error().text(),
            "cannot bump version '1.0.18446744073709551615': its patch number is already the largest one "
            "(18446744073709551615)");
  // The version already has a prerelease, so the patch number isn't raised and being full doesn't
  // matter.
  EXPECT_EQ(*bump_version("1.0.18446744073709551615-rc", "prerelease"), "1.0.18446744073709551615-rc.0");
}

// The third answer, undecided, is given for range forms such as "^1.2", ">=1.0.0" and "1.x", and
// for an exact range against a text that is no version. "latest", "*" and an empty range say yes
// to anything, even to "x".
TEST(SemVer, Ranges) {
  struct Case {
    const char* range;
    const char* version;
    RangeResult want;
  };
  const auto Y = RangeResult::yes, N = RangeResult::no, U = RangeResult::undecided;
  // A caret holds the first non-zero number: ^0.2.3 ends before 0.3.0, and ^0.0.3 takes 0.0.3
  // alone. A prerelease matches only if the range has one too and the three numbers are the same,
  // so ^1.2.3-rc.1 takes 1.2.3-rc.2 but not 1.2.4-rc.1. In the last row, a limit computed as major
  // plus one would overflow.
  const Case cases[] = {
      {"^1.2.3", "1.9.9", Y},  {"^1.2.3", "2.0.0", N},  {"^1.2.3", "1.2.2", N},
      {"^0.2.3", "0.2.9", Y},  {"^0.2.3", "0.3.0", N},  {"^0.0.3", "0.0.3", Y},
      {"^0.0.3", "0.0.3+b", Y}, {"^0.0.3", "0.0.4", N}, {"~1.2.3", "1.2.9", Y},
      {"~1.2.3", "1.3.0", N},  {"^1.2.3", "1.5.0-beta", N}, {"latest", "not-semver", Y},
      {"~1.2.3", "1.2.5-rc.1", N}, {"^1.2.3", "1.2.3-rc.1", N}, {"^1.2.3-rc.1", "1.2.3-rc.2", Y},
      {"~1.2.3-rc.1", "1.2.3-rc.2", Y}, {"^1.2.3-rc.1", "1.2.3", Y}, {"^1.2.3-rc.1", "1.2.4-rc.1", N},
      {"^1.2.3-rc.2", "1.2.3-rc.1", N}, {"^1.2.3", "1.2.4", Y}, {"1.2.3-rc.1", "1.2.3-rc.1", Y},
      {" * ", "x", Y},         {"", "x", Y},            {"^1.2", "1.2.0", U},
      {">=1.0.0", "1.0.0", U}, {"1.x", "1.0.0", U},     {"1.2.3", "1.2.3+build.7", Y},
      {"1.2.3", "x", U},       {"^18446744073709551615.0.0", "18446744073709551615.5.0", Y},
  };
  for (const auto& c : cases)
    EXPECT_EQ(range_satisfied(c.range, c.version), c.want) << c.range << " vs " << c.version;
}

}  // namespace
}  // namespace zw
