// The readers shared by the single and the batch page merge.
#include "commands/page/merge_readers.h"

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw {
namespace {

// Dereferenced without a check, so the text has to be valid JSON.
Json parsed(std::string_view text) { return *json::parse(text); }

TEST(NormalizePageRef, HandlesAtSignsAddressesAndSlashes) {
  // For an address the scheme and host go and the rest stays, including a query or further path
  // parts; a host alone leaves nothing. With two addresses, the text is cut at the second "://",
  // so the second scheme's letters stay behind as "https".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  @@acme/keep ", "acme/keep"},
      {"/acme/keep/", "acme/keep"},
      {"https://wiki.example/acme/keep/", "acme/keep"},
      {"https://wiki.example", ""},
      {"https://wiki.example/", ""},
      {"https://wiki.example/acme/keep?tab=files", "acme/keep?tab=files"},
      {"https://wiki.example/acme/keep/extra", "acme/keep/extra"},
      // A second address pasted behind the first ends the first one.
      {"https://a.example/acme/keep/https://b.example/x/y", "acme/keep/https"},
      {"https://a.example/acme/kepthttps://b.example/x/y", "acme/kepthttps"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_page_ref(in), want) << in;
}

TEST(FieldTextOrEmpty, TextAndNumbersOnly) {
  const Json v = parsed(R"({"s":"x","i":42,"f":1.5,"b":true,"n":null,"a":[1],"o":{}})");
  EXPECT_EQ(field_text_or_empty(v, "s"), "x");
  EXPECT_EQ(field_text_or_empty(v, "i"), "42");
  EXPECT_EQ(field_text_or_empty(v, "f"), "1.5");
  // Other kinds of value read as empty, just like a missing key, so a caller cannot tell them
  // apart.
  for (std::string_view k : {"b", "n", "a", "o", "missing"}) EXPECT_EQ(field_text_or_empty(v, k), "") << k;
  // A value that is not an object is accepted and reads as empty too.
  EXPECT_EQ(field_text_or_empty(parsed("[1]"), "s"), "");
}

TEST(MergeDependentsNote, PartNumberThenDependents) {
  // The count must be a whole number above zero: "3", 3.0 and -2 read as no dependents. An empty
  // part number is left out, and a count of 1 changes both noun and verb.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "no dependents"},
      {R"({"dependents":0,"mpn":""})", "no dependents"},
      {R"({"dependents":1})", "1 dependent follows the redirect"},
      {R"({"dependents":7,"mpn":"LM358"})", "part number LM358 listed on the kept page; 7 dependents follow the redirect"},
      {R"({"dependents":"3"})", "no dependents"},
      {R"({"dependents":3.0})", "no dependents"},
      {R"({"dependents":-2})", "no dependents"},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(merge_dependents_note(parsed(reply)), want) << reply;
}

}  // namespace
}  // namespace zw
