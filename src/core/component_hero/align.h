#pragma once
// Whether the model's contacts sit centred over the footprint's copper pads and run the same way:
// the `align` object of the hero block.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/component_hero/geom.h"
#include "core/component_hero/glb.h"
#include "support/json.h"

namespace zw::hero {

// The model points (metres, as collect_mesh_points gives them) against the pads.
Json check_alignment(std::span<const Point3> model_points, std::span<const FootprintPad> pads,
                     const std::optional<ModelTransform>& transform);
// The same for the points of the model's meshes (collect_mesh_points), walked without holding
// them; fails as collect_mesh_points does.
Result<Json> check_model_alignment(const GlbFile& glb, std::span<const FootprintPad> pads,
                                   const std::optional<ModelTransform>& transform);

// A point (millimetres) touches the board when its z is strictly below `cut`.
inline bool is_contact(const Point3& p_mm, double cut) { return p_mm[2] < cut; }
// The points (millimetres) that touch the board, in order.
std::vector<Point3> contact_points(std::span<const Point3> points_mm, double cut);

bool has_model_transform(const std::array<double, 3>& rotate, const std::array<double, 3>& offset);

// Rounded to thousandths (ties to even); null when not finite.
Json rounded_number(double v);

}  // namespace zw::hero
