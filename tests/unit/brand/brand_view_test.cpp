// The guide view's lines.
#include "commands/brand/brand_view.h"

#include <gtest/gtest.h>

namespace zw::brand {
namespace {

using Lines = std::vector<std::string>;

// Parses a literal reply and renders it, so each test can compare the whole list of lines; a line
// too many, a missing one or a changed order fails as surely as wrong text.
Lines view(const char* reply) { return print_brand_guide(Json::parse(reply)); }

TEST(PrintBrandGuide, AnEmptyReplyIsOneLine) {
  EXPECT_EQ(view("{}"), Lines{"? brand guide: ?"});
  EXPECT_EQ(view("[]"), Lines{"? brand guide: ?"});
  // Values of the wrong type count as missing: the number 3 and the null both read "?", and the
  // numeric page drops its parenthesised part instead of printing 1.
  EXPECT_EQ(view(R"({"owner":3,"status":null,"page":1})"), Lines{"? brand guide: ?"});
}

TEST(PrintBrandGuide, AFullGuideInOrder) {
  // The input order differs on purpose from the output order: text comes before primary, favicon
  // before mark. The 3 in the gradient and the 7 for wordmark_dark are not texts, so neither may
  // show up.
  const Lines got = view(R"({"owner":"acme","status":"confirmed","page":"acme/brand",
    "editable_by":{"text":"Org admins can edit."},"can_edit":true,
    "brand":{"name":"Acme","colors":{"text":"#111","primary":"#6a3cf0","gradient":["#fff",3,"#000"],"background":"#fff"},
             "typography":{"display":{"family":"Inter"},"body":{"family":"Source Sans"},"mono":{"family":"JetBrains Mono"}},
             "confirmed_by":"ada","confirmed_at":"2024-02-29T23:59:59Z"},
    "assets":{"fonts":[{"role":"display","family":"Inter","url":"https://f/inter.woff2"},{"family":"Arial"}],
              "favicon":"f.png","wordmark_light":"wl.svg","mark":"m.svg","wordmark_dark":7},
    "errors":[{"field":"name","message":"required"},{}]})");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // The role column takes eleven characters with its gap, so "display" gets four spaces and "?"
  // ten. A font without a url reads "(system)", and an error without field or message still gives
  // a line.
  EXPECT_EQ(got, (Lines{
                     "acme brand guide: confirmed  (acme/brand)",
                     "Org admins can edit.  You can.",
                     "",
                     "name      Acme",
                     "colors    primary #6a3cf0   background #fff   text #111",
                     "gradient  #fff -> #000",
                     "display   Inter",
                     "body      Source Sans",
                     "mono      JetBrains Mono",
                     "font      display    Inter                  https://f/inter.woff2",
                     "font      ?          Arial                  (system)",
                     "mark      m.svg",
                     "wordmark_light wl.svg",
                     "favicon   f.png",
                     "",
                     "brand.json does not validate:",
                     "  name: required",
                     "  ?: ",
                     "",
                     "confirmed by ada on 2024-02-29",
                 }));
}

TEST(PrintBrandGuide, FallbacksAndLeftOutLines) {
  // A brand that is not an object drops the name, colours and families, not the rest.
  EXPECT_EQ(view(R"({"owner":"a","status":"starter","brand":"x","assets":{"mark":"m.svg"}})"),
            (Lines{"a brand guide: starter", "mark      m.svg"}));
  // Only a gradient: no colours line; a gradient without texts: no gradient line.
  EXPECT_EQ(view(R"({"brand":{"colors":{"gradient":["#fff","#000"]}}})"),
            (Lines{"? brand guide: ?", "gradient  #fff -> #000"}));
  // Neither 1 nor null is a text, so nothing is left to join and the whole gradient line goes.
  EXPECT_EQ(view(R"({"brand":{"colors":{"gradient":[1,null]}}})"), (Lines{"? brand guide: ?"}));
  // An empty editable_by text drops the line whatever can_edit says; can_edit not true reads "cannot".
  EXPECT_EQ(view(R"({"editable_by":{"text":""},"can_edit":true})"), (Lines{"? brand guide: ?"}));
  // The string "true" is not the boolean true, so it counts as no permission.
  EXPECT_EQ(view(R"({"editable_by":{"text":"Only acme."},"can_edit":"true"})"),
            (Lines{"? brand guide: ?", "Only acme.  You cannot."}));
  // A starter with confirmed_by: no confirmation line; confirmed without confirmed_at: no date.
  EXPECT_EQ(view(R"({"status":"starter","brand":{"confirmed_by":"ada"}})"), (Lines{"? brand guide: starter"}));
  // The confirmation brings its own blank line before it, even when nothing else follows the
  // heading.
  EXPECT_EQ(view(R"({"status":"confirmed","brand":{"confirmed_by":"ada"}})"),
            (Lines{"? brand guide: confirmed", "", "confirmed by ada"}));
  // A full timestamp is cut to its ten-character date; "2024" is shorter than that and must come
  // through whole rather than fail.
  EXPECT_EQ(view(R"({"status":"confirmed","brand":{"confirmed_by":"ada","confirmed_at":"2024"}})"),
            (Lines{"? brand guide: confirmed", "", "confirmed by ada on 2024"}));
  // Padding counts characters and never cuts.
  EXPECT_EQ(view(R"({"assets":{"fonts":[{"role":"réglé","family":"A very long family name indeed","url":"u"}]}})"),
            (Lines{"? brand guide: ?", "font      réglé      A very long family name indeed u"}));
}

TEST(BrandTextAt, OnlyTextsOfTheBrandObject) {
  // The outer "name" is a decoy: a lookup that started at the reply instead of its brand object
  // would return "top".
  const Json reply = Json::parse(R"({"name":"top","brand":{"name":"Acme","n":3}})");
  EXPECT_EQ(brand_text_at(reply, "name"), "Acme");
  EXPECT_EQ(brand_text_at(reply, "n"), "");
  EXPECT_EQ(brand_text_at(reply, "missing"), "");
  // An array in place of the brand object gives the empty text, the same answer as a missing key.
  EXPECT_EQ(brand_text_at(Json::parse(R"({"brand":[1]})"), "name"), "");
}

TEST(FormatUtcTimestamp, HasTheSecondsForm) {
  const std::string t = format_utc_timestamp();
  // Ten characters of date, the T, eight of time and the Z make 20. The check is fatal because the
  // indexing below needs that length.
  ASSERT_EQ(t.size(), 20u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
  EXPECT_EQ(t[19], 'Z');
}

}  // namespace
}  // namespace zw::brand
