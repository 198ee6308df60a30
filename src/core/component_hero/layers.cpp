#include "core/component_hero/layers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/component_hero/label_text.h"

namespace zw::hero {

namespace {

// A corner's weld key: its coordinates on the 1e-7 m grid.
struct WeldKey {
  std::int64_t x, y, z;
  friend bool operator==(const WeldKey&, const WeldKey&) = default;
  friend auto operator<=>(const WeldKey&, const WeldKey&) = default;
};

WeldKey weld_key(const std::array<float, 3>& p) {
  auto k = [](float v) { return saturating_int64(std::nearbyint(static_cast<double>(v) * 10'000'000)); };
  return {k(p[0]), k(p[1]), k(p[2])};
}

std::uint64_t weld_hash(const WeldKey& k) {
  std::uint64_t h = static_cast<std::uint64_t>(k.x) * 0x9E3779B97F4A7C15u ^
                    static_cast<std::uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Fu ^
                    static_cast<std::uint64_t>(k.z) * 0x165667B19E3779F9u;
  // Grid keys differ mostly in their high bits once multiplied: fold them down.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 33);
}

// The distinct keys in the order they first occur, each with the corner that brought it.
class WeldTable {
 public:
  explicit WeldTable(std::size_t corners) {
    std::size_t cap = 1024;
    while (cap < corners / 2) cap *= 2;
    slots_.assign(cap, kEmpty);
    keys_.reserve(std::min(corners, cap / 2));
    corners_.reserve(std::min(corners, cap / 2));
  }

  // Starts loading the slot where a key with hash `h` is looked up.
  void prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }

  // The key's number in first-occurrence order; `h` is its weld_hash.
  std::uint32_t find_or_add(const WeldKey& key, std::uint64_t h, const std::array<float, 3>& corner) {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) break;
      if (static_cast<std::uint32_t>(slot >> 32) == tag && keys_[static_cast<std::uint32_t>(slot)] == key)
        return static_cast<std::uint32_t>(slot);
    }
    const auto id = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    corners_.push_back(corner);
    if (keys_.size() * 2 > slots_.size()) {
      grow();
    } else {
      insert(tag, h, id);
    }
    return id;
  }

  const std::vector<WeldKey>& keys() const { return keys_; }
  const std::vector<std::array<float, 3>>& corners() const { return corners_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  void insert(std::uint32_t tag, std::uint64_t h, std::uint32_t id) {
    std::size_t i = h & (slots_.size() - 1);
    while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<std::uint64_t>(tag) << 32 | id;
  }

  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t id = 0; id < keys_.size(); ++id) {
      const std::uint64_t h = weld_hash(keys_[id]);
      insert(static_cast<std::uint32_t>(h >> 32), h, id);
    }
  }

  std::vector<std::uint64_t> slots_;  // tag (the hash's high half) << 32 | key number
  std::vector<WeldKey> keys_;
  std::vector<std::array<float, 3>> corners_;
};

// Sorts `v` by its low `bits` bits, eleven at a time (stable, so equal digits keep their order).
void radix_sort(std::vector<std::uint64_t>& v, int bits) {
  constexpr int kDigit = 11;
  std::vector<std::uint64_t> tmp(v.size());
  for (int shift = 0; shift < bits; shift += kDigit) {
    std::array<std::size_t, (1u << kDigit) + 1> start{};
    for (std::uint64_t x : v) ++start[((x >> shift) & ((1u << kDigit) - 1)) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (std::uint64_t x : v) tmp[start[(x >> shift) & ((1u << kDigit) - 1)]++] = x;
    v.swap(tmp);
  }
}

// The key numbers in ascending key order (the keys are distinct). Keys usually span a few
// millimetres of the grid: each then packs with its number into one integer whose order is the
// keys' order, and a radix sort does the rest.
std::vector<std::uint32_t> key_order(const std::vector<WeldKey>& keys) {
  std::vector<std::uint32_t> order(keys.size());
  if (keys.empty()) return order;
  WeldKey lo = keys[0], hi = keys[0];
  for (const auto& k : keys) {
    lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
    hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
  }
  auto span = [](std::int64_t a, std::int64_t b) { return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a); };
  const int xb = std::bit_width(span(lo.x, hi.x)), yb = std::bit_width(span(lo.y, hi.y));
  const int zb = std::bit_width(span(lo.z, hi.z)), ib = std::bit_width(keys.size() - 1);
  if (xb + yb + zb + ib <= 64) {
    std::vector<std::uint64_t> packed(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      const WeldKey& k = keys[i];
      std::uint64_t v = span(lo.x, k.x);
      v = (yb > 0 ? v << yb : v) | span(lo.y, k.y);
      v = (zb > 0 ? v << zb : v) | span(lo.z, k.z);
      packed[i] = (ib > 0 ? v << ib : v) | i;
    }
    radix_sort(packed, xb + yb + zb + ib);
    const std::uint64_t mask = ib > 0 ? (std::uint64_t{1} << ib) - 1 : 0;
    for (std::size_t j = 0; j < packed.size(); ++j) order[j] = static_cast<std::uint32_t>(packed[j] & mask);
    return order;
  }
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace

MeshPart weld_triangles(std::span<const Triangle2> triangles) {
  // Corners with one key become one vertex, which keeps the position of the first of them;
  // vertices are numbered in key order. Only the distinct keys are sorted.
  WeldTable table(triangles.size() * 3);
  MeshPart part;
  part.indices.reserve(triangles.size() * 3);
  // Corners go through the table a block at a time, their slots fetched ahead: the table is
  // larger than the caches and its slots are random.
  constexpr std::size_t kBlock = 16;
  std::array<std::array<float, 3>, 3 * kBlock> corners;
  std::array<WeldKey, 3 * kBlock> keys;
  std::array<std::uint64_t, 3 * kBlock> hashes;
  for (std::size_t first = 0; first < triangles.size(); first += kBlock) {
    std::size_t n = 0;
    for (const auto& t : triangles.subspan(first, std::min(kBlock, triangles.size() - first))) {
      std::array<std::array<float, 3>, 3> c{};
      bool finite = true;
      for (int k = 0; k < 3 && finite; ++k) {
        const double x = t[k].x / 1000, y = -t[k].y / 1000;
        // Narrowing a double beyond the float range is undefined: such a corner is not finite.
        finite = std::fabs(x) <= std::numeric_limits<float>::max() && std::fabs(y) <= std::numeric_limits<float>::max();
        if (finite) c[k] = {static_cast<float>(x), static_cast<float>(y), kOverlayPlaneZ};
      }
      if (!finite) continue;
      for (const auto& corner : c) {
        corners[n] = corner;
        keys[n] = weld_key(corner);
        hashes[n] = weld_hash(keys[n]);
        table.prefetch(hashes[n]);
        ++n;
      }
    }
    for (std::size_t i = 0; i < n; ++i) part.indices.push_back(table.find_or_add(keys[i], hashes[i], corners[i]));
  }
  const std::vector<std::uint32_t> order = key_order(table.keys());
  std::vector<std::uint32_t> rank(order.size());
  part.positions.reserve(order.size());
  for (std::uint32_t j = 0; j < order.size(); ++j) {
    rank[order[j]] = j;
    part.positions.push_back(table.corners()[order[j]]);
  }
  for (auto& i : part.indices) i = rank[i];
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
