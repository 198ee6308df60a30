/*
 * Reads a GLB's chunks into one JSON value plus the BIN bytes, walks the default scene to yield
 * mesh vertices in world space, and appends materials, meshes, nodes and scene roots before the
 * pair is written out again. The scene walk tolerates malformed glTF: a missing or mistyped member
 * ends that branch or takes a default, and only the visit and point limits make it fail. Appended
 * JSON records byte offsets into `bin`, so bytes already there must stay where they are.
 * set_glb_buffer comes after the last append and before writing, because it records the final
 * length.
 */
#include "core/component_hero/glb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "support/json_util.h"

namespace zw::hero {

namespace {

constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
constexpr std::uint64_t kMaxGlbBytes = 0xFFFFFFFFull;
// Scene roots are at depth 0, so nodes at depths 0 to 64 are walked; deeper ones are dropped
// without an error.
constexpr int kMaxDepth = 64;

// GLB data is little-endian; float elements are copied as they lie.
static_assert(std::endian::native == std::endian::little);

// Built byte by byte, so `p` needs no alignment; the caller has checked that four bytes are there.
// Each byte is widened to unsigned before its shift, since a promoted int holding 0x80 or more
// would reach the sign bit at << 24.
std::uint32_t load_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

template <class T>
void append_bytes(std::vector<std::uint8_t>& bin, const std::vector<T>& values) {
  // Copies the elements' memory as it is, which is right only for types without padding.
  const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
  bin.insert(bin.end(), first, first + values.size() * sizeof(T));
}
// The position view is written without a stride, so readers expect vertices packed 12 bytes apart;
// padding in the array would shift every vertex after the first.
static_assert(sizeof(std::array<float, 3>) == 12);

void pad_to_4(std::vector<std::uint8_t>& bin) {
  while (bin.size() % 4 != 0) bin.push_back(0);
}

// ---- reading the scene -------------------------------------------------------------------

double number_or(const Json* v, double fallback) {
  // Only absence takes the fallback: a scale of [2] becomes 2, 1, 1, while a non-numeric second
  // entry makes that axis 0, not 1.
  if (v == nullptr) return fallback;
  auto d = json::as_f64(*v);
  return d ? *d : 0.0;  // present but not a number: 0
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

// A 16-entry `matrix` wins over the separate members; one of any other length is ignored and
// translation, rotation and scale are used instead.
Mat4 local_transform(const Json& node) {
  Mat4 m = identity_transform();
  if (const Json* matrix = array_member(node, "matrix"); matrix != nullptr && matrix->size() == 16) {
    // The file lists the matrix column by column while Mat4 is row-major: entry 12 goes to row 0,
    // column 3, the x translation.
    for (std::size_t k = 0; k < 16; ++k) m[k % 4][k / 4] = number_or(&(*matrix)[k], 0.0);
    return m;
  }
  double t[3] = {0, 0, 0};
  if (const Json* tr = array_member(node, "translation"))
    for (std::size_t i = 0; i < 3; ++i) t[i] = number_or(json::element(*tr, i), 0.0);
  double s[3] = {1, 1, 1};
  if (const Json* sc = array_member(node, "scale"))
    for (std::size_t i = 0; i < 3; ++i) s[i] = number_or(json::element(*sc, i), 1.0);
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A rotation needs all four quaternion entries; a shorter array means no rotation.
  if (const Json* rot = array_member(node, "rotation"); rot != nullptr && rot->size() >= 4) {
    const double x = number_or(&(*rot)[0], 0.0), y = number_or(&(*rot)[1], 0.0);
    const double z = number_or(&(*rot)[2], 0.0), w = number_or(&(*rot)[3], 0.0);
    // The formula takes a unit quaternion. With x = y = 0 and z = w = 0.7071 the rows come out as
    // (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about z.
    const double q[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(r, q, sizeof r);
  }
  // T x R x S: the rotation's columns scaled, the translation in the last column.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m[row][col] = r[row][col] * s[col];
    m[row][3] = t[row];
  }
  return m;
}

// An unknown type keeps size 1, so stride and bounds arithmetic still work, and `known` tells
// read_component to give 0.
struct ComponentFormat {
  std::uint64_t size = 1;
  bool known = false;
};

ComponentFormat component_format(std::uint64_t type) {
  switch (type) {
    case 5120:
    case 5121:
      return {1, true};
    case 5122:
    case 5123:
      return {2, true};
    case 5125:
    case 5126:
      return {4, true};
    default:
      return {1, false};
  }
}

double read_component(const std::vector<std::uint8_t>& bin, std::uint64_t offset, std::uint64_t type,
                      bool normalized) {
  const ComponentFormat f = component_format(type);
  if (!f.known) return 0.0;
  // Tests the offset first so that the subtraction cannot wrap. A component not wholly inside
  // `bin` reads as 0.
  if (offset > bin.size() || bin.size() - offset < f.size) return 0.0;
  const unsigned char* p = bin.data() + offset;
  switch (type) {
    case 5120: {
      const double v = static_cast<std::int8_t>(p[0]);
      return normalized ? v / 127.0 : v;
    }
    case 5121: {
      const double v = p[0];
      return normalized ? v / 255.0 : v;
    }
    case 5122: {
      // The bytes are joined as unsigned and only then taken as signed: FE FF gives 0xFFFE, which
      // is -2.
      const double v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
      return normalized ? v / 32767.0 : v;
    }
    case 5123: {
      const double v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
      return normalized ? v / 65535.0 : v;
    }
    case 5125:
      // Four-byte components ignore `normalized`.
      return static_cast<double>(load_u32(p));
    default: {
      const std::uint32_t bits = load_u32(p);
      float f32;
      std::memcpy(&f32, &bits, sizeof f32);
      return f32;
    }
  }
}

// Walks the scene depth first with its own stack, so nesting does not use the call stack. It keeps
// references to the GlbFile's members and pointers into its JSON, so that file must outlive the
// walk and stay unchanged during it, `visit` callbacks included. The counters are not reset, so
// one collector serves one run.
class PointCollector {
 public:
  // Without `visit` the points are kept (points()); with it each goes to `visit` instead.
  PointCollector(const GlbFile& glb, const std::function<void(const Point3&)>* visit)
      : doc_(glb.json), bin_(glb.bin), visit_(visit) {}

  std::vector<Point3>& points() { return points_; }

  Result<void> run() {
    std::uint64_t scene_index = json::non_negative_integer(json::find(doc_, "scene")).value_or(0);
    const Json* scenes = json::find(doc_, "scenes");
    const Json* scene = scenes != nullptr ? json::element(*scenes, scene_index) : nullptr;
    const Json* roots = scene != nullptr ? array_member(*scene, "nodes") : nullptr;
    // A document without a usable scene or root list has no points; that is a success, not an
    // error.
    if (roots == nullptr) return ok();
    ZW_TRY_VOID(push_frame(identity_transform(), *roots, 0));
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      // A frame stays on the stack until its list is used up, so the walk returns to the remaining
      // siblings after a child's whole subtree.
      if (top.next == 0) {
        frames_.pop_back();
        continue;
      }
      // The last listed entry is walked first, as if every entry had been pushed on a stack.
      const Json& entry = (*top.list)[--top.next];
      auto index = json::non_negative_integer(&entry);
      if (!index) continue;
      // Copied out because visit may push a frame, and a growing `frames_` would leave `top`
      // dangling.
      const Mat4 parent = top.world;
      const int depth = top.child_depth;
      ZW_TRY_VOID(visit(parent, *index, depth));
    }
    return ok();
  }

 private:
  struct Frame {
    Mat4 world;
    const Json* list;
    std::size_t next;  // entries still to walk, taken from the end
    int child_depth;
  };

  // The limit itself is allowed: the 1,000,000th visit passes and the next one fails.
  Result<void> count_visits(std::uint64_t n) {
    visits_ += n;
    if (visits_ > kMaxNodeVisits) return Error::format("the model has more than {} node visits", kMaxNodeVisits);
    return ok();
  }

  // Counts the list's node entries as pushed, then walks them lazily, so the walk keeps one
  // frame per level however many entries a list has.
  Result<void> push_frame(const Mat4& world, const Json& list, int child_depth) {
    // The whole list is charged before any of it is walked. For [3, "x", 5] two visits are
    // counted, yet `next` starts at 3 because it indexes the list itself, and run skips the bad
    // entry.
    std::uint64_t entries = 0;
    for (const Json& e : list)
      if (json::non_negative_integer(&e)) ++entries;
    ZW_TRY_VOID(count_visits(entries));
    if (entries > 0) frames_.push_back(Frame{world, &list, list.size(), child_depth});
    return ok();
  }

  // The node's own mesh is added before its children are pushed, so its points come ahead of those
  // of its descendants. An index with no node behind it is ignored.
  Result<void> visit(const Mat4& parent, std::uint64_t index, int depth) {
    // This also ends cycles: a node listing itself as its only child is walked at depths 0 to 64
    // and then dropped. Cycles that branch are stopped by the visit limit.
    if (depth > kMaxDepth) return ok();
    const Json* nodes = json::find(doc_, "nodes");
    const Json* node = nodes != nullptr ? json::element(*nodes, index) : nullptr;
    if (node == nullptr) return ok();
    // The parent goes on the left, so a point passes through the node's own transform first.
    const Mat4 world = compose_transform(parent, local_transform(*node));
    if (auto mesh = json::non_negative_integer(json::find(*node, "mesh"))) ZW_TRY_VOID(add_mesh(world, *mesh));
    if (const Json* children = array_member(*node, "children")) ZW_TRY_VOID(push_frame(world, *children, depth + 1));
    return ok();
  }

  Result<void> add_mesh(const Mat4& world, std::uint64_t mesh_index) {
    const Json* meshes = json::find(doc_, "meshes");
    const Json* mesh = meshes != nullptr ? json::element(*meshes, mesh_index) : nullptr;
    const Json* primitives = mesh != nullptr ? array_member(*mesh, "primitives") : nullptr;
    if (primitives == nullptr) return ok();
    for (const Json& primitive : *primitives) {
      // Primitives are visits too: a node listed many times times many primitives stays bounded.
      ZW_TRY_VOID(count_visits(1));
      ZW_TRY_VOID(add_primitive(world, primitive));
    }
    return ok();
  }

  static Error too_many_points() { return Error::format("the model has more than {} mesh points", kMaxMeshPoints); }

  // False once the point limit is passed. Every element read counts, kept or not, so a flood of
  // unusable values is bounded too.
  bool add_point(const Mat4& world, double x, double y, double z) {
    if (++reads_ > kMaxMeshPoints) return false;
    Point3 p;
    for (int row = 0; row < 3; ++row)
      p[row] = world[row][0] * x + world[row][1] * y + world[row][2] * z + world[row][3];
    // Tested after the transform, which catches non-finite input as well as finite input that
    // overflows on the way.
    if (!(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))) return true;
    if (visit_ != nullptr) {
      (*visit_)(p);
    } else {
      points_.push_back(p);
    }
    return true;
  }

  // Room for the points an accessor can still give (those inside `bin`, one for the rest), so
  // a large model is not copied while it grows.
  void reserve_for(std::uint64_t base, std::uint64_t stride, std::uint64_t count, std::uint64_t size) {
    if (visit_ != nullptr) return;
    // Counts elements whose first component fits. With 100 bytes, base 0, stride 12 and size 4
    // that is 96 / 12 + 1 = 9, the last one starting at byte 96. An accessor claiming a million
    // elements then reserves room for 10, not a million.
    std::uint64_t inside = 0;
    if (base < bin_.size() && bin_.size() - base >= size)
      inside = stride == 0 ? 1 : (bin_.size() - base - size) / stride + 1;
    // `reads_` goes one past the limit when a walk fails, so it is clamped before the subtraction.
    const std::uint64_t room = kMaxMeshPoints - std::min(reads_, kMaxMeshPoints);
    const std::uint64_t wanted = std::min({count, inside + 1, room});
    const std::size_t needed = points_.size() + static_cast<std::size_t>(wanted);
    // Reserving at least double keeps growth cheap when a model has many small primitives;
    // reserving the exact need would reallocate for nearly each of them. Kept points never
    // outnumber `reads_`, so the cap cannot cut below `needed`.
    if (needed > points_.capacity())
      points_.reserve(std::min(std::max(needed, 2 * points_.capacity()), static_cast<std::size_t>(kMaxMeshPoints)));
  }

  // Follows POSITION to its accessor, then to the buffer view, then into `bin`; a broken link
  // gives no points. `indices` is not read, so each stored vertex counts once, however many
  // triangles use it.
  Result<void> add_primitive(const Mat4& world, const Json& primitive) {
    const Json* attributes = json::find(primitive, "attributes");
    auto a = attributes != nullptr ? json::non_negative_integer(json::find(*attributes, "POSITION")) : std::nullopt;
    if (!a) return ok();
    const Json* accessors = json::find(doc_, "accessors");
    const Json* accessor = accessors != nullptr ? json::element(*accessors, *a) : nullptr;
    if (accessor == nullptr) return ok();
    auto v = json::non_negative_integer(json::find(*accessor, "bufferView"));
    if (!v) return ok();
    const Json* views = json::find(doc_, "bufferViews");
    const Json* view = views != nullptr ? json::element(*views, *v) : nullptr;
    if (view == nullptr) return ok();

    const std::uint64_t type = json::non_negative_integer(json::find(*accessor, "componentType")).value_or(5126);
    const std::uint64_t count = json::non_negative_integer(json::find(*accessor, "count")).value_or(0);
    const Json* norm = json::find(*accessor, "normalized");
    const bool normalized = norm != nullptr && norm->is_boolean() && norm->get<bool>();
    const std::uint64_t size = component_format(type).size;
    // Without a stride the elements are packed, three components each: 12 bytes apart for floats,
    // 6 for two-byte types.
    const std::uint64_t stride = json::non_negative_integer(json::find(*view, "byteStride")).value_or(3 * size);
    const std::uint64_t view_offset = json::non_negative_integer(json::find(*view, "byteOffset")).value_or(0);
    const std::uint64_t accessor_offset = json::non_negative_integer(json::find(*accessor, "byteOffset")).value_or(0);
    std::uint64_t base = 0;
    // Both offsets come from the file and may be huge; an unchecked sum could wrap round and land
    // back inside `bin`.
    const bool base_overflows = __builtin_add_overflow(view_offset, accessor_offset, &base);

    // An offset beyond 64 bits is treated like one past the end of `bin`: all elements read as
    // zeros, and one point stands for them. No elements means no point.
    if (base_overflows) return count == 0 || add_point(world, 0, 0, 0) ? ok() : Result<void>(too_many_points());
    reserve_for(base, stride, count, size);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t step = 0, o = 0;
      // The order matters: `o` is usable only once neither step has overflowed, and the
      // subtraction only once `o` is known to lie within `bin`.
      const bool past = __builtin_mul_overflow(i, stride, &step) ||
                        __builtin_add_overflow(base, step, &o) || o > bin_.size() || bin_.size() - o < size;
      if (past) {
        // This element and every later one read as zeros: one point stands for them all.
        return add_point(world, 0, 0, 0) ? ok() : Result<void>(too_many_points());
      }
      // An element cut short by the end of `bin` goes to the slower reads below: with 8 bytes
      // left, x and y are read and z becomes 0.
      if (type == 5126 && bin_.size() - o >= 12) {
        // The common case, a whole float element: one copy instead of three checked reads.
        float v[3];
        std::memcpy(v, bin_.data() + o, sizeof v);
        if (!add_point(world, v[0], v[1], v[2])) return too_many_points();
        if (stride == 0) break;
        continue;
      }
      const double x = read_component(bin_, o, type, normalized);
      const double y = o + size < o ? 0.0 : read_component(bin_, o + size, type, normalized);
      const double z = o + 2 * size < o ? 0.0 : read_component(bin_, o + 2 * size, type, normalized);
      if (!add_point(world, x, y, z)) return too_many_points();
      // A zero stride reads the same element again and again: once adds all it can.
      if (stride == 0) break;
    }
    return ok();
  }

  const Json& doc_;
  const std::vector<std::uint8_t>& bin_;
  std::vector<Frame> frames_;
  const std::function<void(const Point3&)>* visit_;
  std::vector<Point3> points_;
  // Node entries and primitives share this count, and so share one limit.
  std::uint64_t visits_ = 0;
  std::uint64_t reads_ = 0;
};

// JSON has no way to write infinity or NaN, so they become null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json& top_level_object(GlbFile& glb) {
  if (!glb.json.is_object()) glb.json = Json::object();
  return glb.json;
}

}  // namespace

namespace {

// The chunks of a GLB; the BIN chunk is copied only when `keep_bin`.
Result<GlbFile> read_chunks(std::string_view bytes, bool keep_bin) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint64_t size = bytes.size();
  // 20 bytes are the 12-byte file header and the first chunk's 8-byte header. The size is tested
  // first, so the magic is never read past the end.
  if (size < 20 || load_u32(data) != kMagic) return Error("not a GLB file");
  GlbFile glb;
  bool have_json = false;
  std::uint64_t offset = 12;
  // `offset` never passes `size`, because each chunk's length is checked before it is added, so
  // this cannot wrap. Fewer than 8 bytes left at the end are ignored.
  while (size - offset >= 8) {
    const std::uint64_t length = load_u32(data + offset);
    const std::uint32_t type = load_u32(data + offset + 4);
    const std::uint64_t start = offset + 8;
    if (length > size - start) return Error("truncated GLB chunk");
    std::string_view chunk = bytes.substr(start, length);
    // Without `keep_bin` a BIN chunk is skipped like one of unknown type, though its length has
    // still been checked. When a chunk type repeats, the last one replaces those before it.
    if (type == kChunkBin && keep_bin) {
      const auto* first = reinterpret_cast<const std::uint8_t*>(chunk.data());
      glb.bin.assign(first, first + chunk.size());
    } else if (type == kChunkJson) {
      while (!chunk.empty() && (chunk.back() == '\0' || chunk.back() == ' ')) chunk.remove_suffix(1);
      // NUL is not JSON whitespace, so the padding has to be gone before the parse.
      glb.json = ZW_TRY(json::parse(chunk));
      have_json = true;
    }
    offset = start + length;
  }
  if (!have_json) return Error("GLB has no JSON chunk");
  return glb;
}

}  // namespace

Result<GlbFile> read_glb(std::string_view bytes) { return read_chunks(bytes, true); }

Result<Json> read_glb_json(std::string_view bytes) {
  GlbFile glb = ZW_TRY(read_chunks(bytes, false));
  // The move is spelled out because returning a member of a local would otherwise copy the whole
  // document.
  return std::move(glb.json);
}

// `bin` in the result is a view of glb.bin, so the pieces are usable only while `glb` lives and
// its bytes are not changed.
Result<GlbPieces> glb_pieces(const GlbFile& glb) {
  std::string text = json::compact(glb.json);
  while (text.size() % 4 != 0) text.push_back(' ');
  // Rounds up to a multiple of 4: 5 bytes become 8, with 3 bytes of padding, and 8 stay 8. An
  // empty `bin` gives 0, and then no BIN chunk is written.
  const std::uint64_t bin_padded = (static_cast<std::uint64_t>(glb.bin.size()) + 3) / 4 * 4;
  std::uint64_t total = 12 + 8 + static_cast<std::uint64_t>(text.size());
  if (bin_padded > 0) total += 8 + bin_padded;
  // Checked before any length is cast to 32 bits; each of them is smaller than the total, so none
  // is cut.
  if (total > kMaxGlbBytes) return Error("the GLB would be larger than 4 GiB");
  // Static, because the returned padding view points into it.
  static constexpr char kZeros[4] = {};
  GlbPieces out;
  // 28 is the file header, 12, plus two chunk headers of 8.
  out.head.reserve(28 + text.size());
  put_u32(out.head, kMagic);
  put_u32(out.head, 2);
  put_u32(out.head, static_cast<std::uint32_t>(total));
  put_u32(out.head, static_cast<std::uint32_t>(text.size()));
  put_u32(out.head, kChunkJson);
  out.head += text;
  if (bin_padded > 0) {
    put_u32(out.head, static_cast<std::uint32_t>(bin_padded));
    put_u32(out.head, kChunkBin);
    out.bin = std::string_view(reinterpret_cast<const char*>(glb.bin.data()), glb.bin.size());
    out.padding = std::string_view(kZeros, static_cast<std::size_t>(bin_padded - glb.bin.size()));
  }
  return out;
}

Result<std::string> write_glb(const GlbFile& glb) {
  GlbPieces pieces = ZW_TRY(glb_pieces(glb));
  // Moving the head out leaves the other two pieces valid, since they view memory outside it.
  std::string out = std::move(pieces.head);
  out.reserve(out.size() + pieces.bin.size() + pieces.padding.size());
  out += pieces.bin;
  out += pieces.padding;
  return out;
}

Result<std::vector<Point3>> collect_mesh_points(const GlbFile& glb) {
  PointCollector collector(glb, nullptr);
  ZW_TRY_VOID(collector.run());
  return std::move(collector.points());
}

// Points are handed over as they are found, so when a limit fails the walk the caller has already
// received those before it.
Result<void> for_each_mesh_point(const GlbFile& glb, const std::function<void(const Point3&)>& visit) {
  return PointCollector(glb, &visit).run();
}

Mat4 identity_transform() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
  return m;
}

// With column vectors the product applies `b` first and then `a`.
Mat4 compose_transform(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[r][k] * b[k][c];
      out[r][c] = sum;
    }
  return out;
}

// A value of another type under `key` is discarded. The reference returned holds only until
// another top-level key is added.
Json& ensure_top_level_array(Json& doc, std::string_view key) {
  if (!doc.is_object()) doc = Json::object();
  Json& value = doc[std::string(key)];
  if (!value.is_array()) value = Json::array();
  return value;
}

std::uint64_t add_unlit_material(Json& doc, std::string_view name, const std::array<double, 4>& rgba,
                                 bool double_sided) {
  Json& materials = ensure_top_level_array(doc, "materials");
  // Taken before the push, so it is the new material's index, ready for MeshPart::material.
  const std::uint64_t index = materials.size();
  Json colour = Json::array();
  // A component that is not finite becomes null, which keeps the list at four entries.
  for (double c : rgba) colour.push_back(finite_or_null(c));
  Json pbr = Json::object();
  pbr["baseColorFactor"] = std::move(colour);
  pbr["metallicFactor"] = 0.0;
  pbr["roughnessFactor"] = 1.0;
  Json material = Json::object();
  material["name"] = std::string(name);
  material["pbrMetallicRoughness"] = std::move(pbr);
  material["alphaMode"] = "BLEND";
  material["doubleSided"] = double_sided;
  material["extensions"] = Json{{"KHR_materials_unlit", Json::object()}};
  materials.push_back(std::move(material));
  return index;
}

std::size_t mesh_bytes(std::span<const MeshPart> parts) {
  std::size_t n = 0;
  // 3 is the most pad_to_4 can add before a part. Three positions and three indices count as 3 +
  // 36 + 12 = 51. The parts skipped here must be the ones append_mesh_node skips.
  for (const auto& part : parts)
    if (!part.indices.empty()) n += 3 + part.positions.size() * 12 + part.indices.size() * 4;
  return n;
}

// Each part becomes two buffer views, two accessors and one primitive; all primitives go into one
// mesh, held by one new node. The node is in no scene until add_scene_root or another node lists
// its index. Material indices are written as given, without a check.
std::optional<std::uint64_t> append_mesh_node(GlbFile& glb, std::string_view name, std::span<const MeshPart> parts) {
  bool any = false;
  for (const auto& part : parts) any = any || !part.indices.empty();
  if (!any) return std::nullopt;
  Json& doc = top_level_object(glb);
  // One allocation for every part: the BIN chunk is often megabytes already.
  glb.bin.reserve(glb.bin.size() + mesh_bytes(parts));
  Json primitives = Json::array();
  for (const auto& part : parts) {
    if (part.indices.empty()) continue;
    // Keeps both offsets multiples of 4, as positions take 12 bytes each. From 10 bytes in `bin`,
    // p0 is 12; three positions put p1 at 48 and three indices put p2 at 60.
    pad_to_4(glb.bin);
    const std::uint64_t p0 = glb.bin.size();
    float lo[3], hi[3];
    // The bounds start inside out, so the first number seen sets both. An axis without any number
    // keeps its infinities and is written as null.
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::numeric_limits<float>::infinity();
      hi[k] = -std::numeric_limits<float>::infinity();
    }
    for (const auto& p : part.positions) {
      for (int k = 0; k < 3; ++k) {
        if (std::isnan(p[k])) continue;
        if (p[k] < lo[k]) lo[k] = p[k];
        if (p[k] > hi[k]) hi[k] = p[k];
      }
    }
    // Little-endian floats and integers, as they lie in memory.
    append_bytes(glb.bin, part.positions);
    const std::uint64_t p1 = glb.bin.size();
    append_bytes(glb.bin, part.indices);
    const std::uint64_t p2 = glb.bin.size();

    // Each lookup again: adding a top-level key may move the others.
    const std::uint64_t view0 = ensure_top_level_array(doc, "bufferViews").size();
    ensure_top_level_array(doc, "bufferViews")
        .push_back(Json{{"buffer", 0u}, {"byteOffset", p0}, {"byteLength", p1 - p0}, {"target", 34962u}});
    ensure_top_level_array(doc, "bufferViews")
        .push_back(Json{{"buffer", 0u}, {"byteOffset", p1}, {"byteLength", p2 - p1}, {"target", 34963u}});
    Json min = Json::array(), max = Json::array();
    for (int k = 0; k < 3; ++k) {
      min.push_back(finite_or_null(static_cast<double>(lo[k])));
      max.push_back(finite_or_null(static_cast<double>(hi[k])));
    }
    const std::uint64_t accessor0 = ensure_top_level_array(doc, "accessors").size();
    Json positions = Json::object();
    // `view0` was read before the two views were pushed, so it names the positions and view0 + 1
    // the indices; `accessor0` works the same way.
    positions["bufferView"] = view0;
    positions["componentType"] = 5126u;
    positions["count"] = static_cast<std::uint64_t>(part.positions.size());
    positions["type"] = "VEC3";
    positions["min"] = std::move(min);
    positions["max"] = std::move(max);
    ensure_top_level_array(doc, "accessors").push_back(std::move(positions));
    ensure_top_level_array(doc, "accessors")
        .push_back(Json{{"bufferView", view0 + 1},
                        {"componentType", 5125u},
                        {"count", static_cast<std::uint64_t>(part.indices.size())},
                        {"type", "SCALAR"}});
    // No `mode` is written, and glTF then takes the primitive as a triangle list.
    Json primitive = Json::object();
    primitive["attributes"] = Json{{"POSITION", accessor0}};
    primitive["indices"] = accessor0 + 1;
    primitive["material"] = part.material;
    primitives.push_back(std::move(primitive));
  }
  const std::uint64_t mesh = ensure_top_level_array(doc, "meshes").size();
  ensure_top_level_array(doc, "meshes").push_back(Json{{"name", std::string(name)}, {"primitives", std::move(primitives)}});
  Json& nodes = ensure_top_level_array(doc, "nodes");
  const std::uint64_t node = nodes.size();
  nodes.push_back(Json{{"name", std::string(name)}, {"mesh", mesh}});
  return node;
}

void add_scene_root(GlbFile& glb, std::string_view name, std::span<const std::uint64_t> children) {
  Json& doc = top_level_object(glb);
  Json list = Json::array();
  for (std::uint64_t c : children) list.push_back(c);
  const std::uint64_t root = ensure_top_level_array(doc, "nodes").size();
  ensure_top_level_array(doc, "nodes").push_back(Json{{"name", std::string(name)}, {"children", std::move(list)}});
  // Read the same way as in PointCollector::run, so the root joins the scene that the walk covers.
  const std::uint64_t scene_index = json::non_negative_integer(json::find(doc, "scene")).value_or(0);
  Json& scenes = ensure_top_level_array(doc, "scenes");
  // Only an empty list gets a scene. If `scene` is 2, the one made here is scene 0 and the lookup
  // below finds nothing.
  if (scenes.empty()) scenes.push_back(Json{{"nodes", Json::array()}});
  Json* scene = json::element(scenes, scene_index);
  // A scene that is not an object counts as missing: the root then stays in no scene.
  if (scene == nullptr || !scene->is_object()) return;
  Json& roots = (*scene)["nodes"];
  if (!roots.is_array()) roots = Json::array();
  roots.push_back(root);
}

void set_glb_buffer(GlbFile& glb) {
  Json& doc = top_level_object(glb);
  pad_to_4(glb.bin);
  const std::uint64_t length = glb.bin.size();
  // Looked up with find first, because indexing alone would add a null `buffers` member when there
  // is none.
  Json* buffers = json::find(doc, "buffers") ? &doc["buffers"] : nullptr;
  if (buffers != nullptr && buffers->is_array() && !buffers->empty()) {
    Json& first = (*buffers)[0];
    if (!first.is_object()) first = Json::object();
    // Only the length is replaced; the buffer's other members stay.
    first["byteLength"] = length;
  } else if (length > 0) {
    // A zero-length buffer is not valid glTF, so none is made for an empty BIN chunk.
    ensure_top_level_array(doc, "buffers").push_back(Json{{"byteLength", length}});
  }
  Json& used = ensure_top_level_array(doc, "extensionsUsed");
  // An entry already there ends the function, so the extension is not listed twice.
  for (const Json& e : used)
    if (e.is_string() && e.get_ref<const std::string&>() == "KHR_materials_unlit") return;
  used.push_back("KHR_materials_unlit");
}

}  // namespace zw::hero
