/*
 * Judges whether a component model stands on its footprint's pads. A first walk over the model's
 * points finds its height range, a second boxes the points near the bottom, and that box is
 * compared with the box around the pads for centre distance and for a quarter turn. The outcome is
 * a JSON report, built by one routine for points in memory and for a model file alike.
 */
#include "core/component_hero/align.h"

#include <cmath>
#include <functional>
#include <limits>

namespace zw::hero {
namespace {

// Means "no value yet": fmin and fmax ignore a NaN operand, so the first real value replaces it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Json transform_json(const ModelTransform& t) {
  Json out = Json::object();
  out["offset"] = Json::array({t.offset[0], t.offset[1], t.offset[2]});
  out["rotate"] = Json::array({t.rotate[0], t.rotate[1], t.rotate[2]});
  return out;
}

// lo = fmin(lo, v) and hi = fmax(hi, v), with the call skipped when v is plainly inside: the
// result is then the old value whatever fmin does with NaN and signed zeros.
void widen_min(double& lo, double v) {
  // The negated test is also true when either side is NaN, so an unset bound still reaches fmin; v
  // <= lo would leave it NaN for good.
  if (!(v > lo)) lo = std::fmin(lo, v);
}
void widen_max(double& hi, double v) {
  if (!(v < hi)) hi = std::fmax(hi, v);
}

// Order is min x, max x, min y, max y.
Json box_json(const BBox2& b) {
  return Json::array({rounded_number(b[0]), rounded_number(b[1]), rounded_number(b[2]), rounded_number(b[3])});
}

}  // namespace

// JSON has no NaN or infinity, so a bound that was never set is reported as null.
Json rounded_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return round_to_step(v, 1000);
}

std::vector<Point3> contact_points(std::span<const Point3> points_mm, double cut) {
  std::vector<Point3> out;
  for (const auto& p : points_mm)
    if (is_contact(p, cut)) out.push_back(p);
  return out;
}

// Values up to 1e-6 in size count as zero, so rounding noise is not reported as a transform.
bool has_model_transform(const std::array<double, 3>& rotate, const std::array<double, 3>& offset) {
  for (double v : rotate)
    if (std::fabs(v) > 1e-6) return true;
  for (double v : offset)
    if (std::fabs(v) > 1e-6) return true;
  return false;
}

namespace {

// Walks the model's points (metres) once per call, in the same order each time.
using PointWalk = std::function<Result<void>(const std::function<void(const Point3&)>&)>;

// Fails only when a walk fails; a model without points is a normal report with ok false. With no
// pads the pad box stays NaN, the offset too, and the comparison with the tolerance makes ok
// false.
Result<Json> alignment_of(const PointWalk& walk, std::span<const FootprintPad> pads,
                          const std::optional<ModelTransform>& transform) {
  // Two walks, each point scaled to millimetres as it comes: the model can hold millions of
  // points, and holding them costs more than walking them twice.
  auto in_mm = [](const Point3& p) { return Point3{p[0] * 1000, p[1] * 1000, p[2] * 1000}; };
  bool any = false;
  double zmin = kNaN, zmax = kNaN;
  ZW_TRY_VOID(walk([&](const Point3& point) {
    const double z = in_mm(point)[2];
    any = true;
    widen_min(zmin, z);
    widen_max(zmax, z);
  }));
  Json out = Json::object();
  if (!any) {
    out["ok"] = false;
    out["why"] = "no physical geometry";
  } else {
    // Contacts lie within the lowest 5% of the height, but at least 0.08 mm: a 10 mm tall model
    // gives 0.5 mm, a 1 mm one 0.08 mm instead of 0.05 mm.
    const double cut = zmin + std::fmax(0.05 * (zmax - zmin), 0.08);
    BBox2 contacts{kNaN, kNaN, kNaN, kNaN}, pad_box{kNaN, kNaN, kNaN, kNaN};
    ZW_TRY_VOID(walk([&](const Point3& point) {
      const Point3 p = in_mm(point);
      if (!is_contact(p, cut)) return;
      widen_min(contacts[0], p[0]);
      widen_max(contacts[1], p[0]);
      widen_min(contacts[2], p[1]);
      widen_max(contacts[3], p[1]);
    }));
    for (const auto& pad : pads)
      for (const auto& p : pad_outline(pad)) {
        pad_box[0] = std::fmin(pad_box[0], p.x);
        pad_box[1] = std::fmax(pad_box[1], p.x);
        // Pad y runs opposite to model y. It is negated before the comparison, so minimum and
        // maximum keep their places.
        pad_box[2] = std::fmin(pad_box[2], -p.y);
        pad_box[3] = std::fmax(pad_box[3], -p.y);
      }
    const double wp = pad_box[1] - pad_box[0], hp = pad_box[3] - pad_box[2];
    const double wc = contacts[1] - contacts[0], hc = contacts[3] - contacts[2];
    // Both boxes must be clearly longer one way, and in opposite directions: pads 10 x 4 with
    // contacts 4 x 10 count as flipped, while pads 10 x 9 are too square to tell.
    const bool flipped = (wp > 1.25 * hp && hc > 1.25 * wc) || (hp > 1.25 * wp && wc > 1.25 * hc);
    const double offset = std::hypot((contacts[0] + contacts[1]) / 2 - (pad_box[0] + pad_box[1]) / 2,
                                     (contacts[2] + contacts[3]) / 2 - (pad_box[2] + pad_box[3]) / 2);
    // 8% of the longer pad side, at least 0.25 mm: 10 mm allows 0.8 mm, 2 mm allows 0.25 mm.
    const double tolerance = std::fmax(0.08 * std::fmax(wp, hp), 0.25);
    out["ok"] = !flipped && offset <= tolerance;
    out["centre_offset_mm"] = rounded_number(offset);
    out["tolerance_mm"] = rounded_number(tolerance);
    out["orientation_flipped"] = flipped;
    out["contacts_bbox_mm"] = box_json(contacts);
    out["pads_bbox_mm"] = box_json(pad_box);
    out["seating_z_mm"] = rounded_number(zmin);
  }
  // Reported for information only; it is not applied to the points and does not affect ok.
  if (transform && has_model_transform(transform->rotate, transform->offset))
    out["model_transform_in_footprint"] = transform_json(*transform);
  return out;
}

}  // namespace

Json check_alignment(std::span<const Point3> model_points, std::span<const FootprintPad> pads,
                     const std::optional<ModelTransform>& transform) {
  auto walk = [&](const std::function<void(const Point3&)>& visit) -> Result<void> {
    for (const auto& p : model_points) visit(p);
    return ok();
  };
  // This walk cannot fail, so value() always finds a report.
  return alignment_of(walk, pads, transform).value();
}

// The mesh is traversed twice, and an error from either traversal is returned in place of a
// report.
Result<Json> check_model_alignment(const GlbFile& glb, std::span<const FootprintPad> pads,
                                   const std::optional<ModelTransform>& transform) {
  return alignment_of([&](const auto& visit) { return for_each_mesh_point(glb, visit); }, pads, transform);
}

}  // namespace zw::hero
