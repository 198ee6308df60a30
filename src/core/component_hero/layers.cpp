#include "core/component_hero/layers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "core/component_hero/label_text.h"

namespace zw::hero {

namespace {

using Corners = std::array<std::array<float, 3>, 3>;

// The triangle's corners in metres, y up, on the overlay plane; none when a corner does not fit
// a float (narrowing a double beyond the float range is undefined).
std::optional<Corners> overlay_corners(const Triangle2& t) {
  Corners c{};
  for (int k = 0; k < 3; ++k) {
    const double x = t[k].x / 1000, y = -t[k].y / 1000;
    if (!(std::fabs(x) <= std::numeric_limits<float>::max() && std::fabs(y) <= std::numeric_limits<float>::max()))
      return std::nullopt;
    c[k] = {static_cast<float>(x), static_cast<float>(y), kOverlayPlaneZ};
  }
  return c;
}

// A coordinate's place on the 1e-7 m grid: corners with the same three places are one vertex.
std::int64_t grid_key(float v) { return saturating_int64(std::nearbyint(static_cast<double>(v) * 10'000'000)); }

// Every corner's key sorted, stably, so that the first corner of each key leads its run. Works
// for any spread of corners.
MeshPart weld_by_sorting(std::span<const Triangle2> triangles) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  std::vector<std::array<float, 3>> corners;
  corners.reserve(triangles.size() * 3);
  for (const auto& t : triangles)
    if (auto c = overlay_corners(t)) corners.insert(corners.end(), c->begin(), c->end());
  std::vector<std::pair<Key, std::uint32_t>> keyed;
  keyed.reserve(corners.size());
  for (std::uint32_t i = 0; i < corners.size(); ++i)
    keyed.emplace_back(Key{grid_key(corners[i][0]), grid_key(corners[i][1]), grid_key(corners[i][2])}, i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MeshPart part;
  part.indices.resize(corners.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) part.positions.push_back(corners[keyed[i].second]);
    part.indices[keyed[i].second] = static_cast<std::uint32_t>(part.positions.size() - 1);
  }
  return part;
}

// Sorts `v` by bits [from, to), eleven at a time; stable, as each pass is.
void radix_sort(std::vector<std::uint64_t>& v, int from, int to) {
  constexpr int kDigit = 11;
  constexpr std::uint64_t kMask = (1u << kDigit) - 1;
  std::vector<std::uint64_t> tmp(v.size());
  for (int shift = from; shift < to; shift += kDigit) {
    std::array<std::size_t, kMask + 2> start{};
    for (std::uint64_t x : v) ++start[((x >> shift) & kMask) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::uint64_t x : v) tmp[start[(x >> shift) & kMask]++] = x;
    v.swap(tmp);
  }
}

// The same weld in one pass through a hash table, sorting only the distinct keys, for corners
// whose keys pack into one integer (with room for a vertex number below them): the keys of a
// footprint's few centimetres do. None when they do not.
std::optional<MeshPart> weld_packed(std::span<const Triangle2> triangles) {
  // Every corner lies on the overlay plane, so the z key is one value and (x, y) decide.
  float lo_x = std::numeric_limits<float>::infinity(), hi_x = -lo_x, lo_y = lo_x, hi_y = -lo_x;
  std::size_t kept = 0;
  for (const auto& t : triangles) {
    const auto c = overlay_corners(t);
    if (!c) continue;
    for (const auto& p : *c) {
      lo_x = std::min(lo_x, p[0]), hi_x = std::max(hi_x, p[0]);
      lo_y = std::min(lo_y, p[1]), hi_y = std::max(hi_y, p[1]);
    }
    kept += 3;
  }
  MeshPart part;
  if (kept == 0) return part;
  // The grid key only grows with the coordinate, so the extremes bound every key.
  const std::int64_t x0 = grid_key(lo_x), y0 = grid_key(lo_y);
  auto offset = [](std::int64_t k, std::int64_t k0) { return static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(k0); };
  const int yb = std::bit_width(offset(grid_key(hi_y), y0));
  const int kb = std::bit_width(offset(grid_key(hi_x), x0)) + yb;  // bits of a packed key
  const int ib = std::bit_width(kept);                               // bits of a vertex number
  if (kb + ib > 64) return std::nullopt;
  auto pack = [&](const std::array<float, 3>& p) {
    return offset(grid_key(p[0]), x0) << yb | offset(grid_key(p[1]), y0);
  };

  // Slots hold key << ib | number (never all ones: numbers stay below `kept`), half full at most.
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  int slot_bits = 10;
  while ((std::size_t{1} << slot_bits) < kept / 2) ++slot_bits;
  std::vector<std::uint64_t> slots(std::size_t{1} << slot_bits, kEmpty);
  auto home = [&](std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - slot_bits)); };
  auto place = [&](std::uint64_t entry) {
    std::size_t i = home(entry >> ib);
    while (slots[i] != kEmpty) i = (i + 1) & (slots.size() - 1);
    slots[i] = entry;
  };
  std::vector<std::uint64_t> distinct;      // key << ib | number, in first-occurrence order
  std::vector<std::array<float, 3>> first;  // the corner that brought each key
  auto number_of = [&](std::uint64_t key, const std::array<float, 3>& corner) {
    for (std::size_t i = home(key);; i = (i + 1) & (slots.size() - 1)) {
      if (slots[i] == kEmpty) break;
      if (slots[i] >> ib == key) return static_cast<std::uint32_t>(slots[i] & ((std::uint64_t{1} << ib) - 1));
    }
    const auto n = static_cast<std::uint32_t>(distinct.size());
    distinct.push_back(key << ib | n);
    first.push_back(corner);
    if (distinct.size() * 2 > slots.size()) {
      ++slot_bits;
      slots.assign(std::size_t{1} << slot_bits, kEmpty);
      for (std::uint64_t e : distinct) place(e);
    } else {
      place(distinct.back());
    }
    return n;
  };

  part.indices.reserve(kept);
  // A block of corners at a time, their slots fetched ahead: the table outgrows the caches and
  // its slots are random.
  constexpr std::size_t kBlock = 16;
  std::array<std::array<float, 3>, 3 * kBlock> corners;
  std::array<std::uint64_t, 3 * kBlock> keys;
  for (std::size_t begin = 0; begin < triangles.size(); begin += kBlock) {
    std::size_t n = 0;
    for (const auto& t : triangles.subspan(begin, std::min(kBlock, triangles.size() - begin))) {
      const auto c = overlay_corners(t);
      if (!c) continue;
      for (const auto& p : *c) {
        corners[n] = p;
        keys[n] = pack(p);
        __builtin_prefetch(&slots[home(keys[n])]);
        ++n;
      }
    }
    for (std::size_t i = 0; i < n; ++i) part.indices.push_back(number_of(keys[i], corners[i]));
  }

  radix_sort(distinct, ib, ib + kb);
  std::vector<std::uint32_t> rank(distinct.size());
  part.positions.reserve(distinct.size());
  for (std::size_t j = 0; j < distinct.size(); ++j) {
    const auto n = static_cast<std::uint32_t>(distinct[j] & ((std::uint64_t{1} << ib) - 1));
    rank[n] = static_cast<std::uint32_t>(j);
    part.positions.push_back(first[n]);
  }
  for (auto& i : part.indices) i = rank[i];
  return part;
}

}  // namespace

MeshPart weld_triangles(std::span<const Triangle2> triangles) {
  // Corners with one key become one vertex, which keeps the position of the first of them;
  // vertices are numbered in key order.
  if (auto part = weld_packed(triangles)) return std::move(*part);
  return weld_by_sorting(triangles);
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
  struct Mirror {
    std::size_t begin, size;
    double m;
  };
  std::vector<Mirror> mirrors;  // each label's triangles in `top` and the line it mirrors on
  {
    // Room for every label at once, so the largest layer is not copied as it grows: no glyph
    // has more triangles than the largest, each character takes one glyph and at most two
    // overbar triangles. Never more than the triangles the budget still allows.
    std::size_t most = 0;
    for (const auto& [c, glyph] : hero_glyphs().glyphs) most = std::max(most, glyph.t.size() / 3);
    std::uint64_t room = 0;
    for (const auto& label : result.labels.labels) room += label.text.size() * (most + 2);
    top.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, budget.triangles_left)));
  }
  for (const auto& label : result.labels.labels) {
    if (budget.spent()) break;
    const auto tris = layout_label_text(label.text, label.h, label.x, label.y, label.align, label.vertical, &budget);
    if (tris.empty()) continue;
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
    for (const auto& t : tris)
      for (const auto& p : t) lo = std::fmin(lo, p.y), hi = std::fmax(hi, p.y);
    mirrors.push_back({top.size(), tris.size(), (lo + hi) / 2});
    top.insert(top.end(), tris.begin(), tris.end());
  }
  // Sized once: the label layers are the artwork's largest.
  mirrored.reserve(top.size());
  for (const auto& [begin, size, m] : mirrors) {
    const auto tris = mirror_label_triangles(std::span(top).subspan(begin, size), m);
    mirrored.insert(mirrored.end(), tris.begin(), tris.end());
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
  const std::array<MeshPart, 2> label_parts{std::move(top_part), std::move(mirrored_part)};
  glb.bin.reserve(glb.bin.size() + mesh_bytes(std::span(&pad_part, 1)) + mesh_bytes(std::span(&silk_part, 1)) +
                  mesh_bytes(label_parts) + 3);
  std::vector<std::uint64_t> children;
  if (auto n = append_mesh_node(glb, kPadLayerName, std::span(&pad_part, 1))) children.push_back(*n);
  if (auto n = append_mesh_node(glb, kSilkLayerName, std::span(&silk_part, 1))) children.push_back(*n);
  if (auto n = append_mesh_node(glb, kLabelLayerName, label_parts)) children.push_back(*n);
  add_scene_root(glb, kArtworkRootName, children);
  set_glb_buffer(glb);
  for (const auto& label : result.labels.labels)
    if (label.text == label.pad) ++result.fallback_to_pad_number;
  return result;
}

}  // namespace zw::hero
