// Hero geometry: pad outlines, the dash style, dashes, strokes, ear clipping, discs, boxes, the
// number ordering and the work budget.
#include "core/component_hero/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace zw::hero {
namespace {

// Checks the flat geometry of the hero artwork on shapes small enough to work out by hand. Pads
// become closed outlines, outlines become dashes, and dashes and silkscreen lines become stroke
// triangles, with ear clipping for filled shapes. Results are compared by corner points, triangle
// counts and areas. An ArtworkBudget passed by pointer counts down across calls, so one that is
// used up stops later drawing too.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

FootprintPad pad(std::string shape, double w, double h, double angle = 0, double x = 0, double y = 0) {
  FootprintPad p;
  p.number = "1";
  p.shape = std::move(shape);
  p.width = w;
  p.height = h;
  p.angle = angle;
  p.x = x;
  p.y = y;
  return p;
}

void expect_near(Point2 a, Point2 b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
}

// Half the cross product of two edges, positive for counter-clockwise corners: (0,0), (1,0), (0,1)
// gives 0.5 and the reverse order -0.5.
double tri_area(const Triangle2& t) {
  return ((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x)) / 2;
}

double total_area(const std::vector<Triangle2>& ts) {
  double s = 0;
  for (const auto& t : ts) s += std::fabs(tri_area(t));
  return s;
}

TEST(PadOutline, RectanglesAndTheirTurns) {
  const std::vector<Point2> rect{{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}, {-1, -0.5}};
  for (const char* shape : {"rect", "trapezoid", "custom", "anything"}) {
    SCOPED_TRACE(shape);
    auto pts = pad_outline(pad(shape, 2, 1));
    ASSERT_EQ(pts.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) expect_near(pts[i], rect[i]);
  }
  auto turned = pad_outline(pad("rect", 2, 1, 90));
  // A turn of 90 degrees takes (x, y) to (y, -x), so (-1, -0.5) lands on (-0.5, 1). That is
  // counter-clockwise when y points down, as in KiCad.
  expect_near(turned[0], {-0.5, 1});
  auto moved = pad_outline(pad("rect", 2, 1, 0, 3, 4));
  expect_near(moved[0], {2, 3.5});
}

TEST(PadOutline, CurvedShapes) {
  auto oval = pad_outline(pad("oval", 1, 3));
  ASSERT_EQ(oval.size(), 2u * 241 + 1);
  EXPECT_EQ(oval.front(), oval.back());
  // The long axis along y: the half circles at the top and bottom.
  double min_y = 0, max_y = 0, max_x = 0;
  for (auto p : oval) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y), max_x = std::max(max_x, p.x);
  EXPECT_NEAR(min_y, -1.5, 1e-12);
  EXPECT_NEAR(max_y, 1.5, 1e-12);
  EXPECT_NEAR(max_x, 0.5, 1e-12);

  auto square = pad("roundrect", 1, 1);
  // With no radius the corners have no arcs, so the plain five-point rectangle comes back.
  square.rratio = 0;
  EXPECT_EQ(pad_outline(square).size(), 5u);
  square.rratio = 0.25;
  auto round = pad_outline(square);
  ASSERT_EQ(round.size(), 4u * 80 + 1);
  expect_near(round[0], {0.25, -0.5});  // the first corner starts at -90 degrees round (0.25, -0.25)

  // The width is the diameter and the height of 5 is ignored. Eight steps remain even at this tiny
  // size.
  auto circle = pad_outline(pad("circle", 0.002, 5));
  EXPECT_EQ(circle.size(), 9u);
  expect_near(circle[0], {0.001, 0});

  auto custom = pad("custom", 1, 1);
  // Of the two primitives the first becomes the outline: its three points and the closing one.
  custom.primitives = {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}};
  auto pts = pad_outline(custom);
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_EQ(pts.back(), (Point2{0, 0}));
}

TEST(PadDashStyle, BySpan) {
  struct Case {
    std::vector<FootprintPad> pads;
    PadDashStyle want;
  };
  // The fields of the style are span, dash, gap and stroke width. Pads 1 wide with centres 9 apart
  // reach from -0.5 to 9.5, hence the span of 10. An empty list counts as a span of 1.
  const std::vector<Case> cases = {
      {{pad("rect", 1, 1)}, {1, 0.12, 0.072, 0.03}},
      {{}, {1, 0.12, 0.072, 0.03}},
      {{pad("rect", 1, 1, 0, 0, 0), pad("rect", 1, 1, 0, 9, 0)}, {10, 0.25, 0.15, 0.06}},
      {{pad("rect", 40, 1)}, {40, 0.45, 0.27, 0.09}},
      // NaN operands give the other; a NaN span becomes 1.
      {{pad("rect", kNaN, 1, 0, 0, 0), pad("rect", 1, 1, 0, 9, 0)}, {10, 0.25, 0.15, 0.06}},
      {{pad("rect", kNaN, kNaN, 0, kNaN, kNaN)}, {1, 0.12, 0.072, 0.03}},
      // Widths are taken unrotated.
      {{pad("rect", 10, 1, 90)}, {10, 0.25, 0.15, 0.06}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pad_dash_style(cases[i].pads), cases[i].want);
  }
}

TEST(DashedPadOutlines, ShortSquare) {
  // Perimeter 0.8: dash 0.8 / 6, gap 0.08, width min(stroke, 0.032).
  auto sq = pad("rect", 0.2, 0.2);
  PadDashStyle style{10, 0.25, 0.15, 0.06};
  // The style's dash of 0.25 is longer than a side of 0.2, so on this pad the perimeter sets the
  // sizes.
  auto tris = dashed_pad_outlines(std::vector{sq}, style);
  // Dashes over [0, 0.1333], [0.2133, 0.3467], [0.4267, 0.56], [0.64, 0.7733]: one on each side.
  ASSERT_EQ(tris.size(), 8u);
  EXPECT_NEAR(total_area(tris), 4 * (0.8 / 6) * 0.032, 1e-12);
  expect_near(tris[0][0], {-0.1, -0.1 + 0.016});
  expect_near(tris[1][1], {-0.1 + 0.8 / 6, -0.1 - 0.016});
}

// The dash length shrinks with the perimeter, here zero, so the result has to be empty and not a
// walk in steps of no length.
TEST(DashedPadOutlines, ZeroSizedPadDrawsNothing) {
  EXPECT_TRUE(dashed_pad_outlines(std::vector{pad("rect", 0, 0)}, PadDashStyle{}).empty());
  EXPECT_TRUE(dashed_pad_outlines(std::vector{pad("circle", 0, 0)}, PadDashStyle{}).empty());
}

TEST(StrokePolyline, SegmentsRingsAndTurns) {
  auto two = stroke_polyline(std::vector<Point2>{{0, 0}, {1, 0}}, 0.2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(total_area(two), 0.2, 1e-12);
  expect_near(two[0][0], {0, 0.1});
  expect_near(two[0][2], {1, -0.1});

  auto three = stroke_polyline(std::vector<Point2>{{0, 0}, {1, 0}, {2, 0}}, 0.2);
  ASSERT_EQ(three.size(), 4u);
  expect_near(three[0][1], {1, 0.1});  // the middle offset is the plain normal

  // A closed square ring: four segments, mitre offsets of w/2 x sqrt 2.
  auto ring = stroke_polyline(std::vector<Point2>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 0.2);
  ASSERT_EQ(ring.size(), 8u);
  // Equal first and last points make this a ring, so its start is mitred like the other corners:
  // 0.1 x 1.4142 = 0.1414 away.
  EXPECT_NEAR(std::hypot(ring[0][0].x, ring[0][0].y), 0.1 * std::numbers::sqrt2, 1e-12);

  // Turning back on itself: the outgoing normal at the turning point.
  auto back = stroke_polyline(std::vector<Point2>{{0, 0}, {1, 0}, {0, 0}}, 0.2);
  ASSERT_EQ(back.size(), 4u);
  // The normals of the two segments, (0, 1) and (0, -1), cancel out, so their mean has no
  // direction to use.
  expect_near(back[0][1], {1, -0.1});  // left normal of (1,0)->(0,0)

  // Near-repeated points drop; fewer than two left gives nothing.
  EXPECT_TRUE(stroke_polyline(std::vector<Point2>{{0, 0}, {1e-10, 0}}, 0.2).empty());
  EXPECT_EQ(stroke_polyline(std::vector<Point2>{{0, 0}, {0, 0}, {1, 0}}, 0.2).size(), 2u);
  EXPECT_TRUE(stroke_polyline(std::vector<Point2>{{0, 0}}, 0.2).empty());
}

TEST(TriangulatePolygon, Shapes) {
  const std::vector<Point2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto ccw = triangulate_polygon(square);
  ASSERT_EQ(ccw.size(), 2u);
  EXPECT_NEAR(total_area(ccw), 1, 1e-12);
  std::vector<Point2> cw(square.rbegin(), square.rend());
  auto cw_tris = triangulate_polygon(cw);
  ASSERT_EQ(cw_tris.size(), 2u);
  // Clockwise input comes out counter-clockwise, so the winding does not depend on the order of
  // the corners.
  for (const auto& t : cw_tris) EXPECT_GT(tri_area(t), 0);

  auto closed = square;
  closed.push_back(square.front());
  EXPECT_EQ(triangulate_polygon(closed).size(), 2u);

  const std::vector<Point2> ell{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  auto l = triangulate_polygon(ell);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_NEAR(total_area(l), 3, 1e-12);

  // Three points come back as one triangle even when they lie on a line. Four on a line have no
  // ear to clip and give nothing.
  EXPECT_EQ(triangulate_polygon(std::vector<Point2>{{0, 0}, {1, 0}, {2, 0}}).size(), 1u);
  EXPECT_TRUE(triangulate_polygon(std::vector<Point2>{{0, 0}, {1, 0}}).empty());
  EXPECT_TRUE(triangulate_polygon(std::vector<Point2>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}).empty());
  // A repeated vertex lies on the ears that touch it: clipping stops with what it has.
  const std::vector<Point2> touching{{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}, {1, 1}};
  auto partial = triangulate_polygon(touching);
  EXPECT_LT(partial.size(), 4u);
  for (const auto& t : partial) EXPECT_GT(tri_area(t), 0);
}

TEST(TriangulatePolygon, CombStopsAtTheBudget) {
  // 20,000 points: teeth along the top of a bar.
  std::vector<Point2> comb;
  const int teeth = 9999;
  comb.push_back({0, 0});
  comb.push_back({double(teeth) * 2, 0});
  // Runs right to left, which closes the bar counter-clockwise. Tooth i adds a notch at height 1
  // and a tip at height 3; with the two bottom corners that makes 2 + 2 x 9999 = 20,000 points.
  for (int i = teeth - 1; i >= 0; --i) {
    comb.push_back({i * 2.0 + 1.5, 1});
    comb.push_back({i * 2.0 + 1, 3});
  }
  ASSERT_EQ(comb.size(), 20000u);
  ArtworkBudget budget;
  // Ear clipping tests corners against other points, so its work grows much faster than the point
  // count. This allowance runs out before the comb is done.
  budget.tests_left = 5'000'000;
  auto tris = triangulate_polygon(comb, &budget);
  EXPECT_TRUE(budget.tests_spent);
  EXPECT_FALSE(budget.triangles_spent);
  EXPECT_FALSE(tris.empty());
  EXPECT_EQ(budget.triangles_left, ArtworkBudget::kTriangles - tris.size());
  for (const auto& t : tris) EXPECT_GT(tri_area(t), 0);
}

TEST(Budget, TrianglesStopStrokes) {
  ArtworkBudget budget;
  budget.triangles_left = 3;
  auto tris = stroke_polyline(std::vector<Point2>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.1, &budget);
  // Three segments want six triangles, so the drawing stops in the middle of the second segment.
  EXPECT_EQ(tris.size(), 3u);
  EXPECT_TRUE(budget.triangles_spent);
  // A spent budget draws nothing more.
  EXPECT_TRUE(dashed_pad_outlines(std::vector{pad("rect", 1, 1)}, PadDashStyle{}, &budget).empty());
}

TEST(DiscsAndBoxes, Basics) {
  auto disc = disc_triangles(1, 2, 0.5);
  // A 32-sided polygon cut into 32 - 2 triangles without a centre point. Its area is about 0.7804,
  // against 0.7854 for the true circle.
  ASSERT_EQ(disc.size(), 30u);
  EXPECT_NEAR(total_area(disc), 32 * 0.25 * std::sin(2 * std::numbers::pi / 32) / 2, 1e-12);

  SilkItem stroked{{{0, 0}, {1, 0}, {1, 1}}, 0.2, false};
  SilkItem ring{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 0.1, true};
  SilkItem single{{{3, 3}}, 0.1, false};
  auto boxes = silk_item_boxes(std::vector{stroked, ring, single, SilkItem{}});
  // The stroked item gives a box for each of its two segments, grown by half the width, and the
  // filled ring one box of its bare points. A single point and an empty item give none.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], (BBox2{-0.1, 1.1, -0.1, 0.1}));
  EXPECT_EQ(boxes[2], (BBox2{0, 1, 0, 1}));

  EXPECT_EQ(pad_outline_boxes(std::vector{pad("rect", 2, 1, 0, 1, 1)})[0], (BBox2{0, 2, 0.5, 1.5}));
  // Filled items of more than three points are filled, others stroked.
  EXPECT_EQ(silk_triangles(std::vector{ring}).size(), 2u);
  SilkItem tri{{{0, 0}, {1, 0}, {0, 1}}, 0.1, true};
  EXPECT_EQ(silk_triangles(std::vector{tri}).size(), 4u);
}

TEST(Numbers, RoundingKeysAndOrder) {
  // Halves go to the even neighbour: 12.5 steps become 12 and 13.5 become 14.
  EXPECT_EQ(round_to_step(0.0125, 1000), 0.012);
  EXPECT_EQ(round_to_step(0.0135, 1000), 0.014);
  // Casting NaN or an out-of-range double to an integer is undefined in C++, so NaN maps to 0 and
  // large values stop at the type's ends.
  EXPECT_EQ(saturating_int64(kNaN), 0);
  EXPECT_EQ(saturating_int64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_int64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_int64(-12), -12);
  // NaN compares false with everything, which breaks the ordering std::sort needs, so the NaNs
  // have to be kept apart and put last.
  std::vector<double> v{3, kNaN, 1, 2, kNaN, 1};
  sort_numbers(v);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 2);
  EXPECT_EQ(v[3], 3);
  EXPECT_TRUE(std::isnan(v[4]) && std::isnan(v[5]));
}

}  // namespace
}  // namespace zw::hero
