// The human text of package bodies: millimetres, head lines, the dims check and the summary.
#include "commands/common/body_text.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

using Lines = std::vector<std::string>;

Json parse(std::string_view text) { return Json::parse(text); }

// Values are rounded to three decimals and lose trailing zeros: 12.3456 gives 12.346. Halves go
// away from zero, so 0.0005 gives 0.001 and -0.0005 gives -0.001. A value that rounds to nothing
// must not keep its sign, so -0.0004 gives "0". Text and null count as 0.
TEST(BodyText, FormatMm) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"12.5", "12.5"}, {"3", "3"},         {"0.1234", "0.123"}, {"12.3456", "12.346"}, {"-0.0004", "0"},
      {"0", "0"},       {"-0.0", "0"},      {"\"5\"", "0"},      {"null", "0"},         {"1.23456", "1.235"},
      {"-3.25", "-3.25"}, {"100", "100"},   {"0.0005", "0.001"}, {"-0.0005", "-0.001"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_mm(parse(c.json)), c.text) << c.json;
  EXPECT_EQ(format_mm(nullptr), "0");
  const Json big = parse("1e300");
  EXPECT_FALSE(format_mm(big).empty());  // too large to scale: kept as it is, never inf
  EXPECT_EQ(format_mm(big).find("inf"), std::string::npos);
}

// A delta carries its sign, so a positive one gets a "+", while zero and anything that is not a
// number print a bare "0". The short hash is the first 12 characters, and a shorter text stays
// whole.
TEST(BodyText, DeltasShortShaAndBox) {
  const Json p = parse("0.2"), n = parse("-0.15"), z = parse("0"), s = parse("\"1\"");
  EXPECT_EQ(format_delta_mm(&p), "+0.2");
  EXPECT_EQ(format_delta_mm(&n), "-0.15");
  EXPECT_EQ(format_delta_mm(&z), "0");
  EXPECT_EQ(format_delta_mm(&s), "0");
  EXPECT_EQ(short_sha("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(short_sha("abc"), "abc");
  // A box needs exactly three entries. An entry of the wrong type only turns into 0, but a wrong
  // number of entries means there is no box at all.
  const Json box = parse(R"([10, 5.25, "x"])"), two = parse("[1, 2]"), four = parse("[1, 2, 3, 4]");
  EXPECT_EQ(format_box_mm(&box), "10 x 5.25 x 0 mm");
  EXPECT_EQ(format_box_mm(&two), std::nullopt);
  EXPECT_EQ(format_box_mm(&four), std::nullopt);
  EXPECT_EQ(format_box_mm(nullptr), std::nullopt);
}

// The width is text and so is left out of the measured line instead of being shown as 0. The facts
// line names the remaining keys, here only leads, without dims, updatedAt and updatedBy. The check
// has no tolMm, so the tolerance falls back to 0.1.
TEST(BodyText, DimsCheck) {
  const Json facts = parse(R"({"dims": {"lengthMm": 10, "widthMm": "w", "source": "calipers"}, "leads": 8,
                               "updatedAt": "t", "updatedBy": "u"})");
  const Json match = parse(R"({"match": true})");
  EXPECT_EQ(print_dims_check(&facts, &match),
            (Lines{"  measured  10 mm  (calipers)", "  facts     leads", "  check     matches the model within 0.1 mm"}));

  // A check without "match" counts as a difference. The missing model and deltas leave empty gaps,
  // hence the "()" and the two spaces before "mm".
  const Json empty_check = parse("{}");
  const Json bare_facts = parse("{}");
  EXPECT_EQ(print_dims_check(&bare_facts, &empty_check),
            (Lines{"  check     DIFFERS from the model () by  mm, tolerance 0.1 mm"}));

  const Json differs = parse(R"({"match": false, "tolMm": 0.05, "model": [10, 5, 2], "deltas": [0.2, -0.15, 0]})");
  EXPECT_EQ(print_dims_check(&bare_facts, &differs),
            (Lines{"  check     DIFFERS from the model (10 x 5 x 2) by +0.2, -0.15, 0 mm, tolerance 0.05 mm"}));

  // A tolMm that is present but null reads as 0, unlike an absent one, which gives the default of
  // 0.1.
  const Json null_tol = parse(R"({"match": true, "tolMm": null})");
  EXPECT_EQ(print_dims_check(&bare_facts, &null_tol), (Lines{"  check     matches the model within 0 mm"}));

  // An empty source is passed over, and the time of measuring takes its place in the brackets. The
  // null check pointer leaves out the check line and nothing else.
  const Json timed = parse(R"({"dims": {"lengthMm": 1, "widthMm": 2, "heightMm": 3.5, "source": "",
                                          "measuredAt": "2026-01-02T00:00:00Z"}})");
  EXPECT_EQ(print_dims_check(&timed, nullptr), (Lines{"  measured  1 x 2 x 3.5 mm  (2026-01-02T00:00:00Z)"}));

  // Without facts nothing is printed, the check included.
  EXPECT_TRUE(print_dims_check(nullptr, &match).empty());
  // Facts that are not an object are treated like no facts.
  const Json text_facts = parse("\"x\"");
  EXPECT_TRUE(print_dims_check(&text_facts, &match).empty());
}

TEST(BodyText, BodyView) {
  const std::string sha(64, 'a');
  Json record = {{"sha256", sha},
                 {"box", {{"size", {10, 5, 2}}}},
                 {"publicParts", 1},
                 {"dimsCheck", {{"match", true}}},
                 {"pages",
                  {{{"ref", "acme/r1"}, {"title", "Resistor"}},
                   {{"ref", "acme/r2"}, {"mpn", "RC0603"}, {"title", "Other"}}}},
                 {"next", 50}};
  // The head line shortens the hash to 12 characters, but the command for the rest has to carry
  // all 64. "next" counts the parts already passed, so 50 is announced as part 51. The mpn stands
  // between reference and title only where a page has one.
  EXPECT_EQ(print_body_view(record),
            (Lines{"body aaaaaaaaaaaa  10 x 5 x 2 mm  1 public part", "parts:", "  acme/r1  Resistor",
                   "  acme/r2  RC0603  Other", "  ... more from part 51: zorv-wiki body " + sha + " --all"}));

  EXPECT_EQ(print_body_view(parse(R"({"publicParts": 0})")), (Lines{"body   no box  0 public parts"}));
  // The count has to be a whole number in the JSON: 2.0 is a fraction type and reads as 0. A size
  // with two entries gives "no box", and an empty page list prints no "parts:" heading.
  EXPECT_EQ(print_body_view(parse(R"({"publicParts": 2.0, "box": {"size": [1, 2]}, "pages": []})")),
            (Lines{"body   no box  0 public parts"}));
}

TEST(BodyText, PageBodyAndSummary) {
  const std::string sha(64, 'b');
  Json reply = {{"page", "acme/r1"}, {"sha256", sha}, {"box", {{"size", {1, 2, 3}}}}, {"sharedWith", 1},
                {"source", "kicad"}};
  // The page name in the reply wins over the typed "r1". One sharer gives the singular "part", and
  // the second line needs the full hash for its command.
  EXPECT_EQ(print_page_body(reply, "r1"),
            (Lines{"acme/r1  body bbbbbbbbbbbb  1 x 2 x 3 mm  shared with 1 other part  (kicad)",
                   "  parts on this body: zorv-wiki body " + sha}));
  // An empty page name falls back to the reference as typed. Without a hash there is no command to
  // offer, so the second line is missing.
  EXPECT_EQ(print_page_body(parse(R"({"sharedWith": 0, "page": ""})"), "typed/ref"),
            (Lines{"typed/ref  body   no box  no other part shares it"}));

  EXPECT_EQ(body_summary_text(parse(R"({"sha256": "0123456789abcdef", "sharedWith": 3})")),
            "0123456789ab, shared with 3 other parts");
  // A negative count of sharers reads as none, the same as 0.
  EXPECT_EQ(body_summary_text(parse(R"({"sha256": "abc", "source": "step", "sharedWith": -1})")),
            "abc (step), no other part shares it");
  // A hash that is not text leaves nothing to summarise, so the result is nullopt and not an empty
  // string.
  EXPECT_EQ(body_summary_text(parse(R"({"sha256": 5})")), std::nullopt);
}

}  // namespace
}  // namespace zw
