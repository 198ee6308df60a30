// The overlay layers: what gets drawn, the welding of corners, the mirrored labels, the work caps,
// and a drawn model that stays valid glTF.
#include "core/component_hero/layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/component_hero/label_text.h"
#include "support/hero_fixtures.h"
#include "support/json_util.h"

namespace zw::hero {
namespace {

// Checks the overlay drawing against small footprints and a box model. The drawing tests pass a
// GlbFile to draw_hero_layers, which adds nodes, materials and meshes to it in place, then follow
// the glTF index chain from the root node through child, mesh and accessor to count or measure
// what was drawn. The welding tests call weld_triangles directly and compare it with worked
// indices and with a slower reference weld. Footprint coordinates are millimetres; the welded
// positions are metres with y negated, so 2 mm in a footprint is -0.002 in the model.
FootprintPad pad(std::string number, double x, double y, double w = 0.5, double h = 0.5) {
  FootprintPad p;
  p.number = std::move(number);
  p.shape = "rect";
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// Parsed afresh on each call, so layers drawn by one test never show up in the model of another.
GlbFile box_model() { return read_glb(test::make_box_glb({0.01, 0.006, 0.002}, {0, 0, 0.001})).value(); }

// The drawing is expected to append its root after all other nodes, so the last node is taken. The
// list must not be empty, since size() - 1 would wrap round. The reference points into glb and
// lives no longer than it.
const Json& root_node(const GlbFile& glb) {
  const Json& nodes = glb.json["nodes"];
  return nodes[nodes.size() - 1];
}

// Names come in child order, so comparing the result checks the order of the layers as well as
// their presence.
std::vector<std::string> child_names(const GlbFile& glb) {
  std::vector<std::string> out;
  for (const auto& c : root_node(glb)["children"]) out.push_back(glb.json["nodes"][c.get<std::size_t>()]["name"]);
  return out;
}

// Pads run down the left column and back up the right one: pad 1 at y 0, pad 4 at 7.62, pad 5
// across from it at 7.62 and pad 8 back at 0.
Footprint dip8(bool with_silk_mark) {
  Footprint fp;
  for (int i = 0; i < 4; ++i) fp.pads.push_back(pad(std::to_string(i + 1), -3.81, i * 2.54, 1.6, 1.6));
  for (int i = 0; i < 4; ++i) fp.pads.push_back(pad(std::to_string(i + 5), 3.81, (3 - i) * 2.54, 1.6, 1.6));
  // The last point repeats the first to close the outline. At x ±2.5 it stays clear of the pads,
  // whose inner edges are at ±3.01.
  fp.silk.push_back(SilkItem{{{-2.5, -1.5}, {2.5, -1.5}, {2.5, 9}, {-2.5, 9}, {-2.5, -1.5}}, 0.12, false});
  // A small triangle just beyond pad 1, whose edge is at y -0.8, and outside the body outline.
  // This is the item the drawing has to recognise as the pin-1 mark.
  if (with_silk_mark) fp.silk.push_back(SilkItem{{{-3.81, -1.4}, {-3.6, -1}, {-4, -1}}, 0.1, true});
  return fp;
}

TEST(HeroLayers, SilkscreenMarkAndAddedDot) {
  for (bool mark : {true, false}) {
    SCOPED_TRACE(mark);
    GlbFile glb = box_model();
    const Footprint fp = dip8(mark);
    ArtworkBudget budget;
    auto r = draw_hero_layers(glb, fp, {{"1", "VCC"}, {"2", "~{RESET}"}}, pad_dash_style(fp.pads), budget);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->pin1.kind, mark ? Pin1Marker::Kind::silkscreen : Pin1Marker::Kind::added_dot);
    EXPECT_EQ(r->labels.labels.size(), 8u);
    // Only pads 1 and 2 are given names, so the other six of the eight labels show their pad
    // number.
    EXPECT_EQ(r->fallback_to_pad_number, 6u);
    EXPECT_EQ(child_names(glb), (std::vector<std::string>{std::string(kPadLayerName), std::string(kSilkLayerName),
                                                          std::string(kLabelLayerName)}));
    EXPECT_EQ(root_node(glb)["name"], kArtworkRootName);
    // Three materials after the model's, in the table's order.
    const Json& mats = glb.json["materials"];
    // Guards the size() - 3 below, which would wrap round on a shorter list.
    ASSERT_GE(mats.size(), 3u);
    EXPECT_EQ(mats[mats.size() - 3]["name"], kPadLayerName);
    EXPECT_EQ(mats[mats.size() - 1]["doubleSided"], false);
    // The silkscreen mesh: the items' triangles, plus 30 for the dot.
    const std::size_t silk = silk_triangles(fp.silk).size() + (mark ? 0 : 30);
    // Children are node numbers, not nodes, so each step looks the next index up in its own table.
    // Child 1 is the silkscreen because the pads come first.
    const Json& silk_node = glb.json["nodes"][root_node(glb)["children"][1].get<std::size_t>()];
    const Json& mesh = glb.json["meshes"][silk_node["mesh"].get<std::size_t>()];
    const Json& acc = glb.json["accessors"][mesh["primitives"][0]["indices"].get<std::size_t>()];
    // Three indices per triangle, so the dot alone accounts for 90 of them.
    EXPECT_EQ(acc["count"], 3 * silk);
  }
}

TEST(HeroLayers, LayersWithoutTrianglesAreLeftOut) {
  // No silkscreen, no pin 1: a two-pad resistor.
  Footprint resistor;
  resistor.pads = {pad("1", -1, 0), pad("2", 1, 0)};
  GlbFile glb = box_model();
  ArtworkBudget budget;
  auto r = draw_hero_layers(glb, resistor, {}, pad_dash_style(resistor.pads), budget);
  ASSERT_TRUE(r.has_value());
  // Pad 1 exists here, yet a two-pad part gets no marker.
  EXPECT_EQ(r->pin1.kind, Pin1Marker::Kind::none);
  EXPECT_EQ(child_names(glb), (std::vector<std::string>{std::string(kPadLayerName), std::string(kLabelLayerName)}));
  // The full set of three materials is added even though the silkscreen layer is left out; the box
  // brings none of its own.
  EXPECT_EQ(glb.json["materials"].size(), 3u);

  // A ball grid: no labels, two children (pads and the pin-1 dot).
  Footprint bga;
  // Sixteen pads, A1 to D4. The footprint has no silkscreen, so the silkscreen layer drawn below
  // can hold nothing but the dot at A1.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) bga.pads.push_back(pad(std::string(1, char('A' + j)) + std::to_string(i + 1), i * 0.8, j * 0.8, 0.4, 0.4));
  GlbFile g2 = box_model();
  auto b = draw_hero_layers(g2, bga, {}, pad_dash_style(bga.pads), budget);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->labels.omitted, std::string(kBallGridOmitted));
  EXPECT_EQ(child_names(g2), (std::vector<std::string>{std::string(kPadLayerName), std::string(kSilkLayerName)}));
}

TEST(WeldTriangles, SharedCornersAndTheGrid) {
  const std::vector<Triangle2> quad{Triangle2{{{0, 0}, {1, 0}, {1, 1}}}, Triangle2{{{0, 0}, {1, 1}, {0, 1}}}};
  auto m = weld_triangles(quad);
  // The two triangles share the diagonal from (0,0) to (1,1), so six corners weld to four
  // positions. Corner (1,1) becomes (0.001,-0.001), which sorts third and so gets index 2 in both
  // triangles.
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.indices.size(), 6u);
  // Sorted by x, then y: (0,-0.001) (0,0) (0.001,-0.001) (0.001,0).
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{1, 3, 2, 1, 2, 0}));
  EXPECT_EQ(m.positions[0][1], static_cast<float>(-1.0 / 1000));
  EXPECT_EQ(m.positions[0][2], kOverlayPlaneZ);

  // Counts the positions of one triangle whose first two corners differ only in x: 2 when they
  // weld, 3 when they stay apart.
  auto pair = [](double a, double b) {
    return weld_triangles(std::vector{Triangle2{{{a, 5}, {b, 5}, {3, 7}}}}).positions.size();
  };
  // The grid step is 0.0001 mm. In steps, 0.00012 and 0.00014 are 1.2 and 1.4 and both round to 1,
  // while 0.00016 is 1.6 and rounds to 2. Both pairs are equally far apart, so rounding decides,
  // not distance.
  EXPECT_EQ(pair(0.00012, 0.00014), 2u);
  EXPECT_EQ(pair(0.00014, 0.00016), 3u);
  // The first corner of a key keeps its position.
  auto first = weld_triangles(std::vector{Triangle2{{{0.00012, 0}, {0.00014, 0}, {3, 7}}}});
  EXPECT_EQ(first.positions[first.indices[0]][0], static_cast<float>(0.00012 / 1000));
  // A corner that is not finite as a float drops its triangle.
  auto huge = weld_triangles(std::vector{Triangle2{{{1e300, 0}, {0, 0}, {0, 1}}}, Triangle2{{{0, 0}, {1, 0}, {0, 1}}}});
  // The first triangle has a corner at 1e297 m, far above the float maximum, so just the second
  // one's three indices remain.
  EXPECT_EQ(huge.indices.size(), 3u);
  EXPECT_TRUE(weld_triangles({}).positions.empty());
}

// Welding by a stable sort of every corner's key, the plain statement of the rule.
MeshPart weld_by_stable_sort(std::span<const Triangle2> triangles) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  std::vector<std::array<float, 3>> corners;
  for (const auto& t : triangles) {
    std::array<std::array<float, 3>, 3> c{};
    bool finite = true;
    for (int k = 0; k < 3 && finite; ++k) {
      const double x = t[k].x / 1000, y = -t[k].y / 1000;
      // The check is made on the double, before the cast, because converting a value outside the
      // float range is undefined. NaN fails both comparisons and so counts as not finite.
      finite = std::fabs(x) <= std::numeric_limits<float>::max() && std::fabs(y) <= std::numeric_limits<float>::max();
      if (finite) c[k] = {static_cast<float>(x), static_cast<float>(y), kOverlayPlaneZ};
    }
    // Corners are added only once all three have passed, which keeps the count a multiple of
    // three.
    if (finite) corners.insert(corners.end(), c.begin(), c.end());
  }
  // Ten million steps per metre is one step per 0.0001 mm. Very large values do not fit 64 bits
  // and are clamped, so corners at 1e30 and 2e30 mm get the same x key.
  auto k = [](float v) { return saturating_int64(std::nearbyint(static_cast<double>(v) * 10'000'000)); };
  std::vector<std::pair<Key, std::uint32_t>> keyed;
  for (std::uint32_t i = 0; i < corners.size(); ++i)
    keyed.emplace_back(Key{k(corners[i][0]), k(corners[i][1]), k(corners[i][2])}, i);
  // Stability matters: among equal keys the earliest corner stays in front, and its position is
  // the one kept.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MeshPart part;
  part.indices.resize(corners.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // A new position starts wherever the key changes, so positions are numbered in key order.
    if (i == 0 || keyed[i].first != keyed[i - 1].first) part.positions.push_back(corners[keyed[i].second]);
    // Written to the corner's original slot, so triangles keep their input order and winding
    // although the positions are sorted.
    part.indices[keyed[i].second] = static_cast<std::uint32_t>(part.positions.size() - 1);
  }
  return part;
}

TEST(WeldTriangles, SameAsTheStableSortOfEveryKey) {
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes failures repeatable.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Corners on a coarse grid (many shared), jittered below and across the weld grid's step.
  auto mesh = [&](int triangles, double spread, double jitter) {
    std::vector<Triangle2> out;
    for (int i = 0; i < triangles; ++i) {
      Triangle2 t;
      for (auto& p : t) {
        // With no jitter there are at most 64 x 64 = 4096 places for the 6000 corners of 2000
        // triangles, so some must coincide.
        p.x = static_cast<double>(next() % 64) * spread + static_cast<double>(next() % 5) * jitter;
        p.y = static_cast<double>(next() % 64) * spread - static_cast<double>(next() % 5) * jitter;
      }
      out.push_back(t);
    }
    return out;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Triangle2 flat{{{1, 1}, {1, 1}, {1, 1}}};
  const Triangle2 zeros{{{0.0, -0.0}, {-0.0, 0.0}, {0.0, 0.0}}};
  // A jitter of 0.00005 mm is half a grid step, so multiples of it fall both within and across
  // steps; 0.000123 is more than one step.
  const std::vector<std::pair<std::string, std::vector<Triangle2>>> cases = {
      {"shared corners", mesh(2000, 0.25, 0.0)},
      {"corners a grid step apart", mesh(2000, 0.25, 0.00005)},
      {"every corner apart", mesh(500, 13.7, 0.000123)},
      {"degenerate and signed zeros", {flat, zeros, flat, Triangle2{{{1, 1}, {0, 0}, {-0.0, 1}}}}},
      {"corners that are not finite", {Triangle2{{{nan, 0}, {0, 0}, {1, 1}}}, flat,
                                       Triangle2{{{0, inf}, {0, 0}, {1, 1}}}, Triangle2{{{1e300, 0}, {1, 1}, {0, 0}}}}},
      // Too far apart to pack into one integer: the general path.
      {"a span of kilometres", {Triangle2{{{-1e9, 3}, {1e9, 3}, {0, 1e9}}}, Triangle2{{{1e9, 3}, {0, 1e9}, {5, 5}}}}},
      {"beyond the grid's range", {Triangle2{{{1e30, 1e30}, {-1e30, 0}, {0, 0}}}, Triangle2{{{1e30, 1e30}, {2e30, 0}, {0, 0}}}}},
  };
  for (const auto& [name, triangles] : cases) {
    SCOPED_TRACE(name);
    const MeshPart want = weld_by_stable_sort(triangles), got = weld_triangles(triangles);
    EXPECT_EQ(got.indices, want.indices);
    // Fatal on a mismatch, because the loop below indexes both lists by the wanted size.
    ASSERT_EQ(got.positions.size(), want.positions.size());
    // Bits are compared because 0.0 == -0.0 would hide a weld that kept the wrong corner's signed
    // zero.
    for (std::size_t i = 0; i < want.positions.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(std::bit_cast<std::uint32_t>(got.positions[i][k]), std::bit_cast<std::uint32_t>(want.positions[i][k]));
  }
}

TEST(HeroLayers, LabelDrawnTwice) {
  const auto tris = layout_label_text("A", 0.5, 1, 2, "left", false);
  double lo = 1e300, hi = -1e300;
  for (const auto& t : tris)
    for (auto p : t) lo = std::min(lo, p.y), hi = std::max(hi, p.y);
  // Mirroring about the middle of the text swaps its top and bottom edges, so the copy covers the
  // same y range.
  const double mid = (lo + hi) / 2;
  auto mirrored = mirror_label_triangles(tris, mid);
  ASSERT_EQ(mirrored.size(), tris.size());
  EXPECT_DOUBLE_EQ(mirrored[0][0].y, 2 * mid - tris[0][0].y);
  EXPECT_EQ(mirrored[0][0].x, tris[0][0].x);

  // In a drawn hero: both copies on the plane around y = -0.002 m, facing opposite ways.
  Footprint fp;
  // Two pads get no pin-1 dot, so the labels are child 1 below.
  fp.pads = {pad("1", 0, 2), pad("2", 2, 2)};
  GlbFile glb = box_model();
  ArtworkBudget budget;
  ASSERT_TRUE(draw_hero_layers(glb, fp, {{"1", "A"}, {"2", "B"}}, pad_dash_style(fp.pads), budget).has_value());
  // Written and read back, so the accessor bounds checked are those of the finished file.
  auto bytes = write_glb(glb).value();
  GlbFile back = read_glb(bytes).value();
  const Json& node = back.json["nodes"][root_node(back)["children"][1].get<std::size_t>()];
  const Json& mesh = back.json["meshes"][node["mesh"].get<std::size_t>()];
  ASSERT_EQ(mesh["primitives"].size(), 2u);
  for (int part = 0; part < 2; ++part) {
    const Json& acc = back.json["accessors"][mesh["primitives"][part]["attributes"]["POSITION"].get<std::size_t>()];
    EXPECT_EQ(acc["min"][2].get<float>(), kOverlayPlaneZ);
    EXPECT_EQ(acc["max"][2].get<float>(), kOverlayPlaneZ);
    EXPECT_LT(acc["min"][1].get<double>(), -0.002 + 0.0005);
    EXPECT_GT(acc["max"][1].get<double>(), -0.002 - 0.0005);
  }
  // Degenerate triangles: the top copy swaps them, the mirrored copy keeps them.
  const Triangle2 flat{{{0, 0}, {1, 0}, {2, 0}}};
  // A triangle without area has no winding to judge by, so the result for it is fixed here:
  // corners 1 and 2 change places for the top copy only.
  EXPECT_EQ(orient_triangles({flat}, true)[0][1], flat[2]);
  EXPECT_EQ(orient_triangles(mirror_label_triangles(std::vector{flat}, 0), false)[0][1], flat[1]);
}

TEST(HeroLayers, TriangleCap) {
  Footprint fp;
  // Dashes round a pad 1e30 mm wide could never all be built, so the cap has to refuse before
  // making them.
  fp.pads = {pad("1", 0, 0, 1e30, 1)};
  GlbFile glb = box_model();
  ArtworkBudget budget;
  auto r = draw_hero_layers(glb, fp, {}, pad_dash_style(fp.pads), budget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "the hero artwork would need more than 4000000 triangles");
}

TEST(HeroLayers, TestBudget) {
  Footprint fp;
  // 10,000 pads against 100,000 silkscreen items give the 10^9 pairs.
  for (int i = 0; i < 10000; ++i) fp.pads.push_back(pad(std::to_string(i + 1), i * 1.0, 0, 0.5, 0.5));
  for (int i = 0; i < 100000; ++i)
    fp.silk.push_back(SilkItem{{{i * 0.1, -5}, {i * 0.1 + 0.05, -5}}, 0.1, false});
  GlbFile glb = box_model();
  // The labels alone would test 10^9 boxes; a budget already mostly spent keeps the test quick
  // under the sanitizers (the benchmark runs the full one).
  ArtworkBudget budget;
  budget.tests_left = 20'000'000;
  auto r = draw_hero_layers(glb, fp, {}, pad_dash_style(fp.pads), budget);
  ASSERT_FALSE(r.has_value());
  // The message gives the full limit, not the lowered amount this run started with.
  EXPECT_EQ(r.error().text(), "the hero artwork would need more than 1000000000 geometry tests");
}

TEST(HeroLayers, DrawnBoxStaysValidGltf) {
  const char* out = std::getenv("ZORV_GLTF_VALIDATE_DIR");
  // The test itself checks only that drawing succeeds; it leaves a file in the named folder for a
  // validator to read.
  if (out == nullptr) GTEST_SKIP() << "ZORV_GLTF_VALIDATE_DIR is not set";
  GlbFile glb = box_model();
  // Without a silkscreen mark the dot is added too, so the file holds all three layers and the
  // extra dot.
  const Footprint fp = dip8(false);
  ArtworkBudget budget;
  ASSERT_TRUE(draw_hero_layers(glb, fp, {{"1", "VCC"}, {"2", "~{RESET}"}}, pad_dash_style(fp.pads), budget));
  std::ofstream(std::filesystem::path(out) / "box_with_hero_layers.glb", std::ios::binary) << write_glb(glb).value();
}

}  // namespace
}  // namespace zw::hero
