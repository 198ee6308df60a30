/*
 * Builds GLB files in memory and loads fixture text from disk for tests. The box builder packs
 * corner positions and then triangle indices into one binary string, describes those byte ranges
 * in a JSON document, and hands both to the container writer, which adds the header and chunk
 * lengths. Every binary number passes through one little-endian helper, so the bytes do not depend
 * on the host.
 */
#include "support/hero_fixtures.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/test_paths.h"

namespace zw::test {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::filesystem::path hero_fixture_dir() { return std::filesystem::path(kFixturesDir) / "component_hero"; }

// Binary mode keeps line endings as stored. A file that cannot be opened gives an empty string,
// not an error.
std::string hero_fixture_text(const std::string& name) {
  std::ifstream in(hero_fixture_dir() / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string le_floats(std::initializer_list<float> values) {
  std::string out;
  for (float f : values) {
    std::uint32_t bits;
    // Copies the float's bit pattern; a cast would convert the value instead, turning 1.5 into 1.
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
  }
  return out;
}

std::string le_u32s(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (auto v : values) put_u32(out, v);
  return out;
}

std::string glb_bytes(const Json& doc, const std::string& bin) {
  // Both chunks are padded before any length is written, so the lengths below count the padding.
  std::string text = doc.dump();
  while (text.size() % 4 != 0) text.push_back(' ');
  std::string data = bin;
  while (data.size() % 4 != 0) data.push_back('\0');
  std::string out = "glTF";
  put_u32(out, 2);
  // Total size: 12 header bytes, 8 for each chunk's length and type, and the padded contents. An
  // empty BIN chunk adds nothing.
  put_u32(out, static_cast<std::uint32_t>(12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size())));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put_u32(out, 0x4E4F534A);
  out += text;
  if (!data.empty()) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put_u32(out, 0x004E4942);
    out += data;
  }
  return out;
}

std::string make_box_glb(const std::array<double, 3>& size, const std::array<double, 3>& center) {
  // Half extents are narrowed to float once and reused for the accessor's min and max, so the
  // bounds match the stored corners.
  const float hx = static_cast<float>(size[0] / 2), hy = static_cast<float>(size[1] / 2),
              hz = static_cast<float>(size[2] / 2);
  std::string bin;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the sign of x, y and z: corner 5 (binary 101) is +x, -y, +z. The
    // triangle indices rely on this numbering.
    bin += le_floats({i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
  }
  // 8 corners of 12 bytes give 96, so the indices start on a 4-byte boundary.
  const std::size_t positions_bytes = bin.size();
  // Two triangles per face, wound outwards.
  bin += le_u32s({0, 2, 1, 1, 2, 3,    // -z
                  4, 5, 6, 5, 7, 6,    // +z
                  0, 1, 4, 1, 5, 4,    // -y
                  2, 6, 3, 3, 6, 7,    // +y
                  0, 4, 2, 2, 4, 6,    // -x
                  1, 3, 5, 3, 7, 5});  // +x
  const std::size_t index_bytes = bin.size() - positions_bytes;
  Json doc = {
      {"asset", {{"version", "2.0"}, {"generator", "zorv-wiki tests"}}},
      {"scene", 0},
      {"scenes", Json::array({{{"nodes", Json::array({0})}}})},
      {"nodes", Json::array({{{"name", "box"}, {"mesh", 0}, {"translation", Json::array({center[0], center[1], center[2]})}}})},
      {"meshes", Json::array({{{"name", "box"},
                               {"primitives", Json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}})},
      {"accessors", Json::array({{{"bufferView", 0},
                                  {"componentType", 5126},
                                  {"count", 8},
                                  {"type", "VEC3"},
                                  {"min", Json::array({-hx, -hy, -hz})},
                                  {"max", Json::array({hx, hy, hz})}},
                                 {{"bufferView", 1}, {"componentType", 5125}, {"count", 36}, {"type", "SCALAR"}}})},
      {"bufferViews", Json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions_bytes}, {"target", 34962}},
                                   {{"buffer", 0},
                                    {"byteOffset", positions_bytes},
                                    {"byteLength", index_bytes},
                                    {"target", 34963}}})},
      {"buffers", Json::array({{{"byteLength", bin.size()}}})},
  };
  return glb_bytes(doc, bin);
}

}  // namespace zw::test
