#pragma once
// The GLB container (glTF 2.0 binary form): reading and writing it, the world-space points of
// its meshes, and the few scene additions the hero makes. The glTF document is kept as one JSON
// value and the BIN chunk as bytes; nothing else of glTF is modelled.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace zw::hero {

struct GlbFile {
  Json json;                       // the glTF document
  std::vector<std::uint8_t> bin;   // the BIN chunk; empty when there is none
};

// Row-major 4x4 transform: m[row][column].
using Mat4 = std::array<std::array<double, 4>, 4>;
using Point3 = std::array<double, 3>;

inline constexpr std::uint64_t kMaxNodeVisits = 1'000'000;
inline constexpr std::uint64_t kMaxMeshPoints = 4'194'304;

// The bytes of a GLB file in, the container out. Errors: "not a GLB file", "truncated GLB
// chunk", "GLB has no JSON chunk", or the JSON reader's message. Safe on any bytes.
Result<GlbFile> read_glb(std::string_view bytes);
// The glTF document alone, the chunks checked as read_glb checks them (the BIN chunk not copied).
Result<Json> read_glb_json(std::string_view bytes);

// The bytes of the GLB file; fails only when it would not fit the 32-bit length field.
Result<std::string> write_glb(const GlbFile& glb);
// The same bytes in three pieces, for writing without a copy of the BIN chunk: the header, the
// JSON chunk and the BIN chunk's header; the BIN bytes (glb.bin itself); the BIN chunk's padding.
struct GlbPieces {
  std::string head;
  std::string_view bin;
  std::string_view padding;
};
Result<GlbPieces> glb_pieces(const GlbFile& glb);

// Every mesh vertex of the default scene in world space, in walk order; points that are not
// finite are left out. Bounded work: more than kMaxNodeVisits visits or kMaxMeshPoints points
// fail.
Result<std::vector<Point3>> collect_mesh_points(const GlbFile& glb);
// The same points handed to `visit` one at a time, in the same order, none of them kept: for a
// caller that only sums them up. Fails as collect_mesh_points does.
Result<void> for_each_mesh_point(const GlbFile& glb, const std::function<void(const Point3&)>& visit);

Mat4 identity_transform();
// The product a x b.
Mat4 compose_transform(const Mat4& a, const Mat4& b);

// The array under `key` of the document, made (an empty array, a new key going last) when the
// value there is not an array. A document that is not an object becomes an empty one first.
Json& ensure_top_level_array(Json& doc, std::string_view key);

// Appends an unlit, alpha-blended material; returns its index.
std::uint64_t add_unlit_material(Json& doc, std::string_view name, const std::array<double, 4>& rgba,
                                 bool double_sided);

// One triangle-list primitive to append.
struct MeshPart {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::uint32_t> indices;  // three per triangle
  std::uint64_t material = 0;
};

// The most that append_mesh_node adds to `bin` for these parts (alignment padding included), for
// a caller that reserves once for several meshes.
std::size_t mesh_bytes(std::span<const MeshPart> parts);

// Appends the parts' vertex data to `bin` and a mesh with a node holding it; returns the node's
// index, or nothing (and no change at all) when every part lacks indices.
std::optional<std::uint64_t> append_mesh_node(GlbFile& glb, std::string_view name, std::span<const MeshPart> parts);

// Appends a node with the given children and adds it to the default scene's roots (a missing
// `scenes` gets one scene; an index past the scenes leaves the node in no scene).
void add_scene_root(GlbFile& glb, std::string_view name, std::span<const std::uint64_t> children);

// Pads `bin` to 4 bytes, records its length in buffer 0 and names KHR_materials_unlit in
// `extensionsUsed`. Call once after all vertex data is appended.
void set_glb_buffer(GlbFile& glb);

}  // namespace zw::hero
