#pragma once
// The hero's 2-D geometry in footprint millimetres (x to the right, y downwards): pad outlines and
// their dashes, strokes, ear-clipped fills, discs and boxes, and the work budget that keeps a
// crafted footprint from hanging a build.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/component_hero/kicad.h"

namespace zw::hero {

using Triangle2 = std::array<Point2, 3>;
// min_x, max_x, min_y, max_y
using BBox2 = std::array<double, 4>;

struct PadDashStyle {
  double span_mm = 1;
  double dash_mm = 0.12;
  double gap_mm = 0.072;
  double pad_stroke_mm = 0.03;
  friend bool operator==(const PadDashStyle&, const PadDashStyle&) = default;
};

// Work left for drawing one hero's artwork. A geometry test (a vertex tested inside an ear, a
// keep-out box tested against a label, a pad measured in the pin-1 silkscreen search) costs one
// test; every triangle costs one as it is made. A drawing step whose budget runs out stops with
// what it has; the spent flag then tells the caller.
struct ArtworkBudget {
  static constexpr std::uint64_t kTests = 1'000'000'000;
  static constexpr std::uint64_t kTriangles = 4'000'000;

  std::uint64_t tests_left = kTests;
  std::uint64_t triangles_left = kTriangles;
  bool tests_spent = false;
  bool triangles_spent = false;

  bool spent() const { return tests_spent || triangles_spent; }
  // False (and marked spent) when nothing is left.
  bool take_test() {
    if (tests_left == 0) return !(tests_spent = true);
    --tests_left;
    return true;
  }
  bool take_triangle() {
    if (triangles_left == 0) return !(triangles_spent = true);
    --triangles_left;
    return true;
  }
};

// Takes a test from `budget`; always true without one.
inline bool take_test(ArtworkBudget* budget) { return budget == nullptr || budget->take_test(); }
inline bool take_triangle(ArtworkBudget* budget) { return budget == nullptr || budget->take_triangle(); }

// v rounded to the nearest multiple of 1/scale, ties to even.
double round_to_step(double v, double scale);
// A rounded double as a 64-bit integer: NaN gives 0, values out of range the extreme of their sign.
// Inline: the welding of corners calls it three times a corner.
inline std::int64_t saturating_int64(double rounded) {
  if (std::isnan(rounded)) return 0;
  // 2^63 is exact as a double; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// Ascending, stable, every NaN after every number.
void sort_numbers(std::vector<double>& values);

// The pad's closed outline (last point equal to the first) in footprint coordinates.
std::vector<Point2> pad_outline(const FootprintPad& pad);
PadDashStyle pad_dash_style(std::span<const FootprintPad> pads);
std::vector<Triangle2> dashed_pad_outlines(std::span<const FootprintPad> pads, const PadDashStyle& style,
                                           ArtworkBudget* budget = nullptr);
std::vector<Triangle2> stroke_polyline(std::span<const Point2> points, double width, ArtworkBudget* budget = nullptr);
std::vector<Triangle2> silk_triangles(std::span<const SilkItem> items, ArtworkBudget* budget = nullptr);
std::vector<Triangle2> triangulate_polygon(std::span<const Point2> points, ArtworkBudget* budget = nullptr);
std::vector<Triangle2> disc_triangles(double cx, double cy, double r, ArtworkBudget* budget = nullptr);
std::vector<BBox2> silk_item_boxes(std::span<const SilkItem> items);
std::vector<BBox2> pad_outline_boxes(std::span<const FootprintPad> pads);
// The box over the points; NaN coordinates are skipped (all NaN: a NaN box).
BBox2 points_box(std::span<const Point2> points);

}  // namespace zw::hero
