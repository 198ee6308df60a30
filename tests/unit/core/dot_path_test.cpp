// `<dot.path>=<value>` edits: how value texts are typed and where the field lands.
#include "core/dot_path.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

Json j(const char* text) { return Json::parse(text); }

// A whole number that fits 64 signed bits is typed before commas are looked at, and
// "9223372036854775808" is one past the largest, so it stays text. Fractions and exponents stay
// text too. A comma then splits the value, except after an opening "{", while "[" gets no such
// treatment and "[1,2]" becomes "[1" and "2]".
TEST(ParseEditValue, TypesEachFormInRuleOrder) {
  struct Case {
    std::string_view in;
    Json want;
  };
  const Case cases[] = {
      {"", Json("")},
      {"true", Json(true)},
      {"false", Json(false)},
      {"True", Json("True")},
      {"42", Json(42)},
      {"+42", Json(42)},
      {"-0", Json(0)},
      {"007", Json(7)},
      {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
      {"1.5", Json("1.5")},
      {"1e3", Json("1e3")},
      {"9223372036854775808", Json("9223372036854775808")},
      {"-", Json("-")},
      {"a,b", j(R"(["a","b"])")},
      {"a, b,", j(R"(["a","b",""])")},
      {"1,2", j(R"(["1","2"])")},
      {"[1,2]", j(R"(["[1","2]"])")},
      {" x \xE3\x80\x80, y", j(R"(["x","y"])")},  // pieces lose Unicode white space too
      {"true,false", j(R"(["true","false"])")},     // pieces are never typed
      {"{a,b", Json("{a,b")},
      {"null", Json("null")},
  };
  for (const Case& c : cases) {
    const Json got = parse_edit_value(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    // The type is compared besides the value, so a number of another kind that compares equal
    // would still fail.
    EXPECT_EQ(got.type(), c.want.type()) << c.in;
  }
}

// The edits all act on one document, so each expected text holds the results of the steps before
// it. Comparing dumped text also checks the order of the keys.
TEST(SetJsonDotPath, CreatesMissingObjectsAtTheEnd) {
  Json doc = j(R"({"name":"A","status":"starter"})");
  ASSERT_TRUE(set_json_dot_path(doc, "colors.primary", "#abc"));
  EXPECT_EQ(doc.dump(), R"({"name":"A","status":"starter","colors":{"primary":"#abc"}})");
  ASSERT_TRUE(set_json_dot_path(doc, "name", "B"));  // an overwritten key keeps its place
  // "a..b" leaves the pieces "a" and "b". The value goes through the same typing as above, so it
  // lands as the number 1, without quotes.
  ASSERT_TRUE(set_json_dot_path(doc, "a..b", "1"));  // empty pieces are dropped
  ASSERT_TRUE(set_json_dot_path(doc, ".colors.accent.", "#fff"));
  EXPECT_EQ(doc.dump(),
            R"({"name":"B","status":"starter","colors":{"primary":"#abc","accent":"#fff"},"a":{"b":1}})");
  ASSERT_TRUE(set_json_dot_path(doc, "colors", "x"));  // an object is replaced whole
  EXPECT_EQ(doc["colors"], Json("x"));
  ASSERT_TRUE(set_json_dot_path(doc, " k ", "v"));  // keys are not trimmed
  EXPECT_TRUE(doc.contains(" k "));
}

// The message names the first piece that has no object to sit in. With {"a":"x"} and a.b.c, "a" is
// found but holds text, so 'b' is named; one level deeper it is 'c'. Null counts as a value, at
// the root as well, and is not turned into an object.
TEST(SetJsonDotPath, RefusalsLeaveTheDocumentUnchanged) {
  struct Case {
    const char* doc;
    std::string_view path;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"a":"x"})", "a.b.c", "a.b.c: 'b' sits under a value, not an object"},
      {R"({"a":{"b":"x"}})", "a.b.c", "a.b.c: 'c' sits under a value, not an object"},
      {R"({"a":{"b":[1]}})", "a.b.c", "a.b.c: 'c' sits under a value, not an object"},
      {R"({"a":null})", "a.b", "a.b: 'b' sits under a value, not an object"},
      {R"([1,2])", "a.b", "a.b: 'a' sits under a value, not an object"},
      {R"("text")", "a", "a: 'a' sits under a value, not an object"},
      {R"(null)", "a", "a: 'a' sits under a value, not an object"},
      {R"({"a":1})", "", "empty field path"},
      {R"({"a":1})", "..", "empty field path"},
      {R"({"a":1})", ".", "empty field path"},
  };
  for (const Case& c : cases) {
    Json doc = j(c.doc);
    const Json before = doc;
    auto r = set_json_dot_path(doc, c.path, "1");
    ASSERT_FALSE(r) << c.doc << " " << c.path;
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_EQ(doc, before) << c.doc;
  }
  // A path whose missing part starts below an existing object: nothing is half-made on failure.
  Json doc = j(R"({"a":{"b":"x"}})");
  // Here "b" holds text, so both "c" and "d" would have to be made below it.
  EXPECT_FALSE(set_json_dot_path(doc, "a.b.c.d", "1"));
  EXPECT_EQ(doc, j(R"({"a":{"b":"x"}})"));
}

}  // namespace
}  // namespace zw
