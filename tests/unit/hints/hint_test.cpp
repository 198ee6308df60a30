/*
 * Pins what a hint looks like as text and as JSON, and the string helpers used to put values into
 * hint messages and commands. The builders take a hint and hand it back with one optional field
 * set, so calls can nest or chain through std::move, and render_hint and serialize_hint read the
 * finished value. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "hints/hints.h"

namespace zw::hints {
namespace {

TEST(HintText, LabelsAndOptionalLines) {
  EXPECT_EQ(render_hint(make_info_hint("A", "m")), "hint [A]: m");
  EXPECT_EQ(render_hint(make_warn_hint("B", "m")), "warning [B]: m");
  EXPECT_EQ(render_hint(make_error_hint("C", "m")), "error [C]: m");

  Hint h = add_hint_cmd(add_hint_action(make_warn_hint("X", "msg"), "do it"), "zorv-wiki go");
  EXPECT_EQ(render_hint(h), "warning [X]: msg\n  -> do it\n  $ zorv-wiki go");
  // Empty texts still print their line; the command always comes after the action.
  Hint empty = add_hint_action(add_hint_cmd(make_info_hint("E", "m"), ""), "");
  EXPECT_EQ(render_hint(empty), "hint [E]: m\n  -> \n  $ ");
  // Data never shows in the text; continuation lines of a message get no indentation.
  Hint d = add_hint_data(make_error_hint("D", "two\nlines"), Json{{"k", 1}});
  EXPECT_EQ(render_hint(d), "error [D]: two\nlines");
}

TEST(HintJson, KeyOrderAndUnsetFieldsLeftOut) {
  // Comparing the dumped string, not a parsed value, pins the key order along with the contents.
  EXPECT_EQ(serialize_hint(make_hint(HintLevel::warn, "W", "m")).dump(),
            R"({"level":"warn","code":"W","message":"m"})");
  Hint h = make_info_hint("I", "m");
  h = add_hint_cmd(std::move(h), "c");
  // A null Json counts as a value that was set, so it comes out as "data":null, while the unset
  // fields of the hint above leave no key at all. The setters run cmd, data, action, yet the keys
  // come out action, data, cmd.
  h = add_hint_data(std::move(h), Json(nullptr));
  h = add_hint_action(std::move(h), "a");
  EXPECT_EQ(serialize_hint(h).dump(),
            R"({"level":"info","code":"I","message":"m","action":"a","data":null,"cmd":"c"})");
}

TEST(HintBuilders, SecondValueReplacesFirst) {
  Hint h = make_error_hint("X", "m");
  h = add_hint_action(add_hint_action(std::move(h), "one"), "two");
  std::string cmd = "first";
  // The builder gets an lvalue here; the last check of this test shows the caller's string keeps
  // its text after the hint's command is replaced.
  h = add_hint_cmd_owned(std::move(h), cmd);
  h = add_hint_cmd(std::move(h), "second");
  h = add_hint_data(add_hint_data(std::move(h), Json(1)), Json(2));
  EXPECT_EQ(h.action, "two");
  EXPECT_EQ(h.cmd, "second");
  EXPECT_EQ(h.data, Json(2));
  EXPECT_EQ(cmd, "first");
}

TEST(HintTextHelpers, ShellQuote) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"boards/a.kicad_pcb", "boards/a.kicad_pcb"},
      {"a+b@c%d:e,f-g_h", "a+b@c%d:e,f-g_h"},
      {"my file", "\"my file\""},
      {"$HOME", "\"\\$HOME\""},
      {"a\\b\"c`d", "\"a\\\\b\\\"c\\`d\""},
      {"", "\"\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a=b", "\"a=b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

TEST(HintTextHelpers, QuoteCommandValue) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"acme/widget", "acme/widget"},
      {"k=v,x+y@z:1%2", "k=v,x+y@z:1%2"},
      {"-rf", "'-rf'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(id)", "'$(id)'"},
      {"", "''"},
  };
  // This quoting uses single quotes, which have no escape inside, so it's is closed, given an
  // escaped quote and reopened: 'it'\''s'. A leading dash is quoted too, and an empty value
  // becomes '' so that it still stands as an argument.
  for (const auto& c : cases) EXPECT_EQ(quote_cmd_value(c.in), c.out) << c.in;
  // The escape helpers return the inner text alone; the caller adds the surrounding quotes.
  EXPECT_EQ(escape_in_single_quotes("a'b"), "a'\\''b");
  EXPECT_EQ(escape_in_double_quotes("a\"$`\\b"), "a\\\"\\$\\`\\\\b");
}

TEST(HintTextHelpers, JoinWithAnd) {
  std::vector<std::string> one{"a"}, two{"a", "b"}, three{"a", "b", "c"};
  EXPECT_EQ(join_with_and(one), "a");
  EXPECT_EQ(join_with_and(two), "a and b");
  EXPECT_EQ(join_with_and(three), "a, b and c");
}

TEST(HintTextHelpers, JsonFieldText) {
  Json data = Json::parse(R"({"n":42,"f":1.5,"s":"x","e":"","t":true,"z":null,"a":[1],"o":{}})");
  EXPECT_EQ(json_field_text(&data, "n"), "42");
  EXPECT_EQ(json_field_text(&data, "f"), "1.5");
  EXPECT_EQ(json_field_text(&data, "s"), "x");
  EXPECT_EQ(json_field_text(&data, "e"), "");
  // Strings and numbers have a text; a bool, null, array, object or missing key gives nullopt. The
  // empty string above is different: it is present, so it yields an empty text.
  for (auto key : {"t", "z", "a", "o", "missing"}) EXPECT_EQ(json_field_text(&data, key), std::nullopt) << key;
  EXPECT_EQ(json_field_text(nullptr, "n"), std::nullopt);
  Json array = Json::array({1});
  // The array does have an element 0, but the key is not taken as an index.
  EXPECT_EQ(json_field_text(&array, "0"), std::nullopt);
}

TEST(HintTextHelpers, JoinStringArray) {
  Json mixed = Json::parse(R"(["read","write",3])");
  Json numbers = Json::parse("[1,2]");
  Json empties = Json::parse(R"(["",""])");
  Json text = "read";
  // Elements that are not strings are skipped, so the 3 vanishes. When nothing is left, as with
  // [1,2], the result is nullopt, and a bare string is not treated as a list of one.
  EXPECT_EQ(join_string_array(&mixed), "read, write");
  EXPECT_EQ(join_string_array(&numbers), std::nullopt);
  EXPECT_EQ(join_string_array(&text), std::nullopt);
  EXPECT_EQ(join_string_array(nullptr), std::nullopt);
  // ", " joined from two empty texts is not empty.
  EXPECT_EQ(join_string_array(&empties), ", ");
}

}  // namespace
}  // namespace zw::hints
