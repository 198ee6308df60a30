#include "core/component_hero/layers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/component_hero/label_text.h"

namespace zw::hero {

MeshPart weld_triangles(std::span<const Triangle2> triangles) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  std::vector<std::array<float, 3>> corners;
  corners.reserve(triangles.size() * 3);
  for (const auto& t : triangles) {
    std::array<std::array<float, 3>, 3> c{};
    bool finite = true;
    for (int k = 0; k < 3 && finite; ++k) {
      const double x = t[k].x / 1000, y = -t[k].y / 1000;
      // Narrowing a double beyond the float range is undefined: such a corner is not finite.
      finite = std::fabs(x) <= std::numeric_limits<float>::max() && std::fabs(y) <= std::numeric_limits<float>::max();
      if (finite) c[k] = {static_cast<float>(x), static_cast<float>(y), kOverlayPlaneZ};
    }
    if (finite) corners.insert(corners.end(), c.begin(), c.end());
  }
  auto key_of = [](const std::array<float, 3>& p) {
    auto k = [](float v) { return saturating_int64(std::nearbyint(static_cast<double>(v) * 10'000'000)); };
    return Key{k(p[0]), k(p[1]), k(p[2])};
  };
  std::vector<std::pair<Key, std::uint32_t>> keyed;
  keyed.reserve(corners.size());
  for (std::uint32_t i = 0; i < corners.size(); ++i) keyed.emplace_back(key_of(corners[i]), i);
  // Stable by key, so the first corner of each key leads its run.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MeshPart part;
  part.indices.resize(corners.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) part.positions.push_back(corners[keyed[i].second]);
    part.indices[keyed[i].second] = static_cast<std::uint32_t>(part.positions.size() - 1);
  }
  return part;
}

std::vector<Triangle2> mirror_label_triangles(std::span<const Triangle2> triangles, double m) {
  std::vector<Triangle2> out(triangles.begin(), triangles.end());
  for (auto& t : out)
    for (auto& p : t) p.y = 2 * m - p.y;
  return out;
}

Result<HeroLayers> draw_hero_layers(GlbFile& glb, const Footprint& footprint, const PinNames& names,
                                    const PadDashStyle& style, ArtworkBudget& budget) {
  auto over_budget = [&]() -> std::optional<Error> {
    if (budget.tests_spent)
      return Error(fmt::format("the hero artwork would need more than {} geometry tests", ArtworkBudget::kTests));
    if (budget.triangles_spent)
      return Error(fmt::format("the hero artwork would need more than {} triangles", ArtworkBudget::kTriangles));
    return std::nullopt;
  };
  HeroLayers result;
  const auto pads = dashed_pad_outlines(footprint.pads, style, &budget);
  auto silk = silk_triangles(footprint.silk, &budget);
  result.pin1 = place_pin1_marker(footprint.pads, names, footprint.silk, &budget);
  auto keep_out = silk_item_boxes(footprint.silk);
  if (result.pin1.kind == Pin1Marker::Kind::added_dot) {
    const auto [x, y] = result.pin1.center_mm;
    const double r = result.pin1.r_mm;
    const auto dot = disc_triangles(x, y, r, &budget);
    silk.insert(silk.end(), dot.begin(), dot.end());
    keep_out.push_back({x - r, x + r, y - r, y + r});
  }
  result.labels = place_signal_labels(footprint.pads, names, keep_out, &budget);
  std::vector<Triangle2> top, mirrored;
  for (const auto& label : result.labels.labels) {
    if (budget.spent()) break;
    const auto tris = layout_label_text(label.text, label.h, label.x, label.y, label.align, label.vertical, &budget);
    if (tris.empty()) continue;
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
    for (const auto& t : tris)
      for (const auto& p : t) lo = std::fmin(lo, p.y), hi = std::fmax(hi, p.y);
    top.insert(top.end(), tris.begin(), tris.end());
    const auto m = mirror_label_triangles(tris, (lo + hi) / 2);
    mirrored.insert(mirrored.end(), m.begin(), m.end());
  }
  if (auto e = over_budget()) return std::move(*e);
  top = orient_triangles(std::move(top), true);
  mirrored = orient_triangles(std::move(mirrored), false);
  const auto pad_material = add_unlit_material(glb.json, kPadLayerName, {0.0, 0.902, 0.863, 0.5}, true);
  const auto silk_material = add_unlit_material(glb.json, kSilkLayerName, {0.92, 0.96, 1.0, 0.3}, true);
  const auto label_material = add_unlit_material(glb.json, kLabelLayerName, {0.92, 0.96, 1.0, 0.5}, false);
  MeshPart pad_part = weld_triangles(pads), silk_part = weld_triangles(silk);
  MeshPart top_part = weld_triangles(top), mirrored_part = weld_triangles(mirrored);
  pad_part.material = pad_material;
  silk_part.material = silk_material;
  top_part.material = mirrored_part.material = label_material;
  std::vector<std::uint64_t> children;
  if (auto n = append_mesh_node(glb, kPadLayerName, std::span(&pad_part, 1))) children.push_back(*n);
  if (auto n = append_mesh_node(glb, kSilkLayerName, std::span(&silk_part, 1))) children.push_back(*n);
  const std::array<MeshPart, 2> label_parts{std::move(top_part), std::move(mirrored_part)};
  if (auto n = append_mesh_node(glb, kLabelLayerName, label_parts)) children.push_back(*n);
  add_scene_root(glb, kArtworkRootName, children);
  set_glb_buffer(glb);
  for (const auto& label : result.labels.labels)
    if (label.text == label.pad) ++result.fallback_to_pad_number;
  return result;
}

}  // namespace zw::hero
