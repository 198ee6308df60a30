/*
 * Decides from pad geometry and pin names which pads get labels, where each label sits and how pin
 * 1 is marked. Thermal pads are filtered out first, and both placements work on what remains.
 * Label placement gives up as a whole when no pads are left or they form a ball grid; otherwise it
 * picks a side, a size and an anchor per pad, then pushes the label outward past the keep-out
 * boxes. Pin 1 marking prefers a filled silkscreen shape already near the pad and computes a dot
 * when there is none. The only state carried between the calls is the caller's budget, which pays
 * for geometry tests.
 */
#include "core/component_hero/labels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/component_hero/label_text.h"
#include "support/utf8.h"

namespace zw::hero {
namespace {

// Start value for running minima and maxima: fmin and fmax ignore a NaN operand, so the first
// number replaces it, and a result still NaN means nothing was fed in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Changes only a to z, independent of locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The box of the pad centres.
BBox2 centre_box(std::span<const FootprintPad> pads) {
  // Order is min x, max x, min y, max y. With no pads it stays NaN, which makes every comparison
  // against it false.
  BBox2 box{kNaN, kNaN, kNaN, kNaN};
  for (const auto& p : pads) {
    box[0] = std::fmin(box[0], p.x);
    box[1] = std::fmax(box[1], p.x);
    box[2] = std::fmin(box[2], p.y);
    box[3] = std::fmax(box[3], p.y);
  }
  return box;
}

double clamp_to(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

}  // namespace

std::vector<bool> exposed_pads(std::span<const FootprintPad> pads) {
  std::vector<bool> out(pads.size(), false);
  double median = kNaN;
  BBox2 box{};
  if (pads.size() >= 5) {
    std::vector<double> areas;
    areas.reserve(pads.size());
    for (const auto& p : pads) areas.push_back(p.width * p.height);
    sort_numbers(areas);
    // For an even count this is the upper middle: with 6 pads, index 3, the fourth in order.
    median = areas[areas.size() / 2];
    box = centre_box(pads);
  }
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const auto& p = pads[i];
    const std::string number = ascii_upper(p.number);
    if (number == "0" || number == "EP" || number == "PAD" || number == "TAB") {
      out[i] = true;
    } else if (pads.size() >= 5) {
      // The comparisons with the box are strict, so a pad in the outermost row or column never
      // counts, however large. With eight pads of 0.5 mm² around one of 9 mm², the median is 0.5,
      // the limit 2, and the middle pad is exposed.
      out[i] = p.width * p.height > 4 * median && box[0] < p.x && p.x < box[1] && box[2] < p.y && p.y < box[3];
    }
  }
  return out;
}

// Repeats the rule of exposed_pads for one pad, sorting the areas on each call; the two must
// change together, or callers would disagree about the same pad.
bool is_exposed_pad(const FootprintPad& pad, std::span<const FootprintPad> pads) {
  const std::string number = ascii_upper(pad.number);
  if (number == "0" || number == "EP" || number == "PAD" || number == "TAB") return true;
  if (pads.size() < 5) return false;
  std::vector<double> areas;
  for (const auto& p : pads) areas.push_back(p.width * p.height);
  sort_numbers(areas);
  const BBox2 box = centre_box(pads);
  return pad.width * pad.height > 4 * areas[areas.size() / 2] && box[0] < pad.x && pad.x < box[1] &&
         box[2] < pad.y && pad.y < box[3];
}

std::vector<FootprintPad> labelable_pads(std::span<const FootprintPad> pads) {
  const auto exposed = exposed_pads(pads);
  std::vector<FootprintPad> out;
  for (std::size_t i = 0; i < pads.size(); ++i)
    if (!pads[i].number.empty() && pads[i].number != "~" && !exposed[i]) out.push_back(pads[i]);
  return out;
}

bool is_ball_grid(std::span<const FootprintPad> pads) {
  if (pads.size() < 16) return false;
  std::set<std::int64_t> xs, ys;
  for (const auto& p : pads) {
    // Counts columns and rows on a 0.01 mm grid, so rounding noise in the coordinates does not
    // split one column into two.
    xs.insert(saturating_int64(std::nearbyint(p.x * 100)));
    ys.insert(saturating_int64(std::nearbyint(p.y * 100)));
  }
  const double nx = static_cast<double>(xs.size()), ny = static_cast<double>(ys.size());
  // The fill ratio tells a grid from a ring: 16 pads in 4 by 4 exceed 9.6, while 32 pads, eight
  // per side, span 10 by 10 places and fall short of 60.
  return nx >= 4 && ny >= 4 && static_cast<double>(pads.size()) > 0.6 * nx * ny;
}

SignalLabels place_signal_labels(std::span<const FootprintPad> pads, const PinNames& names,
                                 std::span<const BBox2> keep_out, ArtworkBudget* budget) {
  SignalLabels result;
  const auto p = labelable_pads(pads);
  if (p.empty()) {
    result.omitted = std::string(kNoSignalPads);
    return result;
  }
  if (is_ball_grid(p)) {
    result.omitted = std::string(kBallGridOmitted);
    return result;
  }
  const BBox2 centres = centre_box(p);
  const double cx = (centres[0] + centres[1]) / 2, cy = (centres[2] + centres[3]) / 2;
  double hx = (centres[1] - centres[0]) / 2, hy = (centres[3] - centres[2]) / 2;
  // Pads in one line have no extent across it; the tiny value keeps the divisions below defined.
  if (hx == 0) hx = 0.000001;
  if (hy == 0) hy = 0.000001;
  const auto boxes = pad_outline_boxes(p);
  // The extent of one coordinate (an index into BBox2) over the outline boxes.
  auto edge_spread = [&](int k) {
    double lo = kNaN, hi = kNaN;
    for (const auto& b : boxes) {
      lo = std::fmin(lo, b[k]);
      hi = std::fmax(hi, b[k]);
    }
    return hi - lo;
  };
  // Centres and both outline edges must agree within 0.3 mm before all labels go to one side,
  // right for a column and bottom for a row.
  const bool column = p.size() >= 3 && centres[1] - centres[0] < 0.3 && edge_spread(0) < 0.3 && edge_spread(1) < 0.3;
  const bool row = !column && p.size() >= 3 && centres[3] - centres[2] < 0.3 && edge_spread(2) < 0.3 &&
                   edge_spread(3) < 0.3;
  enum class Side { left, right, top, bottom };
  std::set<std::string, std::less<>> done;
  bool testing = true;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& pad = p[i];
    // Pads sharing a number get one label, at the first of them; the later ones still count as
    // neighbours in the pitch search.
    if (!done.insert(pad.number).second) continue;
    // Offsets are scaled by the half extents, so the sides of an oblong part are judged fairly.
    // With half extents 5 and 2, a pad at (4, 1.9) from the centre gives 0.8 against 0.95 and goes
    // to the bottom. Ties go left or right.
    Side side;
    if (column) {
      side = Side::right;
    } else if (row) {
      side = Side::bottom;
    } else if (p.size() == 2 || std::fabs((pad.x - cx) / hx) >= std::fabs((pad.y - cy) / hy)) {
      side = pad.x >= cx ? Side::right : Side::left;
    } else {
      side = pad.y < cy ? Side::top : Side::bottom;
    }
    const bool across_x = side == Side::left || side == Side::right;
    // Distance to the nearest pad in the same column for labels at the sides, or in the same row
    // for those above and below, since these are the labels that could collide.
    double pitch = kNaN;
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (j == i) continue;
      if (across_x ? std::fabs(p[j].x - pad.x) < 0.3 : std::fabs(p[j].y - pad.y) < 0.3)
        pitch = std::fmin(pitch, across_x ? std::fabs(p[j].y - pad.y) : std::fabs(p[j].x - pad.x));
    }
    // Without a neighbour the pitch must not limit the size; 99 lets the clamp below decide.
    if (std::isnan(pitch)) pitch = 99;
    // Half the pitch leaves room between adjacent labels: 0.5 mm gives a font of 0.25 mm, and the
    // gap g then takes its floor of 0.1 mm.
    double h = pitch / 2;
    if (p.size() == 2) h = std::fmin(h, 0.7 * std::fmin(pad.width, pad.height));
    h = clamp_to(h, 0.12, 0.6);
    const double g = std::max(0.25 * h, 0.1);
    std::string text = pad.number;
    if (auto it = names.find(pad.number); it != names.end() && !it->second.empty() && it->second != "~")
      text = it->second;
    const BBox2& ob = boxes[i];
    HeroLabel label{pad.number, text, "left", 0, 0, h, false};
    // The alignment puts the near end of the text at the anchor, so it grows away from the pad.
    // Vertical text reads upward, hence "left" above the part and "right" below it.
    switch (side) {
      case Side::left: label.x = ob[0] - g, label.y = pad.y, label.align = "right"; break;
      case Side::right: label.x = ob[1] + g, label.y = pad.y, label.align = "left"; break;
      case Side::top: label.x = pad.x, label.y = ob[2] - g, label.align = "left", label.vertical = true; break;
      case Side::bottom: label.x = pad.x, label.y = ob[3] + g, label.align = "right", label.vertical = true; break;
    }
    // Counts displayed characters, not bytes or overbar markup, at the table's default advance:
    // four characters at 0.5 mm take 1.204 mm.
    const double w = static_cast<double>(parse_overbars(text).display.size()) * 0.602 * h;
    // Reads the label by reference, so each call gives the box at its current anchor.
    auto label_box = [&]() -> BBox2 {
      if (!label.vertical) {
        const double x0 = label.align == "right" ? label.x - w : label.x;
        return {x0, x0 + w, label.y - h / 2, label.y + h / 2};
      }
      const double y0 = label.align == "right" ? label.y : label.y - w;
      return {label.x - h / 2, label.x + h / 2, y0, y0 + w};
    };
    // After a move the scan restarts, because the new place may hit a box already passed. Each
    // move goes outward, and eight moves bound the loop. Boxes that merely touch do not overlap.
    for (int moves = 0; testing && moves < 8;) {
      const BBox2 lb = label_box();
      bool moved = false;
      for (const auto& b : keep_out) {
        if (!take_test(budget)) {
          // Declared outside the pad loop, so once the budget runs out the remaining labels are
          // placed without tests.
          testing = false;
          break;
        }
        if (b[1] > lb[0] && b[0] < lb[1] && b[3] > lb[2] && b[2] < lb[3]) {
          switch (side) {
            case Side::left: label.x = b[0] - g; break;
            case Side::right: label.x = b[1] + g; break;
            case Side::top: label.y = b[2] - g; break;
            case Side::bottom: label.y = b[3] + g; break;
          }
          moved = true;
          break;
        }
      }
      if (!moved) break;
      ++moves;
    }
    result.labels.push_back(std::move(label));
  }
  // Labels may have been pushed by different amounts; all take the outermost anchor so they line
  // up again. Larger is farther out for both right and bottom.
  if (column || row) {
    double top = kNaN;
    for (const auto& l : result.labels) top = std::fmax(top, column ? l.x : l.y);
    for (auto& l : result.labels) (column ? l.x : l.y) = top;
  }
  return result;
}

// The result points into the caller's pads and is valid only as long as they are.
const FootprintPad* find_pin1_pad(std::span<const FootprintPad> pads, const PinNames& names) {
  const auto exposed = exposed_pads(pads);
  std::vector<const FootprintPad*> q;
  for (std::size_t i = 0; i < pads.size(); ++i)
    if (!exposed[i]) q.push_back(&pads[i]);
  if (q.size() == 2) {
    for (const FootprintPad* pad : q) {
      auto it = names.find(pad->number);
      // A pad missing from the names is treated as unnamed, and case is ignored, so "k" matches as
      // "K".
      const std::string name = ascii_upper(utf8::trim(it == names.end() ? std::string_view{} : it->second));
      if (name == "+" || name == "K" || name == "KA" || name == "POS" || name == "PLUS" || name == "CATHODE")
        return pad;
    }
  } else if (q.size() > 2) {
    for (const FootprintPad* pad : q)
      if (pad->number == "1" || pad->number == "A1") return pad;
  }
  return nullptr;
}

Pin1Marker place_pin1_marker(std::span<const FootprintPad> pads, const PinNames& names,
                             std::span<const SilkItem> silk, ArtworkBudget* budget) {
  Pin1Marker marker;
  const auto exposed = exposed_pads(pads);
  std::vector<FootprintPad> q;
  for (std::size_t i = 0; i < pads.size(); ++i)
    if (!exposed[i]) q.push_back(pads[i]);
  const FootprintPad* pin1 = find_pin1_pad(pads, names);
  // Past this point q holds at least two pads, pin 1 among them, so the box and the means below
  // have input.
  if (pin1 == nullptr) return marker;
  marker.pad = pin1->number;
  for (const auto& item : silk) {
    if (!item.filled || item.points.size() <= 2) continue;
    // The mean of the corner points stands for the shape's position.
    double mx = 0, my = 0;
    for (const auto& pt : item.points) mx += pt.x, my += pt.y;
    mx /= static_cast<double>(item.points.size());
    my /= static_cast<double>(item.points.size());
    const double d = std::hypot(pin1->x - mx, pin1->y - my);
    double nearest = kNaN;
    for (const auto& pad : q) {
      if (!take_test(budget)) return Pin1Marker{};
      nearest = std::fmin(nearest, std::hypot(pad.x - mx, pad.y - my));
    }
    // The shape counts only when it lies within 2.5 mm of pin 1 and no other pad is closer, apart
    // from a tiny tolerance for ties.
    if (d <= 2.5 && d <= nearest + 0.000001) {
      marker.kind = Pin1Marker::Kind::silkscreen;
      return marker;
    }
  }
  const BBox2 box = centre_box(q);
  const double x1 = pin1->x, y1 = pin1->y;
  // Points from the middle of the pads to pin 1; this diagonal is kept for two pads and for ball
  // grids.
  Point2 v{x1 - (box[0] + box[1]) / 2, y1 - (box[2] + box[3]) / 2};
  if (q.size() > 2 && !is_ball_grid(q)) {
    // Other parts get a dot straight along pin 1's column, or along its row if no other pad shares
    // the column. With y at -1.5, -0.5, 0.5 and 1.5 and pin 1 first, the mean is 0 and the dot
    // goes up. Pin 1 counts itself, so the row count is never zero.
    double sum = 0;
    std::size_t count = 0;
    for (const auto& pad : q)
      if (std::fabs(pad.x - x1) < 0.3) sum += pad.y, ++count;
    if (count >= 2) {
      v = {0, y1 - sum / static_cast<double>(count)};
      // Pin 1 at the exact middle of its column gives no direction, so up is chosen; the row case
      // chooses left.
      if (v.y == 0) v.y = -1;
    } else {
      sum = 0, count = 0;
      for (const auto& pad : q)
        if (std::fabs(pad.y - y1) < 0.3) sum += pad.x, ++count;
      v = {x1 - sum / static_cast<double>(count), 0};
      if (v.x == 0) v.x = -1;
    }
  }
  double e = std::hypot(v.x, v.y);
  // A zero vector stays zero instead of dividing by zero, which puts the dot on the pad centre.
  if (e == 0) e = 1;
  const Point2 u{v.x / e, v.y / e};
  // Farthest outline point along u, plus a 0.2 mm gap; adding r below keeps the dot's rim, not its
  // centre, at that distance. A 0.6 by 1.5 mm pad gives r 0.132, and an outline reaching 0.75 puts
  // the centre 1.082 mm out.
  double reach = kNaN;
  for (const auto& pt : pad_outline(*pin1)) reach = std::fmax(reach, (pt.x - x1) * u.x + (pt.y - y1) * u.y);
  reach += 0.2;
  const double r = clamp_to(0.22 * std::fmin(pin1->width, pin1->height), 0.1, 0.35);
  marker.kind = Pin1Marker::Kind::added_dot;
  marker.center_mm = {x1 + u.x * (reach + r), y1 + u.y * (reach + r)};
  marker.r_mm = r;
  return marker;
}

}  // namespace zw::hero
