// Writes the hero label font table from DejaVu Sans Mono: every listed character's outline in em,
// flattened, cut into triangles and checked. Development tool; the program only embeds its output.
//
//   hero_glyphs FONT.ttf OUT.json [--svg FILE]
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/numbers.h"

namespace {

// Recorded for review: the font file (fonts-dejavu-core 2.37-6) the checked-in table comes from.
constexpr const char* kFontSha256 = "0f5db4f1749979d961019838b160bec74abdf7f9eca69553fe1aa856bbff49a4";
// main refuses a font with another value, since em() divides by this constant.
constexpr long kUnitsPerEm = 2048;
// make_glyph rejects a character with another advance, so one number serves the whole table: 1233
// / 2048 is about 0.602, the value main writes out.
constexpr long kAdvance = 1233;

// Equality is exact. That works because coordinates pass through em(), which gives the same double
// for the same font coordinate, and later steps copy points without recomputing them.
struct P {
  double x, y;
  bool operator==(const P&) const = default;
};
using Ring = std::vector<P>;

// Thrown while a glyph is being built; main catches it, adds the character to the message and ends
// with status 1.
struct Failure {
  std::string what;
};

// The order here is the order in the table and on the SVG sheet. All code points lie below
// U+10000, which append_utf8 relies on.
std::vector<char32_t> characters() {
  std::vector<char32_t> out;
  for (char32_t c = 0x20; c <= 0x7E; ++c) out.push_back(c);
  for (char32_t c : {0x00B1, 0x00B5, 0x03A9, 0x00B0, 0x2013, 0x2014, 0x00D7, 0x00B7, 0x2032, 0x2033, 0x2264,
                     0x2265, 0x2248, 0x00F7, 0x221A, 0x221E, 0x0394, 0x03B1, 0x03B2, 0x03B3, 0x03B4, 0x03B5,
                     0x03B8, 0x03BB, 0x03C0, 0x03C3, 0x03C6, 0x03C9, 0x2192, 0x2190, 0x2191, 0x2193})
    out.push_back(c);
  return out;
}

// Outline walking, in font units.
struct Walk {
  // One list per contour. FreeType closes a contour by drawing back to its start, so the last
  // point can repeat the first; clean() removes the repeat.
  std::vector<std::vector<std::pair<double, double>>> contours;
  std::pair<double, double> last{};
  bool cubic = false;
};

// The callbacks return 0 to let FreeType carry on; another value stops the walk.
int move_to(const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  w->contours.emplace_back();
  w->last = {double(to->x), double(to->y)};
  w->contours.back().push_back(w->last);
  return 0;
}
int line_to(const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  w->last = {double(to->x), double(to->y)};
  w->contours.back().push_back(w->last);
  return 0;
}
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* w = static_cast<Walk*>(user);
  const auto [x0, y0] = w->last;
  const double x1 = double(control->x), y1 = double(control->y), x2 = double(to->x), y2 = double(to->y);
  // A quadratic curve strays from its chord by at most a quarter of this length, and n equal steps
  // divide that by n squared. The count below therefore keeps the error within one font unit: a
  // length of 100 gives 5 steps and an error of 25 / 25 = 1.
  const double dev = std::hypot(x0 - 2 * x1 + x2, y0 - 2 * y1 + y2);
  const int n = std::max(1, int(std::ceil(std::sqrt(dev / 4))));
  // Starts at 1 because the start point is already in the contour. At k = n the weights are 0, 0
  // and 1, so the end point is hit exactly.
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, u = 1 - t;
    w->contours.back().push_back({u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2});
  }
  w->last = {x2, y2};
  return 0;
}
// Cubic segments are not flattened: this stops the walk, and make_glyph turns the flag into a
// failure.
int cubic_to(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) {
  static_cast<Walk*>(user)->cubic = true;
  return 1;
}

// Rounds to four decimals before any geometry is done, so the checks run on the values that get
// written. For example 1233 units become 0.6021.
double em(double units) { return std::nearbyint(units / kUnitsPerEm * 10000) / 10000; }

// Twice the signed area of the triangle o, a, b: positive when b lies left of the direction from o
// to a, zero when the three are in line.
double cross(P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Signed area by the shoelace formula: positive for a counter-clockwise ring, negative for a
// clockwise one. make_glyph uses the sign to set directions.
double area(const Ring& r) {
  double s = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const P a = r[i], b = r[(i + 1) % r.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

// Drops repeated and collinear points until none is left to drop.
Ring clean(Ring r) {
  bool changed = true;
  while (changed && r.size() >= 3) {
    changed = false;
    for (std::size_t i = 0; i < r.size() && r.size() >= 3; ++i) {
      const std::size_t n = r.size();
      const P prev = r[(i + n - 1) % n], cur = r[i], next = r[(i + 1) % n];
      if (cur == prev || cross(prev, cur, next) == 0) {
        // Removing a point gives its neighbours new neighbours, so the scan starts again. The ring
        // may end with fewer than three points, and the caller then discards it.
        r.erase(r.begin() + long(i));
        changed = true;
        break;
      }
    }
  }
  return r;
}

// Even-odd point in polygon.
bool inside(P p, const Ring& r) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    // Counts the edges crossed by a ray to the right. Testing y with > on both ends counts a
    // corner at the height of the ray once, and skips level edges, which would divide by zero
    // below.
    if ((r[i].y > p.y) != (r[j].y > p.y) &&
        p.x < (r[j].x - r[i].x) * (p.y - r[i].y) / (r[j].y - r[i].y) + r[i].x)
      in = !in;
  }
  return in;
}

// Whether segments ab and cd cross at a point inside both (touching ends do not count).
bool crosses(P a, P b, P c, P d) {
  // A bridge starts and ends on ring vertices, so the edges meeting there must not count as
  // blocking it.
  if (a == c || a == d || b == c || b == d) return false;
  const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto on = [](P p, P q, P r) {  // r on segment pq, collinear
    return cross(p, q, r) == 0 && std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
           std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
  };
  // Catches what the sign test misses: an end of one segment lying on the other, or segments in
  // line that overlap.
  return on(a, b, c) || on(a, b, d) || on(c, d, a) || on(c, d, b);
}

bool blocked(P a, P b, const std::vector<const Ring*>& rings) {
  for (const Ring* r : rings)
    for (std::size_t i = 0; i < r->size(); ++i)
      if (crosses(a, b, (*r)[i], (*r)[(i + 1) % r->size()])) return true;
  return false;
}

// Joins the holes (clockwise) to the outer ring (counter-clockwise) by bridges.
Ring bridge(Ring outer, std::vector<Ring> holes) {
  // Holes are joined from the one reaching furthest right. A joined hole becomes part of the outer
  // ring, so later holes may attach to it.
  std::sort(holes.begin(), holes.end(), [](const Ring& a, const Ring& b) {
    auto mx = [](const Ring& r) { return std::max_element(r.begin(), r.end(), [](P p, P q) { return p.x < q.x; })->x; };
    return mx(a) > mx(b);
  });
  for (std::size_t h = 0; h < holes.size(); ++h) {
    const Ring& hole = holes[h];
    // A bridge may cross neither the outer ring, with the holes already joined to it, nor the
    // holes still waiting, nor the far side of its own hole.
    std::vector<const Ring*> others{&outer};
    for (std::size_t k = h + 1; k < holes.size(); ++k) others.push_back(&holes[k]);
    others.push_back(&hole);
    long best_o = -1, best_h = -1;
    double best = 1e300;
    for (std::size_t hi = 0; hi < hole.size(); ++hi)
      for (std::size_t oi = 0; oi < outer.size(); ++oi) {
        const double d = std::hypot(hole[hi].x - outer[oi].x, hole[hi].y - outer[oi].y);
        // The cheap distance test comes first, so the edge search runs just for pairs that would
        // beat the best one so far.
        if (d >= best) continue;
        // The bridge must leave the outer vertex into the polygon's inside.
        const std::size_t n = outer.size();
        const P prev = outer[(oi + n - 1) % n], cur = outer[oi], next = outer[(oi + 1) % n];
        const P m = hole[hi];
        const bool convex = cross(prev, cur, next) > 0;
        // At a convex corner the target must lie left of both edges; at a reflex corner left of
        // either is enough, since the inside there spans more than half a turn.
        const bool into = convex ? (cross(prev, cur, m) > 0 && cross(cur, next, m) > 0)
                                 : !(cross(prev, cur, m) <= 0 && cross(cur, next, m) <= 0);
        if (!into || blocked(cur, m, others)) continue;
        best = d;
        best_o = long(oi);
        best_h = long(hi);
      }
    if (best_o < 0) throw Failure{"no bridge to a hole"};
    // Walks the outer ring to the bridge, once round the hole back to where it entered, then on
    // from the same outer vertex. Both bridge ends appear twice, so an outer ring of 4 and a hole
    // of 3 give 4 + 3 + 2 = 9 points. The two bridge edges run opposite ways and add no area.
    Ring joined(outer.begin(), outer.begin() + best_o + 1);
    for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(std::size_t(best_h) + k) % hole.size()]);
    joined.insert(joined.end(), outer.begin() + best_o, outer.end());
    outer = std::move(joined);
  }
  return outer;
}

// Expects a, b, c counter-clockwise. With `strict`, a point on the border counts as outside.
bool in_triangle(P a, P b, P c, P q, bool strict) {
  const double d1 = cross(a, b, q), d2 = cross(b, c, q), d3 = cross(c, a, q);
  return strict ? (d1 > 0 && d2 > 0 && d3 > 0) : (d1 >= 0 && d2 >= 0 && d3 >= 0);
}

// Ear clipping that tolerates the repeated vertices of bridges: a vertex at the position of one
// of the ear's corners never blocks it.
std::vector<std::array<P, 3>> clip(Ring r) {
  std::vector<std::array<P, 3>> out;
  // Holds the indices of the vertices not yet cut off; `r` itself stays unchanged. Each round
  // removes one vertex or throws, so the loop ends.
  std::vector<std::size_t> list(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) list[i] = i;
  while (list.size() > 3) {
    bool found = false;
    // The first pass lets a point on the border of an ear block it. If that leaves no ear, the
    // second pass lets just points strictly inside block.
    for (int strict = 0; strict < 2 && !found; ++strict) {
      const std::size_t n = list.size();
      for (std::size_t i = 0; i < n; ++i) {
        const P a = r[list[(i + n - 1) % n]], b = r[list[i]], c = r[list[(i + 1) % n]];
        if (!(cross(a, b, c) > 0)) continue;
        bool ear = true;
        for (std::size_t q : list) {
          const P p = r[q];
          if (p == a || p == b || p == c) continue;
          if (in_triangle(a, b, c, p, strict == 1)) {
            ear = false;
            break;
          }
        }
        if (!ear) continue;
        out.push_back(std::array<P, 3>{{a, b, c}});
        list.erase(list.begin() + long(i));
        found = true;
        break;
      }
    }
    if (!found) {
      // A sliver of zero area left by a bridge: drop its vertex.
      const std::size_t n = list.size();
      bool dropped = false;
      for (std::size_t i = 0; i < n; ++i) {
        const P a = r[list[(i + n - 1) % n]], b = r[list[i]], c = r[list[(i + 1) % n]];
        if (cross(a, b, c) == 0) {
          list.erase(list.begin() + long(i));
          dropped = true;
          break;
        }
      }
      if (!dropped) throw Failure{"the outline could not be cut into triangles"};
    }
  }
  // The last three vertices form the final triangle, unless they are in line or turn the wrong
  // way.
  if (list.size() == 3) {
    const P a = r[list[0]], b = r[list[1]], c = r[list[2]];
    if (cross(a, b, c) > 0) out.push_back(std::array<P, 3>{{a, b, c}});
  }
  return out;
}

// `t` holds indices into `v`, three for each triangle, so corners shared by triangles are stored
// once.
struct Glyph {
  std::vector<P> v;
  std::vector<std::size_t> t;
};

Glyph make_glyph(FT_Face face, char32_t ch) {
  const FT_UInt index = FT_Get_Char_Index(face, ch);
  if (index == 0) throw Failure{"the font has no glyph"};
  // Without scaling, FreeType reports font units, which is what the advance check and em() expect.
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) throw Failure{"the glyph does not load"};
  if (face->glyph->advance.x != kAdvance)
    throw Failure{fmt::format("advance {} instead of {}", long(face->glyph->advance.x), kAdvance)};
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) throw Failure{"the glyph is no outline"};
  Walk walk;
  FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &walk) != 0 || walk.cubic)
    throw Failure{"the outline has a cubic segment"};
  std::vector<Ring> rings;
  for (const auto& c : walk.contours) {
    Ring r;
    for (auto [x, y] : c) r.push_back({em(x), em(y)});
    // Cleaning follows the rounding because rounding can make separate points coincide or fall in
    // line. A ring that collapses is left out.
    r = clean(std::move(r));
    if (r.size() >= 3 && area(r) != 0) rings.push_back(std::move(r));
  }
  // Depth is the number of other rings around a ring: even means filled, odd means a hole. For a
  // dot inside a hole the rings have depths 0, 1 and 2, so the dot is filled again.
  std::vector<int> depth(rings.size(), 0);
  for (std::size_t i = 0; i < rings.size(); ++i)
    for (std::size_t j = 0; j < rings.size(); ++j)
      if (i != j && inside(rings[i][0], rings[j])) ++depth[i];
  double outer_area = 0, hole_area = 0;
  std::vector<std::size_t> outers;
  std::map<std::size_t, std::vector<Ring>> holes;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    Ring& r = rings[i];
    const bool hole = depth[i] % 2 == 1;
    // Turns outer rings counter-clockwise and holes clockwise, the directions bridge() and clip()
    // rely on, whichever way the font drew them.
    if ((area(r) < 0) != hole) std::reverse(r.begin(), r.end());
    if (!hole) {
      outers.push_back(i);
      outer_area += area(r);
      continue;
    }
    hole_area += -area(r);
    long parent = -1;
    // Picks the smallest filled ring around the hole, which is the one directly enclosing it.
    // Sizes are compared without sign because rings later in the list have not been turned yet.
    for (std::size_t j = 0; j < rings.size(); ++j)
      if (j != i && depth[j] % 2 == 0 && inside(r[0], rings[j]) &&
          (parent < 0 || std::fabs(area(rings[j])) < std::fabs(area(rings[std::size_t(parent)]))))
        parent = long(j);
    if (parent < 0) throw Failure{"a hole outside every outline"};
    holes[std::size_t(parent)].push_back(r);
  }
  Glyph g;
  std::map<std::pair<double, double>, std::size_t> ids;
  // Must come to the outer area less the holes; a gap or an overlap among the triangles would
  // shift it.
  double sum = 0;
  for (std::size_t o : outers) {
    const auto tris = clip(bridge(rings[o], holes[o]));
    for (const auto& tri : tris) {
      sum += cross(tri[0], tri[1], tri[2]) / 2;
      for (const P& p : tri) {
        // Points at the same position share one index, including the repeated vertices that
        // bridges leave.
        auto [it, fresh] = ids.try_emplace({p.x, p.y}, g.v.size());
        if (fresh) g.v.push_back(p);
        g.t.push_back(it->second);
      }
    }
  }
  // Self-check on the written values.
  if (std::fabs(sum - (outer_area - hole_area)) > 1e-6)
    throw Failure{fmt::format("triangles cover {} em² of {}", sum, outer_area - hole_area)};
  for (std::size_t k = 0; k + 2 < g.t.size(); k += 3) {
    for (std::size_t j = 0; j < 3; ++j)
      if (g.t[k + j] >= g.v.size()) throw Failure{"an index out of range"};
    if (!(cross(g.v[g.t[k]], g.v[g.t[k + 1]], g.v[g.t[k + 2]]) > 0)) throw Failure{"a triangle not counter-clockwise"};
  }
  return g;
}

// Covers up to three bytes, enough for the listed characters: U+2192 becomes E2 86 92.
void append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
}

std::string key_text(char32_t ch) {
  std::string s;
  // The quote and the backslash must be escaped inside a JSON string; the list has no control
  // characters that would need it too.
  if (ch == '"' || ch == '\\') s += '\\';
  append_utf8(s, ch);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--svg")) {
    std::fprintf(stderr, "usage: hero_glyphs FONT.ttf OUT.json [--svg FILE]\n(font SHA-256 of the table: %s)\n",
                 kFontSha256);
    return 2;
  }
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, argv[1], 0, &face) != 0) {
    std::fprintf(stderr, "hero_glyphs: cannot read the font %s\n", argv[1]);
    return 1;
  }
  if (face->units_per_EM != kUnitsPerEm) {
    std::fprintf(stderr, "hero_glyphs: %u units per em, not %ld\n", unsigned(face->units_per_EM), kUnitsPerEm);
    return 1;
  }
  std::string out = "{\"font\":\"DejaVu Sans Mono\",\"units\":\"em (font size 1)\",\"advance\":0.602,\"glyphs\":{\n";
  std::string svg;
  const auto chars = characters();
  for (std::size_t n = 0; n < chars.size(); ++n) {
    const char32_t ch = chars[n];
    Glyph g;
    // The output files are opened after this loop, so a failing glyph leaves an existing table
    // untouched.
    try {
      g = make_glyph(face, ch);
    } catch (const Failure& f) {
      std::string name;
      append_utf8(name, ch);
      std::fprintf(stderr, "hero_glyphs: %s (U+%04X): %s\n", name.c_str(), unsigned(ch), f.what.c_str());
      return 1;
    }
    out += fmt::format("\"{}\":{{\"v\":[", key_text(ch));
    for (std::size_t k = 0; k < g.v.size(); ++k)
      out += (k ? "," : "") + zw::numbers::shortest(g.v[k].x) + "," + zw::numbers::shortest(g.v[k].y);
    out += "],\"t\":[";
    for (std::size_t k = 0; k < g.t.size(); ++k) out += (k ? "," : "") + std::to_string(g.t[k]);
    out += n + 1 < chars.size() ? "]},\n" : "]}\n";
    // Lays the sheet out 16 to a row: number 35 falls in column 3 of row 2, with its origin at 3.2
    // and its baseline at 3.4.
    const double ox = double(n % 16) * 1.0 + 0.2, oy = double(n / 16) * 1.2 + 1.0;
    for (std::size_t k = 0; k + 2 < g.t.size(); k += 3) {
      svg += "<polygon points=\"";
      for (std::size_t j = 0; j < 3; ++j) {
        const P p = g.v[g.t[k + j]];
        // SVG counts y downwards and the font upwards, hence the subtraction. One em is drawn 100
        // units wide.
        svg += fmt::format("{},{} ", (ox + p.x) * 100, (oy - p.y) * 100);
      }
      svg += "\"/>\n";
    }
  }
  out += "}}\n";
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  // Flushing brings out a failed open or write here, while the exit status can still report it.
  if (!file.flush()) {
    std::fprintf(stderr, "hero_glyphs: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc == 5) {
    std::ofstream sheet(argv[4], std::ios::binary);
    sheet << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1640\" height=\"1000\">\n"
          << "<g fill=\"#cde\" stroke=\"#246\" stroke-width=\"0.3\">\n"
          << svg << "</g></svg>\n";
    // The table is already written at this point, so status 1 here concerns just the sheet.
    if (!sheet.flush()) return 1;
  }
  return 0;
}
