/*
 * Turns footprint shapes into flat triangles and bounding boxes. Pads go through pad_outline,
 * whose closed outlines are cut into dashes for stroke_polyline or reduced to boxes; silkscreen is
 * either stroked or filled by triangulate_polygon, which also fills discs. The drawing functions
 * share the caller's ArtworkBudget, if one is given, and return the triangles made so far when it
 * runs out, so the caller must check the spent flag to recognise a partial drawing. Boxes start as
 * NaN and grow with fmin and fmax, which prefer a number to NaN.
 */
#include "core/component_hero/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zw::hero {
namespace {

constexpr double kPi = std::numbers::pi;

double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
Point2 sub(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
double dist(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The unit vector at a right angle to a→b: from (0,0) to (1,0) it is (0,1). Coincident points have
// no direction and give a zero vector instead of a division by zero.
Point2 left_normal(Point2 a, Point2 b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len = std::hypot(dx, dy);
  if (len == 0) return {0, 0};
  return {-dy / len, dx / len};
}

void widen(BBox2& box, Point2 p) {
  box[0] = std::fmin(box[0], p.x);
  box[1] = std::fmax(box[1], p.x);
  box[2] = std::fmin(box[2], p.y);
  box[3] = std::fmax(box[3], p.y);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double round_to_step(double v, double scale) { return std::nearbyint(v * scale) / scale; }

// A plain `<` is no valid ordering once NaN is present, and the sort would be undefined. Here all
// NaNs are equivalent to each other and greater than any number.
void sort_numbers(std::vector<double>& values) {
  std::stable_sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
}

// The shape is built around the origin, then turned and moved to the pad's place. An unknown
// shape, or a custom one without a usable first primitive, is drawn as a rectangle.
std::vector<Point2> pad_outline(const FootprintPad& pad) {
  const double w = pad.width, h = pad.height;
  const double m = std::fmin(w, h);
  std::vector<Point2> pts;
  auto rectangle = [&] {
    pts = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}, {-w / 2, -h / 2}};
  };
  // Angles are in degrees. Both ends are included, so n steps push n + 1 points, and consecutive
  // arcs are joined by straight edges.
  auto arc = [&](Point2 c, double r, double start, double sweep, int n) {
    for (int k = 0; k <= n; ++k) {
      double theta = (start + k * sweep / n) * kPi / 180;
      pts.push_back({c.x + r * std::cos(theta), c.y + r * std::sin(theta)});
    }
  };
  if (pad.shape == "oval") {
    double r = m / 2;
    // Distance from the centre to each end cap's centre: a 3 by 1 oval has r = 0.5 and a = 1. It
    // is laid along x first, and a tall pad gets its coordinates swapped afterwards.
    double a = (std::fmax(w, h) - 2 * r) / 2;
    int n = arc_segments(kPi * r);
    arc({a, 0}, r, -90, 180, n);
    arc({-a, 0}, r, 90, 180, n);
    if (h > w)
      for (auto& p : pts) std::swap(p.x, p.y);
    pts.push_back(pts.front());
  } else if (pad.shape == "roundrect") {
    double r = m * pad.rratio;
    // NaN fails every comparison, so it needs its own test to reach the rectangle.
    if (r <= 1e-6 || std::isnan(r)) {
      rectangle();
    } else {
      int n = arc_segments(kPi * r / 2);
      arc({w / 2 - r, r - h / 2}, r, -90, 90, n);
      arc({w / 2 - r, h / 2 - r}, r, 0, 90, n);
      arc({r - w / 2, h / 2 - r}, r, 90, 90, n);
      arc({r - w / 2, r - h / 2}, r, 180, 90, n);
      pts.push_back(pts.front());
    }
  } else if (pad.shape == "circle") {
    pts = circle_points({0, 0}, w / 2, arc_segments(2 * kPi * w / 2));
  } else if (pad.shape == "custom" && !pad.primitives.empty() && !pad.primitives.front().empty()) {
    pts = pad.primitives.front();
    pts.push_back(pts.front());
  } else {
    rectangle();
  }
  // The sign is negated because y points down: at 90 degrees the point (1, 0) goes to (0, -1), a
  // counter-clockwise turn as seen on the board.
  const double theta = -pad.angle * kPi / 180;
  const double c = std::cos(theta), s = std::sin(theta);
  for (auto& p : pts) p = {p.x * c - p.y * s + pad.x, p.x * s + p.y * c + pad.y};
  return pts;
}

PadDashStyle pad_dash_style(std::span<const FootprintPad> pads) {
  double span = 1;
  if (!pads.empty()) {
    double min_x = kNaN, max_x = kNaN, min_y = kNaN, max_y = kNaN, big_w = kNaN, big_h = kNaN;
    for (const auto& p : pads) {
      min_x = std::fmin(min_x, p.x);
      max_x = std::fmax(max_x, p.x);
      min_y = std::fmin(min_y, p.y);
      max_y = std::fmax(max_y, p.y);
      big_w = std::fmax(big_w, p.width);
      big_h = std::fmax(big_h, p.height);
    }
    // The span is the spread of pad centres plus the largest pad size, at least 1 mm. Two 1 by 1
    // pads 10 mm apart give 11, hence a dash of 0.275, a gap of 0.165 and a stroke of 0.066.
    span = std::fmax(std::fmax(max_x - min_x + big_w, max_y - min_y + big_h), 1.0);
  }
  const double dash = std::min(std::max(0.025 * span, 0.12), 0.45);
  const double stroke = std::min(std::max(0.006 * span, 0.03), 0.09);
  return {round_to_step(span, 1000), round_to_step(dash, 10000), round_to_step(0.6 * dash, 10000),
          round_to_step(stroke, 10000)};
}

std::vector<Triangle2> dashed_pad_outlines(std::span<const FootprintPad> pads, const PadDashStyle& style,
                                           ArtworkBudget* budget) {
  std::vector<Triangle2> out;
  auto finish = [&](std::vector<Point2>& dash_pts, double width) {
    auto tris = stroke_polyline(dash_pts, width, budget);
    // A dash that draws nothing still costs a triangle: the walk along an outline too large for
    // its dashes to register then ends at the triangle cap instead of running on.
    if (tris.empty()) take_triangle(budget);
    out.insert(out.end(), tris.begin(), tris.end());
    dash_pts.clear();
  };
  for (const auto& pad : pads) {
    if (budget != nullptr && budget->spent()) break;
    const auto outline = pad_outline(pad);
    double perimeter = 0;
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) perimeter += dist(outline[i], outline[i + 1]);
    // Small pads get shorter dashes and thinner lines so the pattern still shows. With the 0.275
    // style, a 0.3 mm square has a perimeter of 1.2, so the dash is 0.2, the gap 0.12 and the
    // width at most 0.048.
    const double dash = std::fmin(style.dash_mm, std::fmax(perimeter / 6, 0.05));
    const double gap = 0.6 * dash;
    const double width = std::fmin(style.pad_stroke_mm, std::fmax(perimeter / 25, 0.02));
    bool in_dash = true;
    // What is left of the current dash or gap carries over corners: after a 0.2 dash, a 0.3 side
    // holds 0.1 of a 0.12 gap, and the next side begins with the other 0.02. A dash that meets a
    // corner bends around it.
    double left = dash;
    std::vector<Point2> dash_pts;
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
      const Point2 a = outline[i], b = outline[i + 1];
      const double len = dist(a, b);
      // Written as a negation so that a NaN length is skipped as well.
      if (!(len >= 1e-12)) continue;
      auto at = [&](double t) { return Point2{a.x + (b.x - a.x) * (t / len), a.y + (b.y - a.y) * (t / len)}; };
      double t = 0;
      while (t < len - 1e-12) {
        if (budget != nullptr && budget->spent()) return out;
        const double piece = std::fmin(left, len - t);
        left -= piece;
        const Point2 start = at(t);
        t += piece;
        if (in_dash) {
          if (dash_pts.empty()) dash_pts.push_back(start);
          dash_pts.push_back(at(t));
        }
        if (left <= 1e-12) {
          if (in_dash) {
            finish(dash_pts, width);
            in_dash = false;
            left = gap;
          } else {
            in_dash = true;
            left = dash;
          }
        }
      }
    }
    // The outline may end in the middle of a dash; that shorter piece is drawn too.
    if (in_dash && dash_pts.size() >= 2) finish(dash_pts, width);
  }
  return out;
}

// Offsets each point half the width to both sides and joins neighbours with two triangles per
// segment. Open ends are cut square; a line whose last point meets its first becomes a ring with a
// joint there too.
std::vector<Triangle2> stroke_polyline(std::span<const Point2> points, double width, ArtworkBudget* budget) {
  std::vector<Point2> pts;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (i == 0 || !(dist(points[i], points[i - 1]) <= 1e-9)) pts.push_back(points[i]);
  std::vector<Triangle2> out;
  if (pts.size() < 2) return out;
  const bool ring = pts.size() > 2 && dist(pts.back(), pts.front()) < 1e-9;
  if (ring) pts.pop_back();
  const std::size_t n = pts.size();
  std::vector<Point2> left(n), right(n);
  for (std::size_t i = 0; i < n; ++i) {
    Point2 f;
    if (!ring && i == 0) {
      f = left_normal(pts[0], pts[1]);
    } else if (!ring && i == n - 1) {
      f = left_normal(pts[n - 2], pts[n - 1]);
    } else {
      const Point2 prev = pts[(i + n - 1) % n], next = pts[(i + 1) % n];
      const Point2 n1 = left_normal(prev, pts[i]), n2 = left_normal(pts[i], next);
      const Point2 s{n1.x + n2.x, n1.y + n2.y};
      const double len = std::hypot(s.x, s.y);
      // The path doubles back, so the two normals cancel and there is no bisector; the next
      // segment's normal is used.
      if (len < 1e-6) {
        f = n2;
      } else {
        const Point2 t{s.x / len, s.y / len};
        // The offset runs along the bisector, lengthened by 1/k to keep the width constant: a
        // right-angle corner has k of about 0.707 and a factor of 1.414. The floor of 0.25 limits
        // spikes at sharp corners to four half-widths.
        const double k = std::max(n2.x * t.x + n2.y * t.y, 0.25);
        f = {t.x / k, t.y / k};
      }
    }
    left[i] = {pts[i].x + f.x * width / 2, pts[i].y + f.y * width / 2};
    right[i] = {pts[i].x - f.x * width / 2, pts[i].y - f.y * width / 2};
  }
  const std::size_t segments = ring ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t a = i, b = (i + 1) % n;
    if (!take_triangle(budget)) return out;
    out.push_back(Triangle2{{left[a], left[b], right[b]}});
    if (!take_triangle(budget)) return out;
    out.push_back(Triangle2{{left[a], right[b], right[a]}});
  }
  return out;
}

std::vector<Triangle2> silk_triangles(std::span<const SilkItem> items, ArtworkBudget* budget) {
  std::vector<Triangle2> out;
  for (const auto& item : items) {
    if (budget != nullptr && budget->spent()) break;
    auto tris = item.filled && item.points.size() > 3 ? triangulate_polygon(item.points, budget)
                                                      : stroke_polyline(item.points, item.width, budget);
    out.insert(out.end(), tris.begin(), tris.end());
  }
  return out;
}

// Ear clipping: cuts off one convex corner with no other vertex in it, then starts the scan again.
// A simple polygon of n corners gives up to n - 2 triangles; fewer than three points give none.
std::vector<Triangle2> triangulate_polygon(std::span<const Point2> points, ArtworkBudget* budget) {
  std::vector<Point2> pts(points.begin(), points.end());
  if (pts.size() >= 2 && dist(pts.back(), pts.front()) <= 1e-12) pts.pop_back();
  std::vector<Triangle2> out;
  if (pts.size() < 3) return out;
  double area = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point2 a = pts[i], b = pts[(i + 1) % pts.size()];
    area += a.x * b.y - b.x * a.y;
  }
  // The convexity and inside tests below assume a positive signed area, so the opposite winding is
  // reversed first.
  if (area < 0) std::reverse(pts.begin(), pts.end());
  std::vector<std::size_t> list(pts.size());
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = i;
  int passes = 0;
  // Each pass removes one corner, so the cap leaves room for 10,003 corners. If no ear is found,
  // as can happen with a self-crossing outline, the triangles cut so far are returned.
  while (list.size() >= 4 && passes < 10000) {
    ++passes;
    bool found = false;
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n && !found; ++i) {
      const std::size_t ip = list[(i + n - 1) % n], ic = list[i], in = list[(i + 1) % n];
      const Point2 prev = pts[ip], cur = pts[ic], next = pts[in];
      if (!(cross(sub(cur, prev), sub(next, prev)) > 1e-15)) continue;
      bool ear = true;
      for (std::size_t q : list) {
        if (q == ip || q == ic || q == in) continue;
        if (!take_test(budget)) return out;
        const Point2 p = pts[q];
        // Points on an edge count as inside, within the tolerance, and block the ear.
        if (cross(sub(cur, prev), sub(p, prev)) >= -1e-15 && cross(sub(next, cur), sub(p, cur)) >= -1e-15 &&
            cross(sub(prev, next), sub(p, next)) >= -1e-15) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      if (!take_triangle(budget)) return out;
      out.push_back(Triangle2{{prev, cur, next}});
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      found = true;
    }
    if (!found) break;
  }
  if (list.size() == 3) {
    if (!take_triangle(budget)) return out;
    out.push_back(Triangle2{{pts[list[0]], pts[list[1]], pts[list[2]]}});
  }
  return out;
}

// A 32-sided polygon, normally 30 triangles.
std::vector<Triangle2> disc_triangles(double cx, double cy, double r, ArtworkBudget* budget) {
  std::vector<Point2> pts;
  for (int i = 0; i < 32; ++i) {
    const double a = 2 * kPi * i / 32;
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return triangulate_polygon(pts, budget);
}

BBox2 points_box(std::span<const Point2> points) {
  BBox2 box{kNaN, kNaN, kNaN, kNaN};
  for (const auto& p : points) widen(box, p);
  return box;
}

// Strokes get one box per segment, so a silkscreen frame yields four thin boxes and leaves its
// middle free. Because of this, and because empty items are skipped, the result does not line up
// with `items` by index.
std::vector<BBox2> silk_item_boxes(std::span<const SilkItem> items) {
  std::vector<BBox2> out;
  for (const auto& item : items) {
    if (item.points.empty()) continue;
    if (item.filled) {
      out.push_back(points_box(item.points));
      continue;
    }
    const double hw = item.width / 2;
    for (std::size_t i = 0; i + 1 < item.points.size(); ++i) {
      BBox2 box = points_box(std::span(item.points).subspan(i, 2));
      out.push_back(BBox2{box[0] - hw, box[1] + hw, box[2] - hw, box[3] + hw});
    }
  }
  return out;
}

// One box per pad in the same order, taken after rotation: a 2 by 1 pad turned by 90 degrees has a
// box 1 wide and 2 high.
std::vector<BBox2> pad_outline_boxes(std::span<const FootprintPad> pads) {
  std::vector<BBox2> out;
  out.reserve(pads.size());
  for (const auto& pad : pads) out.push_back(points_box(pad_outline(pad)));
  return out;
}

}  // namespace zw::hero
