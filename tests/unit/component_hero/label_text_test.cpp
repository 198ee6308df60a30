// The built-in label font, overbar markup, label layout and winding.
#include "core/component_hero/label_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::hero {
namespace {

// The order matters because the keys are compared as a list: 95 printable ASCII characters, then
// 32 listed scalars, giving the 127 glyphs that TableShape expects.
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys;
  // The loop ends when c reaches 0x7F, which still fits a signed char; a bound of 0x7F itself
  // would overflow there.
  for (char c = 0x20; c <= 0x7E; ++c) keys.emplace_back(1, c);
  for (char32_t c : {0x00B1, 0x00B5, 0x03A9, 0x00B0, 0x2013, 0x2014, 0x00D7, 0x00B7, 0x2032, 0x2033, 0x2264,
                     0x2265, 0x2248, 0x00F7, 0x221A, 0x221E, 0x0394, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5,
                     0x03B8, 0x03BB, 0x03C0, 0x03C3, 0x03C6, 0x03C9, 0x2192, 0x2190, 0x2191, 0x2193}) {
    std::string s;
    utf8::append_scalar(s, c);
    keys.push_back(s);
  }
  return keys;
}

TEST(HeroGlyphs, TableShape) {
  auto doc = json::parse(hero_glyphs_text());
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->is_object());
  std::vector<std::string> top;
  for (const auto& [k, v] : doc->items()) top.push_back(k);
  // This order is not alphabetical, so the check also needs a JSON type that keeps the order of
  // the text.
  EXPECT_EQ(top, (std::vector<std::string>{"font", "units", "advance", "glyphs"}));
  EXPECT_EQ((*doc)["font"], "DejaVu Sans Mono");
  EXPECT_EQ((*doc)["advance"].get<double>(), 0.602);
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*doc)["glyphs"].items()) keys.push_back(k);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_TRUE(hero_glyphs_text().ends_with("}\n"));

  const GlyphTable& table = hero_glyphs();
  EXPECT_EQ(table.advance, 0.602);
  ASSERT_EQ(table.glyphs.size(), 127u);
  EXPECT_TRUE(table.glyphs.at(U' ').v.empty());
  EXPECT_TRUE(table.glyphs.at(U' ').t.empty());
  for (const auto& [c, g] : table.glyphs) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_EQ(g.t.size() % 3, 0u);
    EXPECT_EQ(g.v.size() % 2, 0u);
    if (c != U' ') {
      EXPECT_FALSE(g.t.empty());
    }
    // An index in t counts points, not numbers: point k is v[2k] and v[2k + 1], so eight numbers
    // in v allow indices 0 to 3.
    for (auto k : g.t) EXPECT_LT(k, g.v.size() / 2);
    for (std::size_t i = 0; i < g.v.size(); i += 2) {
      EXPECT_GE(g.v[i], -0.01);
      EXPECT_LE(g.v[i], 0.62);
      EXPECT_GE(g.v[i + 1], -0.3);
      EXPECT_LE(g.v[i + 1], 0.9);
    }
  }
  // One table for the whole process, whichever thread asks first.
  const GlyphTable* seen[2] = {};
  // Each thread writes its own slot, and both joins come before the reads, so no lock is needed.
  std::thread a([&] { seen[0] = &hero_glyphs(); }), b([&] { seen[1] = &hero_glyphs(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], &table);
  EXPECT_EQ(seen[1], &table);
}

TEST(HeroGlyphs, ParsingRules) {
  // A non-numeric advance falls back to 0.602, and a key is cut to its first character, so "ab"
  // and "a" collide and the later entry wins. Its v is an object, not a list, and reads as empty.
  auto t = parse_glyph_table(R"({"advance":"wide","glyphs":{"":{"v":[1]},"ab":{"v":[0,1,"x",2,3,4],"t":[0,-1,1,2.5,2,"3"]},"a":{"v":{}}}})");
  EXPECT_EQ(t.advance, 0.602);
  ASSERT_EQ(t.glyphs.size(), 1u);  // "a" replaces "ab"; the empty key is skipped
  EXPECT_TRUE(t.glyphs.at(U'a').v.empty());
  // Without the later "a" the filtered lists show: v loses "x" but keeps an odd length of five,
  // and t loses -1, 2.5 and "3", leaving 0, 1, 2.
  auto u = parse_glyph_table(R"({"advance":1,"glyphs":{"ab":{"v":[0,1,"x",2,3,4],"t":[0,-1,1,2.5,2,"3"]}}})");
  EXPECT_EQ(u.advance, 1);
  EXPECT_EQ(u.glyphs.at(U'a').v, (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(u.glyphs.at(U'a').t, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(parse_glyph_table("not json").glyphs.empty());
  EXPECT_TRUE(json_number_list(Json("x")).empty());
}

TEST(Overbars, Markup) {
  // Spans are half-open ranges over the code points of display, not over bytes of text: in "µ~{Ω}"
  // the bar covers {1, 2}, although Ω starts at byte 2 of the displayed UTF-8.
  struct Case {
    const char* text;
    std::u32string display;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  // An unclosed opener stays literal. Bars do not nest: in "~{a~{b}c}" the first closing brace
  // ends the outer bar after the four characters "a~{b", and the rest is plain text.
  const std::vector<Case> cases = {
      {"~{RESET}", U"RESET", {{0, 5}}},
      {"A~{B}C", U"ABC", {{1, 2}}},
      {"~{X", U"~{X", {}},
      {"~~{Y}", U"~Y", {{1, 2}}},
      {"~{}x", U"x", {{0, 0}}},
      {"~{a~{b}c}", U"a~{bc}", {{0, 4}}},
      {"µ~{Ω}", U"µΩ", {{1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_overbars(c.text);
    EXPECT_EQ(r.display, c.display);
    EXPECT_EQ(r.spans, c.spans);
  }
  EXPECT_EQ(parse_overbars("\xff").display, U"\uFFFD");
}

// An empty list returns the 1e300 seed, which passes any lower-bound check, so the result means
// something only when there are triangles.
double min_x(const std::vector<Triangle2>& ts) {
  double m = 1e300;
  for (const auto& t : ts)
    for (auto p : t) m = std::min(m, p.x);
  return m;
}
double max_x(const std::vector<Triangle2>& ts) {
  double m = -1e300;
  for (const auto& t : ts)
    for (auto p : t) m = std::max(m, p.x);
  return m;
}

TEST(LayoutLabelText, BlankTextsDrawNothing) {
  // The last text is U+3000, the ideographic space; blanks under an overbar do not draw the bar
  // either.
  for (const char* text : {"", "   ", "~{  }", "\xe3\x80\x80"}) EXPECT_TRUE(layout_label_text(text, 1, 0, 0, "left", false).empty());
}

TEST(LayoutLabelText, AdvanceAlignAndFallback) {
  const auto& a = hero_glyphs().glyphs.at(U'A');
  const std::size_t na = a.t.size() / 3;
  auto ab = layout_label_text("AB", 1, 0, 0, "left", false);
  ASSERT_GT(ab.size(), na);
  // The first corner of B's first triangle sits 0.602 right of its table position.
  const auto& b = hero_glyphs().glyphs.at(U'B');
  // b.t[0] is a point index, doubled to reach its x in v. Table y grows upward and output y
  // downward, so y is negated after 0.36 is taken off.
  EXPECT_NEAR(ab[na][0].x, b.v[2 * b.t[0]] + 0.602, 1e-12);
  EXPECT_NEAR(ab[na][0].y, -(b.v[2 * b.t[0] + 1] - 0.36), 1e-12);
  EXPECT_GE(min_x(ab), 0);

  auto right = layout_label_text("AB", 1, 0, 0, "right", false);
  // Two cells are 1.204 wide, so right alignment shifts the text by all of that and centring by
  // 0.602.
  EXPECT_GE(min_x(right), -1.204 - 1e-12);
  EXPECT_LE(max_x(right), 1e-9);
  EXPECT_NEAR(min_x(right), min_x(ab) - 1.204, 1e-12);
  auto center = layout_label_text("AB", 1, 0, 0, "center", false);
  EXPECT_NEAR(min_x(center), min_x(ab) - 0.602, 1e-12);

  // The euro sign draws as "?" and takes one cell.
  const std::size_t nq = hero_glyphs().glyphs.at(U'?').t.size() / 3;
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // "A".
  auto euro = layout_label_text("\xe2\x82\xac" "A", 1, 0, 0, "left", false);
  auto qa = layout_label_text("?A", 1, 0, 0, "left", false);
  ASSERT_EQ(euro.size(), nq + na);
  EXPECT_EQ(euro, qa);

  // Overbars come after the glyphs.
  auto bar = layout_label_text("~{A}", 1, 0, 0, "left", false);
  // A bar is a rectangle of two triangles, so its first one sits at index na.
  ASSERT_EQ(bar.size(), na + 2);
  EXPECT_NEAR(bar[na][0].y, -(0.8 - 0.36), 1e-12);
  EXPECT_NEAR(bar[na][1].x, 0.602, 1e-12);
}

TEST(LayoutLabelText, Vertical) {
  // Vertical text runs towards smaller y. From the anchor at 10, "left" spans down to 8.796, while
  // "right" starts at 11.204 and ends at 10.
  auto left = layout_label_text("AB", 1, 5, 10, "left", true);
  auto right = layout_label_text("AB", 1, 5, 10, "right", true);
  double lo = 1e300, hi = -1e300, rlo = 1e300, rhi = -1e300;
  for (const auto& t : left)
    for (auto p : t) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  for (const auto& t : right)
    for (auto p : t) rlo = std::min(rlo, p.y), rhi = std::max(rhi, p.y);
  EXPECT_LE(hi, 10 + 1e-9);
  EXPECT_GE(lo, 10 - 1.204 - 1e-9);
  EXPECT_LE(rhi, 10 + 1.204 + 1e-9);
  EXPECT_GE(rlo, 10 - 1e-9);
  EXPECT_NEAR(rhi - hi, 1.204, 1e-9);
}

TEST(OrientTriangles, Windings) {
  const Triangle2 ccw{{{0, 0}, {1, 0}, {0, 1}}}, cw{{{0, 0}, {0, 1}, {1, 0}}}, flat{{{0, 0}, {1, 0}, {2, 0}}};
  const Triangle2 flat_swapped{{{0, 0}, {2, 0}, {1, 0}}};
  // Reorienting swaps the last two corners. A zero-area triangle is swapped for true and left
  // alone for false, so flat input still gives a fixed result.
  EXPECT_EQ(orient_triangles({ccw, cw, flat}, true), (std::vector<Triangle2>{cw, cw, flat_swapped}));
  EXPECT_EQ(orient_triangles({ccw, cw, flat}, false), (std::vector<Triangle2>{ccw, ccw, flat}));
}

}  // namespace
}  // namespace zw::hero
