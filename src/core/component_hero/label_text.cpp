/*
 * Turns a label string into flat triangles, using a glyph table parsed once from JSON text. The
 * layout strips the overbar marks, gives each character a cell of equal width, adds bars over the
 * marked spans, then aligns and flips or turns the result about the anchor point. Spans and cell
 * positions count code points, not bytes.
 */
#include "core/component_hero/label_text.h"

#include <cmath>

#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::hero {

extern const std::string_view kHeroGlyphsJson;

std::string_view hero_glyphs_text() { return kHeroGlyphsJson; }

std::vector<double> json_number_list(const Json& array) {
  std::vector<double> out;
  if (!array.is_array()) return out;
  for (const auto& e : array)
    if (e.is_number()) out.push_back(e.get<double>());
  return out;
}

// Text that does not parse to an object gives a table with no glyphs. Only the first code point of
// a key counts, so a later entry with the same one replaces the earlier.
GlyphTable parse_glyph_table(std::string_view text) {
  GlyphTable table;
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return table;
  if (const Json* adv = json::find(*doc, "advance"); adv != nullptr && adv->is_number())
    table.advance = adv->get<double>();
  const Json* glyphs = json::find(*doc, "glyphs");
  if (glyphs == nullptr || !glyphs->is_object()) return table;
  for (const auto& [key, entry] : glyphs->items()) {
    if (key.empty()) continue;
    std::size_t pos = 0;
    const char32_t ch = utf8::next_scalar(key, pos).value_or(0xFFFD);
    Glyph g;
    if (const Json* v = json::find(entry, "v"); v != nullptr) g.v = json_number_list(*v);
    if (const Json* t = json::find(entry, "t"); t != nullptr && t->is_array())
      for (const auto& e : *t)
        if (auto n = json::non_negative_integer(&e)) g.t.push_back(*n);
    table.glyphs[ch] = std::move(g);
  }
  return table;
}

const GlyphTable& hero_glyphs() {
  // Parsed on the first call and kept, so the reference stays valid for later callers.
  static const GlyphTable table = parse_glyph_table(kHeroGlyphsJson);
  return table;
}

OverbarText parse_overbars(std::string_view text) {
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(utf8::next_scalar(text, pos).value_or(0xFFFD));
  OverbarText out;
  for (std::size_t i = 0; i < chars.size();) {
    if (chars[i] == U'~' && i + 1 < chars.size() && chars[i + 1] == U'{') {
      // The first closing brace ends the span: "A~{CS}B" displays "ACSB" with the span 1 to 3, end
      // exclusive. Without a closing brace the "~{" stays as ordinary text.
      const std::size_t close = chars.find(U'}', i + 2);
      if (close != std::u32string::npos) {
        const std::size_t start = out.display.size();
        out.display.append(chars, i + 2, close - (i + 2));
        out.spans.emplace_back(start, out.display.size());
        i = close + 1;
        continue;
      }
    }
    out.display.push_back(chars[i]);
    ++i;
  }
  return out;
}

std::string display_text(const OverbarText& text) {
  std::string out;
  for (char32_t c : text.display) utf8::append_scalar(out, c);
  return out;
}

std::vector<Triangle2> layout_label_text(std::string_view text, double h, double x, double y, std::string_view align,
                                         bool vertical, ArtworkBudget* budget) {
  const OverbarText parsed = parse_overbars(text);
  std::vector<Triangle2> out;
  bool blank = true;
  for (char32_t c : parsed.display)
    if (!utf8::is_white_space(c)) blank = false;
  // Tested after the marks are stripped, so "~{ }" draws no bar either.
  if (blank) return out;
  const GlyphTable& table = hero_glyphs();
  const double u = table.advance * h;
  const double width = static_cast<double>(parsed.display.size()) * u;
  // A character with no glyph is drawn as '?'. If that is missing too, its cell stays empty but
  // still counts in the width.
  const auto fallback = table.glyphs.find(U'?');
  for (std::size_t i = 0; i < parsed.display.size(); ++i) {
    auto it = table.glyphs.find(parsed.display[i]);
    if (it == table.glyphs.end()) it = fallback;
    if (it == table.glyphs.end()) continue;
    const Glyph& g = it->second;
    const double ox = static_cast<double>(i) * u;
    auto corner = [&](std::uint64_t k) -> std::optional<Point2> {
      // Halving the size ignores an odd last value: five numbers give points 0 and 1 only.
      if (k >= g.v.size() / 2) return std::nullopt;
      return Point2{g.v[2 * k] * h + ox, g.v[2 * k + 1] * h};
    };
    for (std::size_t k = 0; k + 2 < g.t.size(); k += 3) {
      auto a = corner(g.t[k]), b = corner(g.t[k + 1]), c = corner(g.t[k + 2]);
      // An index past the table's points has no corner: that triangle is left out.
      if (!a || !b || !c) continue;
      if (!take_triangle(budget)) return out;
      out.push_back(Triangle2{{*a, *b, *c}});
    }
  }
  for (const auto& [s, e] : parsed.spans) {
    const double su = static_cast<double>(s) * u, eu = static_cast<double>(e) * u;
    if (!take_triangle(budget)) return out;
    out.push_back(Triangle2{{{su, 0.8 * h}, {eu, 0.8 * h}, {eu, 0.87 * h}}});
    if (!take_triangle(budget)) return out;
    out.push_back(Triangle2{{{su, 0.8 * h}, {eu, 0.87 * h}, {su, 0.87 * h}}});
  }
  // A text 6 wide moves left by 6 for "right" and by 3 for "center"; any other word leaves it
  // starting at the anchor.
  const double dx = align == "right" ? -width : align == "center" ? -width / 2 : 0;
  const double dy = -0.36 * h;
  for (auto& tri : out)
    for (auto& p : tri) {
      const double px = p.x + dx, py = p.y + dy;
      // Glyph y grows upwards, hence the minus signs. The offset (3, 1) becomes (x + 3, y - 1), or
      // (x - 1, y - 3) when vertical, so the text then runs towards smaller y.
      p = vertical ? Point2{x - py, y - px} : Point2{x + px, y - py};
    }
  return out;
}

std::vector<Triangle2> orient_triangles(std::vector<Triangle2> triangles, bool clockwise) {
  for (auto& t : triangles) {
    const double c = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    // c is twice the signed area: (0,0), (1,0), (0,1) gives 1, so a clockwise request swaps two
    // corners and makes it -1. A zero area is swapped only for clockwise.
    const bool swap = clockwise ? !(c < 0) : c < 0;
    if (swap) std::swap(t[1], t[2]);
  }
  return triangles;
}

}  // namespace zw::hero
