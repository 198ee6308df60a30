// The GLB container: reading, writing, world-space mesh points, the scene writers, and hostile
// files answered at once.
#include "core/component_hero/glb.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "support/hero_fixtures.h"
#include "support/json_util.h"

namespace zw::hero {
namespace {

using test::glb_bytes;
using test::le_floats;
using test::le_u32s;

std::string header(std::uint32_t total = 0) {
  std::string out = "glTF";
  out += le_u32s({2, total});
  return out;
}

std::string chunk(std::uint32_t type, const std::string& data, std::optional<std::uint32_t> length = {}) {
  return le_u32s({length.value_or(static_cast<std::uint32_t>(data.size())), type}) + data;
}

constexpr std::uint32_t kJson = 0x4E4F534A, kBin = 0x004E4942;

std::string error_of(const std::string& bytes) {
  auto r = read_glb(bytes);
  return r ? std::string("(read)") : r.error().text();
}

TEST(ReadGlb, ContainerRules) {
  EXPECT_EQ(error_of(std::string(19, 'x')), "not a GLB file");
  EXPECT_EQ(error_of("glTX" + std::string(16, '\0')), "not a GLB file");
  EXPECT_EQ(error_of(header() + chunk(0x12345678, "")), "GLB has no JSON chunk");
  EXPECT_EQ(error_of(header() + chunk(kJson, "{}  ") + chunk(kBin, "ab", 3)), "truncated GLB chunk");
  EXPECT_EQ(error_of(header() + chunk(kJson, "{}", 0xFFFFFFFF)), "truncated GLB chunk");

  // NUL and space padding, a later JSON chunk winning, unaligned chunks, trailing bytes.
  auto r = read_glb(header() + chunk(kJson, std::string("{\"a\":1}\0\0 \0", 11)) + chunk(kJson, "[1,2]") +
                    chunk(kBin, "xyz") + chunk(0x7, "skip") + "1234567");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(json::compact(r->json), "[1,2]");
  EXPECT_EQ(std::string(r->bin.begin(), r->bin.end()), "xyz");

  // The JSON reader's own messages.
  for (const std::string& text : {std::string("\xEF\xBB\xBF{}"), std::string("[\"\xFF\"]"), std::string("[1e999]"),
                                  std::string(300, '[') + std::string(300, ']'), std::string("{")}) {
    auto bad = read_glb(header() + chunk(kJson, text));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), json::parse(text).error().text());
  }
}

TEST(WriteGlb, ByteLayout) {
  GlbFile glb{Json::array({1, 2}), {}};
  std::string bytes = write_glb(glb).value();
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes, header(28) + chunk(kJson, "[1,2]   "));
  EXPECT_EQ(json::compact(read_glb(bytes).value().json), "[1,2]");

  glb.bin = {1, 2, 3, 4, 5};
  bytes = write_glb(glb).value();
  EXPECT_EQ(bytes, header(44) + chunk(kJson, "[1,2]   ") + chunk(kBin, std::string("\1\2\3\4\5\0\0\0", 8)));
}

// A document with `nodes`, one mesh reading accessor 0 through view 0, and scene 0 of `roots`.
Json scene_doc(Json nodes, Json roots, Json accessor = Json{{"bufferView", 0}, {"count", 1}}) {
  return Json{{"scene", 0},
              {"scenes", Json::array({{{"nodes", std::move(roots)}}})},
              {"nodes", std::move(nodes)},
              {"meshes", Json::array({{{"primitives", Json::array({{{"attributes", {{"POSITION", 0}}}}})}}})},
              {"accessors", Json::array({std::move(accessor)})},
              {"bufferViews", Json::array({{{"buffer", 0}}})}};
}

std::vector<Point3> points_of(const Json& doc, const std::string& bin) {
  GlbFile glb = read_glb(glb_bytes(doc, bin)).value();
  auto points = collect_mesh_points(glb);
  EXPECT_TRUE(points) << points.error().text();
  return points.value_or(std::vector<Point3>{});
}

TEST(MeshPoints, TheBoxInWorldSpace) {
  GlbFile glb = read_glb(test::make_box_glb({2, 4, 6}, {10, 20, 30})).value();
  auto points = collect_mesh_points(glb).value();
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points.front(), (Point3{9, 18, 27}));
  EXPECT_EQ(points.back(), (Point3{11, 22, 33}));
}

TEST(MeshPoints, Transforms) {
  const std::string one = le_floats({1, 2, 3});
  // translation, rotation (90 degrees about z) and scale: T x R x S.
  const double h = std::sqrt(0.5);
  auto p = points_of(scene_doc(Json::array({{{"mesh", 0},
                                             {"translation", {10, 0, 0}},
                                             {"rotation", {0, 0, h, h}},
                                             {"scale", {2, 2, 2}}}}),
                               {0}),
                     one);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NEAR(p[0][0], 10 - 4, 1e-12);
  EXPECT_NEAR(p[0][1], 2, 1e-12);
  EXPECT_NEAR(p[0][2], 6, 1e-12);

  // A column-major matrix; a 15-entry one is ignored for the TRS fields.
  Json matrix = Json::array({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
  p = points_of(scene_doc(Json::array({{{"mesh", 0}, {"matrix", matrix}, {"translation", {100, 0, 0}}}}), {0}), one);
  EXPECT_EQ(p.at(0), (Point3{6, 8, 10}));
  Json short_matrix = matrix;
  short_matrix.erase(15);
  p = points_of(scene_doc(Json::array({{{"mesh", 0}, {"matrix", short_matrix}, {"translation", {100, 0, 0}}}}), {0}),
                one);
  EXPECT_EQ(p.at(0), (Point3{101, 2, 3}));

  // A two-entry rotation is no rotation; a scale entry that is not a number is 0; a short scale
  // keeps 1 for the rest.
  p = points_of(scene_doc(Json::array({{{"mesh", 0}, {"rotation", {1, 0}}, {"scale", {"x", 3}}}}), {0}), one);
  EXPECT_EQ(p.at(0), (Point3{0, 6, 3}));

  // Parents compose with children.
  p = points_of(scene_doc(Json::array({{{"children", {1}}, {"translation", {1, 1, 1}}}, {{"mesh", 0}, {"scale", {2}}}}),
                          {0}),
                one);
  EXPECT_EQ(p.at(0), (Point3{3, 3, 4}));
}

TEST(MeshPoints, WalkOrderDepthAndIndices) {
  const std::string one = le_floats({0, 0, 0});
  // Roots are walked last first; children come before the next root.
  Json nodes = Json::array({{{"mesh", 0}, {"translation", {1, 0, 0}}},
                            {{"mesh", 0}, {"translation", {2, 0, 0}}, {"children", {0}}}});
  auto p = points_of(scene_doc(nodes, {0, 1}), one);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0][0], 2);
  EXPECT_EQ(p[1][0], 3);
  EXPECT_EQ(p[2][0], 1);

  // A chain of 66 nodes: depths 0 to 64 give points, the 66th does not.
  Json chain = Json::array();
  for (int i = 0; i < 66; ++i) {
    Json n = {{"mesh", 0}, {"translation", {1, 0, 0}}};
    if (i < 65) n["children"] = {i + 1};
    chain.push_back(n);
  }
  p = points_of(scene_doc(chain, {0}), one);
  ASSERT_EQ(p.size(), 65u);
  EXPECT_EQ(p.back()[0], 65);

  // Indices that are out of range, negative, floats or texts everywhere: nothing, no failure.
  Json odd = Json::array({{{"mesh", 7}, {"children", {99, -1, 1.0, "1"}}}, {{"mesh", 0}}});
  EXPECT_TRUE(points_of(scene_doc(odd, {5, -1, 0.0, "0", 0}), one).empty());
  Json doc = scene_doc(Json::array({{{"mesh", 0}}}), {0});
  doc["scene"] = 3;
  EXPECT_TRUE(points_of(doc, one).empty());
  doc["scene"] = 0;
  doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 4;
  EXPECT_TRUE(points_of(doc, one).empty());
  doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 0;
  doc["accessors"][0]["bufferView"] = 2;
  EXPECT_TRUE(points_of(doc, one).empty());
  doc["accessors"][0].erase("bufferView");
  EXPECT_TRUE(points_of(doc, one).empty());
  EXPECT_TRUE(points_of(Json{{"scenes", 1}}, one).empty());
}

TEST(MeshPoints, AccessorReading) {
  // A normalized unsigned byte of 255 is 1.0; a stride and offsets pick the element.
  Json doc = scene_doc(Json::array({{{"mesh", 0}}}), {0},
                       Json{{"bufferView", 0}, {"count", 2}, {"componentType", 5121}, {"normalized", true},
                            {"byteOffset", 1}});
  doc["bufferViews"][0]["byteStride"] = 4;
  doc["bufferViews"][0]["byteOffset"] = 1;
  auto p = points_of(doc, std::string("\0\0\xFF\x00\x33\0\0\0\0\0", 10));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (Point3{1.0, 0, 0.2}));
  EXPECT_EQ(p[1], (Point3{0, 0, 0}));

  // Signed 16-bit normalized, unsigned 32-bit never scaled, unknown types read 0.
  doc = scene_doc(Json::array({{{"mesh", 0}}}), {0},
                  Json{{"bufferView", 0}, {"count", 1}, {"componentType", 5122}, {"normalized", true}});
  p = points_of(doc, le_u32s({0x80017FFF, 0}));
  EXPECT_EQ(p.at(0), (Point3{1.0, -1.0, 0}));
  doc["accessors"][0]["componentType"] = 5125;
  p = points_of(doc, le_u32s({7, 8, 9}));
  EXPECT_EQ(p.at(0), (Point3{7, 8, 9}));
  doc["accessors"][0]["componentType"] = 9999;
  EXPECT_EQ(points_of(doc, le_u32s({7, 8, 9})).at(0), (Point3{0, 0, 0}));
  // A count or type that is not an integer takes the default (none, float).
  doc["accessors"][0]["componentType"] = "5125";
  EXPECT_EQ(points_of(doc, le_floats({1, 2, 3})).at(0), (Point3{1, 2, 3}));
  doc["accessors"][0]["count"] = 1.0;
  EXPECT_TRUE(points_of(doc, le_floats({1, 2, 3})).empty());

  // The last element ends past the BIN chunk: its missing components read 0.
  doc = scene_doc(Json::array({{{"mesh", 0}}}), {0}, Json{{"bufferView", 0}, {"count", 2}});
  doc["bufferViews"][0]["byteStride"] = 8;
  p = points_of(doc, le_floats({1, 2, 3, 4}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (Point3{1, 2, 3}));
  EXPECT_EQ(p[1], (Point3{3, 4, 0}));

  // Elements wholly past the end give the one point of the origin, once.
  doc = scene_doc(Json::array({{{"mesh", 0}, {"translation", {5, 0, 0}}}}), {0}, Json{{"bufferView", 0}, {"count", 5}});
  p = points_of(doc, le_floats({1, 2, 3}));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1], (Point3{5, 0, 0}));

  // Points that are not finite are left out.
  p = points_of(scene_doc(Json::array({{{"mesh", 0}}}), {0}, Json{{"bufferView", 0}, {"count", 3}}),
                le_floats({NAN, 0, 0, 1, 1, 1, INFINITY, 0, 0}));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], (Point3{1, 1, 1}));
}

// The hostile models, as bytes.
std::string huge_count_model() {
  Json doc = scene_doc(Json::array({{{"mesh", 0}}}), {0},
                       Json{{"bufferView", 0}, {"count", std::uint64_t{1} << 63}, {"byteOffset", UINT64_MAX - 8}});
  return glb_bytes(doc, le_floats({1, 2, 3}));
}
std::string zero_stride_model() {
  Json doc = scene_doc(Json::array({{{"mesh", 0}}}), {0}, Json{{"bufferView", 0}, {"count", 1'000'000'000'000ull}});
  doc["bufferViews"][0]["byteStride"] = 0;
  return glb_bytes(doc, le_floats({1, 2, 3}));
}
std::string fan_out_model() {
  Json nodes = Json::array();
  for (int level = 0; level < 3; ++level) {
    Json children = Json::array();
    for (int i = 0; i < 1000; ++i) children.push_back(level + 1);
    nodes.push_back({{"children", children}});
  }
  nodes.push_back({{"mesh", 0}});
  return glb_bytes(scene_doc(nodes, {0}), le_floats({1, 2, 3}));
}
// Overlapping byte elements: `count` points from a BIN chunk of `count` + 2 bytes.
std::string many_points_model(std::uint64_t count) {
  Json doc = scene_doc(Json::array({{{"mesh", 0}}}), {0},
                       Json{{"bufferView", 0}, {"count", count}, {"componentType", 5121}});
  doc["bufferViews"][0]["byteStride"] = 1;
  std::string bin(count + 2, '\1');
  return glb_bytes(doc, bin);
}

TEST(MeshPointsHostile, AnsweredAtOnce) {
  auto read = [](const std::string& bytes) { return collect_mesh_points(read_glb(bytes).value()); };
  auto huge = read(huge_count_model());
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->size(), 1u);
  auto zero = read(zero_stride_model());
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->size(), 1u);
  EXPECT_EQ(zero->at(0), (Point3{1, 2, 3}));

  auto fan = read(fan_out_model());
  ASSERT_FALSE(fan);
  EXPECT_EQ(fan.error().text(), "the model has more than 1000000 node visits");

  auto many = read(many_points_model(5'000'000));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "the model has more than 4194304 mesh points");
  auto most = read(many_points_model(kMaxMeshPoints));
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), kMaxMeshPoints);

  // A mesh of many primitives reached through many visits is bounded as well.
  Json prims = Json::array();
  for (int i = 0; i < 2000; ++i) prims.push_back({{"attributes", {{"POSITION", 9}}}});
  Json nodes = Json::array({{{"children", Json::array()}}, {{"mesh", 0}}});
  for (int i = 0; i < 1000; ++i) nodes[0]["children"].push_back(1);
  Json doc = scene_doc(nodes, {0});
  doc["meshes"][0]["primitives"] = prims;
  auto wide = read(glb_bytes(doc, ""));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), "the model has more than 1000000 node visits");
}

#ifndef ZORV_SANITIZED_BUILD
TEST(MeshPointsHostile, PeakMemoryStaysBounded) {
  // Each model is made in the child, so the peak is the child's own.
  const std::vector<std::string (*)()> models = {huge_count_model, zero_stride_model, fan_out_model,
                                                 [] { return many_points_model(5'000'000); }};
  for (std::size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(i);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto glb = read_glb(models[i]());
      if (glb) (void)collect_mesh_points(*glb);
      ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // ru_maxrss is in KiB; it includes what the child inherited from this process.
    EXPECT_LT(usage.ru_maxrss, 256 * 1024);
  }
}
#endif

// ---- writers ------------------------------------------------------------------------------

TEST(GlbWriters, BoxGainsMaterialsAndAMeshNode) {
  GlbFile glb = read_glb(test::make_box_glb({0.002, 0.001, 0.0005}, {0, 0.00025, 0})).value();
  const std::size_t bin_before = glb.bin.size();
  EXPECT_EQ(add_unlit_material(glb.json, "pads", {1.0, 0.5, 0.0, 0.8}, true), 0u);
  EXPECT_EQ(add_unlit_material(glb.json, "odd", {NAN, 0, 0, 1}, false), 1u);

  MeshPart part;
  part.positions = {{-0.001f, 0, -0.00002f}, {0.001f, 0, -0.00002f}, {0, 0.0013f, -0.00002f}, {NAN, 5, 5}};
  part.indices = {0, 1, 2};
  part.material = 0;
  MeshPart empty;
  MeshPart second;
  second.positions = {{1, 2, 3}};
  second.indices = {0, 0, 0};
  second.material = 1;
  const std::vector<MeshPart> parts = {part, empty, second};
  auto node = append_mesh_node(glb, "artwork pads", parts);
  ASSERT_EQ(node, 1u);
  const std::uint64_t children[] = {*node};
  add_scene_root(glb, "artwork", children);
  set_glb_buffer(glb);
  set_glb_buffer(glb);

  GlbFile back = read_glb(write_glb(glb).value()).value();
  const Json& doc = back.json;
  EXPECT_EQ(json::compact(doc["materials"][0]),
            R"({"name":"pads","pbrMetallicRoughness":{"baseColorFactor":[1.0,0.5,0.0,0.8],"metallicFactor":0.0,)"
            R"("roughnessFactor":1.0},"alphaMode":"BLEND","doubleSided":true,"extensions":{"KHR_materials_unlit":{}}})");
  EXPECT_TRUE(doc["materials"][1]["pbrMetallicRoughness"]["baseColorFactor"][0].is_null());
  EXPECT_EQ(json::compact(doc["nodes"][1]), R"({"name":"artwork pads","mesh":1})");
  EXPECT_EQ(json::compact(doc["nodes"][2]), R"({"name":"artwork","children":[1]})");
  EXPECT_EQ(json::compact(doc["scenes"][0]["nodes"]), "[0,2]");
  EXPECT_EQ(json::compact(doc["meshes"][1]),
            R"({"name":"artwork pads","primitives":[{"attributes":{"POSITION":2},"indices":3,"material":0},)"
            R"({"attributes":{"POSITION":4},"indices":5,"material":1}]})");
  const Json& pos = doc["accessors"][2];
  EXPECT_EQ(json::compact(pos).substr(0, 54), R"({"bufferView":2,"componentType":5126,"count":4,"type":)");
  EXPECT_EQ(pos["min"][0].get<double>(), static_cast<double>(-0.001f));
  EXPECT_EQ(pos["max"][0].get<double>(), static_cast<double>(0.001f));
  EXPECT_EQ(pos["max"][1].get<double>(), 5.0);
  EXPECT_EQ(pos["min"][2].get<double>(), static_cast<double>(-0.00002f));
  EXPECT_EQ(json::compact(doc["accessors"][3]), R"({"bufferView":3,"componentType":5125,"count":3,"type":"SCALAR"})");
  EXPECT_EQ(json::compact(doc["bufferViews"][2]),
            fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":48,"target":34962}})", bin_before));
  EXPECT_EQ(json::compact(doc["bufferViews"][3]),
            fmt::format(R"({{"buffer":0,"byteOffset":{},"byteLength":12,"target":34963}})", bin_before + 48));
  EXPECT_EQ(doc["buffers"][0]["byteLength"], back.bin.size());
  EXPECT_EQ(json::compact(doc["extensionsUsed"]), R"(["KHR_materials_unlit"])");

  // BIN bytes as appended: the box's, then the positions and indices.
  ASSERT_EQ(back.bin.size(), bin_before + 48 + 12 + 12 + 12);
  EXPECT_EQ(std::string(back.bin.begin() + bin_before, back.bin.begin() + bin_before + 12),
            le_floats({-0.001f, 0, -0.00002f}));
  EXPECT_EQ(std::string(back.bin.begin() + bin_before + 48, back.bin.begin() + bin_before + 60), le_u32s({0, 1, 2}));

  // The artwork's points join the box's.
  EXPECT_EQ(collect_mesh_points(back).value().size(), 8u + 3u + 1u);

}

// What the hero builder makes of a valid model stays valid glTF: the glTF validator check
// (ZORV_GLTF_VALIDATE_DIR set) reads the files this writes.
TEST(GlbWriters, ValidModelsStayValid) {
  const char* out = std::getenv("ZORV_GLTF_VALIDATE_DIR");
  if (out == nullptr) GTEST_SKIP() << "ZORV_GLTF_VALIDATE_DIR is not set";
  const std::string box = test::make_box_glb({0.002, 0.001, 0.0005}, {0, 0.00025, 0});
  GlbFile glb = read_glb(box).value();
  const std::uint64_t pads = add_unlit_material(glb.json, "pads", {1.0, 0.5, 0.0, 0.8}, true);
  const std::uint64_t silk = add_unlit_material(glb.json, "silk", {1, 1, 1, 1}, true);
  MeshPart a;
  a.positions = {{-0.001f, 0, -0.00002f}, {0.001f, 0, -0.00002f}, {0, 0.0013f, -0.00002f}, {0.001f, 0.0013f, -0.00002f}};
  a.indices = {0, 1, 2, 1, 3, 2};
  a.material = pads;
  MeshPart b;
  b.positions = {{0, 0, 0}, {0.0001f, 0, 0}, {0, 0.0001f, 0}};
  b.indices = {0, 1, 2};
  b.material = silk;
  const std::vector<MeshPart> first = {a};
  const std::vector<MeshPart> second = {b, a};
  const std::uint64_t layers[] = {append_mesh_node(glb, "pads", first).value(),
                                  append_mesh_node(glb, "silk", second).value()};
  add_scene_root(glb, "artwork", layers);
  set_glb_buffer(glb);
  std::ofstream(std::filesystem::path(out) / "box.glb", std::ios::binary) << box;
  std::ofstream(std::filesystem::path(out) / "box_with_artwork.glb", std::ios::binary) << write_glb(glb).value();
}

TEST(GlbWriters, EdgeCases) {
  // Parts without indices: none, nothing added, not even padding.
  GlbFile glb{Json{{"asset", {{"version", "2.0"}}}}, {1, 2, 3}};
  MeshPart no_indices;
  no_indices.positions = {{1, 2, 3}};
  const std::vector<MeshPart> parts = {no_indices, MeshPart{}};
  EXPECT_FALSE(append_mesh_node(glb, "x", parts).has_value());
  EXPECT_EQ(json::compact(glb.json), R"({"asset":{"version":"2.0"}})");
  EXPECT_EQ(glb.bin.size(), 3u);

  // scene 3 of two: the root node is added, no scene changes.
  glb.json = Json{{"scene", 3}, {"scenes", Json::array({{{"nodes", {0}}}, {{"nodes", Json::array()}}})}};
  const std::uint64_t kids[] = {4, 5};
  add_scene_root(glb, "root", kids);
  EXPECT_EQ(json::compact(glb.json),
            R"({"scene":3,"scenes":[{"nodes":[0]},{"nodes":[]}],"nodes":[{"name":"root","children":[4,5]}]})");
  // No scenes: one is made; a scene that is not an object leaves the root in none.
  glb.json = Json::object();
  add_scene_root(glb, "r", {});
  EXPECT_EQ(json::compact(glb.json), R"({"nodes":[{"name":"r","children":[]}],"scenes":[{"nodes":[0]}]})");
  glb.json = Json{{"scenes", {7}}};
  add_scene_root(glb, "r", {});
  EXPECT_EQ(json::compact(glb.json["scenes"]), "[7]");

  // ensure_top_level_array keeps an existing key's place and replaces a non-array.
  Json doc = {{"a", 1}, {"materials", "x"}, {"z", 2}};
  ensure_top_level_array(doc, "materials").push_back(1);
  EXPECT_EQ(json::compact(doc), R"({"a":1,"materials":[1],"z":2})");
  Json not_object = 5;
  ensure_top_level_array(not_object, "k");
  EXPECT_EQ(json::compact(not_object), R"({"k":[]})");

  // set_glb_buffer: no buffer for an empty BIN; a first buffer that is not an object is replaced;
  // other keys of buffer 0 stay.
  glb = GlbFile{Json::object(), {}};
  set_glb_buffer(glb);
  EXPECT_EQ(json::compact(glb.json), R"({"extensionsUsed":["KHR_materials_unlit"]})");
  glb = GlbFile{Json{{"buffers", {3}}, {"extensionsUsed", {"KHR_x"}}}, {1}};
  set_glb_buffer(glb);
  EXPECT_EQ(json::compact(glb.json), R"({"buffers":[{"byteLength":4}],"extensionsUsed":["KHR_x","KHR_materials_unlit"]})");
  glb = GlbFile{Json{{"buffers", Json::array({{{"name", "b"}, {"byteLength", 1}}})}}, {1, 2, 3, 4, 5}};
  set_glb_buffer(glb);
  set_glb_buffer(glb);
  EXPECT_EQ(json::compact(glb.json), R"({"buffers":[{"name":"b","byteLength":8}],"extensionsUsed":["KHR_materials_unlit"]})");
}

TEST(Transforms, Compose) {
  Mat4 a = identity_transform(), b = identity_transform();
  a[0][3] = 1;  // translate x by 1
  b[0][0] = 2;  // scale x by 2
  EXPECT_EQ(compose_transform(a, b)[0][0], 2);
  EXPECT_EQ(compose_transform(a, b)[0][3], 1);
  EXPECT_EQ(compose_transform(b, a)[0][3], 2);
}

}  // namespace
}  // namespace zw::hero
