// The reader and writer of JSON files the user owns: an edit keeps every number's text.
#include <gtest/gtest.h>

#include <string>

#include "support/json_util.h"

namespace zw::json {
namespace {

TEST(UserFileJson, NumbersComeBackAsTheyWere) {
  // Each number would change text through a 64-bit integer or a double.
  const char* numbers[] = {
      "123456789012345678901234567890",
      "-9223372036854775809",
      "18446744073709551616",
      "3.141592653589793238462643383279",
      "1e400",
      "-1E+999",
      "1e-400",
      "1.50",
      "1E3",
      "1e5",
      "-0",
      "0.1000000000000000055511151231257827",
  };
  for (const char* n : numbers) {
    SCOPED_TRACE(n);
    const std::string text = std::string(R"({"version": "1.0.0", "n": )") + n + R"(, "list": [)" + n + ", 2]}";
    Result<Json> doc = parse_user_file(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    ASSERT_TRUE(raw_number_text((*doc)["n"]).has_value());
    EXPECT_EQ(*raw_number_text((*doc)["n"]), n);
    (*doc)["version"] = "1.0.1";
    EXPECT_EQ(pretty_user_file(*doc), std::string("{\n  \"version\": \"1.0.1\",\n  \"n\": ") + n +
                                          ",\n  \"list\": [\n    " + n + ",\n    2\n  ]\n}");
  }
}

TEST(UserFileJson, NumbersThatComeBackAsTheyWereStayNumbers) {
  const std::string text =
      R"({"a":1,"b":-5,"c":1.5,"d":18446744073709551615,"e":-9223372036854775808,"f":-0.0,"g":0.1,"h":1e-07})";
  Result<Json> doc = parse_user_file(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  for (const auto& [key, value] : doc->items()) {
    EXPECT_TRUE(value.is_number()) << key;
    EXPECT_FALSE(raw_number_text(value).has_value()) << key;
  }
  EXPECT_TRUE(strict_equal(*doc, *parse(text)));
  // Without raw numbers the writer is pretty() itself.
  EXPECT_EQ(pretty_user_file(*doc), pretty(*doc));
}

TEST(UserFileJson, LayoutMatchesPrettyForEveryShape) {
  const std::string text =
      R"({"s":"tab\tquote\"é\u0001","e":{},"a":[],"n":null,"t":true,"o":{"deep":[[1,{"x":[]}],"y"]},"big":1.10})";
  Result<Json> doc = parse_user_file(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  Json plain = *doc;
  plain["big"] = 0;  // the one raw number, swapped for one pretty() can write
  Json with_raw = *doc;
  std::string expected = pretty(plain);
  expected.replace(expected.rfind("\"big\": 0"), 8, "\"big\": 1.10");
  EXPECT_EQ(pretty_user_file(with_raw), expected);
}

TEST(UserFileJson, RefusalsAreTheParsersOwn) {
  for (const char* text : {"{", "{\"a\": 1e400", "[1e400,]", "{\"a\" 1}", "\xEF\xBB\xBF{}", "[-]", "{\"a\":01}"}) {
    SCOPED_TRACE(text);
    Result<Json> user = parse_user_file(text);
    Result<Json> plain = parse(text);
    ASSERT_FALSE(user.has_value());
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(user.error().text(), plain.error().text());
  }
  // Numbers inside strings are text, not numbers.
  Result<Json> doc = parse_user_file(R"({"k":"1e400 -0 1.50","v":[1.50]})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["k"], "1e400 -0 1.50");
  EXPECT_EQ(*raw_number_text((*doc)["v"][0]), "1.50");
}

}  // namespace
}  // namespace zw::json
