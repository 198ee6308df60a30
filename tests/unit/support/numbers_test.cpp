#include "support/numbers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zw::numbers {
namespace {

using E = ParseError;

TEST(Numbers, ParseWhole) {
  struct Case {
    std::string_view in;
    std::expected<std::uint64_t, E> want;
  };
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"000000000000000000000000042", 42},  // judged by value, not by length
      {"18446744073709551616", std::unexpected(E::too_large)},
      {"100000000000000000000", std::unexpected(E::too_large)},  // 21 digits
      {"-1", std::unexpected(E::not_a_whole_number)},
      {"-0", std::unexpected(E::not_a_whole_number)},
      {"0x10", std::unexpected(E::not_a_whole_number)},
      {"1e3", std::unexpected(E::not_a_whole_number)},
      {"1.0", std::unexpected(E::not_a_whole_number)},
      {" 7", std::unexpected(E::not_a_whole_number)},
      {"7 ", std::unexpected(E::not_a_whole_number)},
      {"", std::unexpected(E::not_a_whole_number)},
      {"+", std::unexpected(E::not_a_whole_number)},
      {"++7", std::unexpected(E::not_a_whole_number)},
      {"\xD9\xA3", std::unexpected(E::not_a_whole_number)},  // Arabic-Indic three: ASCII digits only
      {"99999999999999999999x", std::unexpected(E::not_a_whole_number)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(parse_whole(c.in), c.want);
  }
}

TEST(Numbers, ParseWholeSigned) {
  EXPECT_EQ(parse_whole_i64("+9223372036854775807"), 9223372036854775807);
  EXPECT_EQ(parse_whole_i64("9223372036854775808"), std::unexpected(E::too_large));
  EXPECT_EQ(parse_whole_i64("-5"), std::unexpected(E::not_a_whole_number));
}

TEST(Numbers, ParseSignedI64) {
  struct Case {
    std::string_view in;
    std::expected<std::int64_t, E> want;
  };
  const Case cases[] = {
      {"9223372036854775807", 9223372036854775807},
      {"+9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-0009223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::unexpected(E::too_large)},
      {"-9223372036854775809", std::unexpected(E::too_large)},
      {"-0", 0},
      {"+42", 42},
      {"007", 7},
      {"-17", -17},
      {"-", std::unexpected(E::not_a_whole_number)},
      {"+", std::unexpected(E::not_a_whole_number)},
      {"", std::unexpected(E::not_a_whole_number)},
      {"-+1", std::unexpected(E::not_a_whole_number)},
      {"+-1", std::unexpected(E::not_a_whole_number)},
      {"--1", std::unexpected(E::not_a_whole_number)},
      {" 1", std::unexpected(E::not_a_whole_number)},
      {"1.5", std::unexpected(E::not_a_whole_number)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signed_i64(c.in), c.want) << c.in;
}

TEST(Numbers, ParseFloat) {
  struct Case {
    std::string_view in;
    double want;
  };
  const Case ok[] = {
      {"1.5", 1.5},   {".5", 0.5},     {"5.", 5.0},     {"-2", -2.0},   {"+2.25", 2.25}, {"1e3", 1000.0},
      {"1E-2", 0.01}, {"2.5e+1", 25.0}, {"007.0", 7.0}, {"inf", INFINITY}, {"-Infinity", -INFINITY},
      {"+INF", INFINITY}, {"1e400", INFINITY}, {"-1e400", -INFINITY}, {"1e-400", 0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000001e-300", 0.0},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(std::string(c.in));
    auto r = parse_float(c.in);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.want);
  }
  for (std::string_view nan : {"nan", "NaN", "-nan"}) EXPECT_TRUE(std::isnan(parse_float(nan).value()));
  EXPECT_TRUE(std::signbit(parse_float("-0").value()));
  for (std::string_view bad : {"", ".", "-", "e5", "1e", "1e+", "0x10", "0x1p3", " 1", "1 ", "1,5", "1..2",
                               "infinit", "nanx", "--1", "1e5.0", "\xD9\xA3"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(parse_float(bad), std::unexpected(E::not_a_number));
  }
}

TEST(Numbers, ShortestWithoutExponent) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {1e21, "1000000000000000000000"},
      {0.5, "0.5"},
      {3.0, "3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {1.5e300, "15" + std::string(299, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(shortest(c.in), c.want);
  }
  // Round trip through the parser for values that print with an exponent by default.
  for (double d : {1.7976931348623157e308, 2.2250738585072014e-308, 123e-20, 9007199254740993.0}) {
    EXPECT_EQ(parse_float(shortest(d)).value(), d);
  }
}

TEST(Numbers, FixedDecimals) {
  struct Case {
    double in;
    int decimals;
    std::string_view want;
  };
  const Case cases[] = {
      {1.0, 2, "1.00"},
      {2.5, 0, "2"},      // exact tie: to even
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},  // exact tie in binary: to even
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // 2.675 is really 2.67499999...
      {-1.005, 1, "-1.0"},
      {1e21, 1, "1000000000000000000000.0"},
      {12.3456, 3, "12.346"},
      {7.0, -1, "7"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(fixed(c.in, c.decimals), c.want);
  }
}

TEST(Numbers, ByteSizeText) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 KB"},          {1, "1 KB"},           {1024, "1 KB"},         {1025, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"},   {1572864, "1.5 MB"},    {104857600, "100.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

}  // namespace
}  // namespace zw::numbers
