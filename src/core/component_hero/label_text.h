#pragma once
// The hero label font (a built-in table of DejaVu Sans Mono outlines cut into triangles), the
// overbar markup of label texts, and the layout of one label into triangles in footprint
// millimetres (y downwards).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/component_hero/geom.h"
#include "support/json.h"

namespace zw::hero {

struct Glyph {
  std::vector<double> v;         // x0, y0, x1, y1, ... in em, y upwards from the baseline
  std::vector<std::uint64_t> t;  // point indices, three per triangle
};

struct GlyphTable {
  std::unordered_map<char32_t, Glyph> glyphs;
  double advance = 0.602;  // em per character
};

// The text of the built-in table.
std::string_view hero_glyphs_text();
// The built-in table, parsed once per process on first use.
const GlyphTable& hero_glyphs();
// A table from its JSON text (what hero_glyphs() parses); a text that does not parse gives an
// empty table.
GlyphTable parse_glyph_table(std::string_view text);

// The numbers of a JSON array in order, other entries skipped; empty when it is not an array.
std::vector<double> json_number_list(const Json& array);

struct OverbarText {
  std::u32string display;                                // characters (Unicode scalar values)
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [start, end) in display characters
};
// "~{...}" groups become overlined runs; ill-formed UTF-8 reads as U+FFFD.
OverbarText parse_overbars(std::string_view text);
// The display text as UTF-8.
std::string display_text(const OverbarText& text);

// One label laid out: `h` is the font size in mm, (x, y) the anchor, `align` "left", "right" or
// "center", `vertical` text reads toward smaller y.
std::vector<Triangle2> layout_label_text(std::string_view text, double h, double x, double y, std::string_view align,
                                         bool vertical, ArtworkBudget* budget = nullptr);

// Each triangle wound as asked: with `clockwise`, one whose cross product is negative stays and any
// other has its last two corners swapped; without, a negative one is swapped and any other stays.
std::vector<Triangle2> orient_triangles(std::vector<Triangle2> triangles, bool clockwise);

}  // namespace zw::hero
