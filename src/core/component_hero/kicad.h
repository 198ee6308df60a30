#pragma once
// The KiCad footprint reader: a `.kicad_mod` s-expression text in, the front copper pads, the
// front silkscreen items (curves turned into points) and the first 3-D model's placement out.
// Lengths in millimetres, angles in degrees, x to the right and y downwards, as KiCad has them.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zw::hero {

// The hero's 2-D point in footprint millimetres.
struct Point2 {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};

struct FootprintPad {
  std::string number;    // may be empty
  std::string pad_type;  // the type word of the file ("smd", "thru_hole", ...)
  std::string shape;     // the shape word of the file ("rect", "oval", "roundrect", "custom", ...)
  double x = 0, y = 0, angle = 0;
  double width = 0, height = 0;
  double rratio = 0.25;
  // Polygons in pad-local millimetres; only for "custom" pads.
  std::vector<std::vector<Point2>> primitives;
};

struct SilkItem {
  std::vector<Point2> points;  // a ring repeats its first point at the end
  double width = 0.12;
  bool filled = false;
};

struct ModelTransform {
  std::array<double, 3> offset{};
  std::array<double, 3> rotate{};
};

struct Footprint {
  std::vector<FootprintPad> pads;
  std::vector<SilkItem> silk;
  std::optional<ModelTransform> model;
};

// One s-expression text read into a tree of atoms and lists, held in one arena (no recursion in
// building or walking it). Node 0 is the outermost list, which has no brackets in the text.
class SExprTree {
 public:
  using Id = std::uint32_t;
  static constexpr Id kNone = 0xFFFFFFFF;

  // Reads the whole text; see parse_kicad_footprint for what "none" means. Atoms that stand in
  // the text as they read are not copied: the tree refers to `text`, which must outlive it.
  static std::optional<SExprTree> read(std::string_view text);

  // The root expression: the first element of the list taken at the end of the text.
  Id root() const { return root_; }
  // Every accessor takes kNone too: not a list, an empty atom, no children.
  bool is_list(Id id) const { return id != kNone && (nodes_[id].b & kListBit) != 0; }
  // An atom's text (empty for a list).
  std::string_view atom(Id id) const;
  Id first_child(Id id) const { return is_list(id) && nodes_[id].a > id + 1 ? id + 1 : kNone; }
  Id next_sibling(Id id) const {
    if (id == kNone || (nodes_[id].b & kLastBit) != 0) return kNone;
    return is_list(id) ? nodes_[id].a : id + 1;
  }

  // Element `n` of a list (0 is the head), or kNone.
  Id element(Id list, std::size_t n) const;
  // Whether `id` is a list whose head is the atom `head`.
  bool has_head(Id id, std::string_view head) const;
  // The first element of `list` that is a list headed `head`, or kNone.
  Id child(Id list, std::string_view head) const;

 private:
  // Eight bytes a node, in the order of the text (a list before its elements), so a text of
  // brackets and short atoms costs a few times its size. A list's `a` is the index past its last
  // descendant, an atom's `a` where its text starts (in text_, or in atoms_ for an atom that was
  // decoded); `b` holds the flags and an atom's size.
  struct Node {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
  };
  static constexpr std::uint32_t kListBit = 1u << 31;
  static constexpr std::uint32_t kLastBit = 1u << 30;     // the last element of its list
  static constexpr std::uint32_t kDecodedBit = 1u << 29;  // the atom's bytes are in atoms_
  static constexpr std::uint32_t kSizeMask = kDecodedBit - 1;
  std::vector<Node> nodes_;
  std::string_view text_;
  std::string atoms_;  // the decoded atoms: quoted strings with escapes or bytes beyond ASCII
  Id root_ = kNone;
};

// The footprint of a `.kicad_mod` text (one leading byte-order mark skipped); none when the text
// holds no expression, a closing bracket closes more lists than were opened, or lists nest deeper
// than any footprint does (1000 levels). Never fails otherwise: what does not read is left
// out. Non-finite numbers do not read.
std::optional<Footprint> parse_kicad_footprint(std::string_view text);
// The same, saying why a text does not read: "not a KiCad footprint", or the pad (or model) and the
// value written as a number that is not a finite one.
std::expected<Footprint, std::string> read_kicad_footprint(std::string_view text);

// The points of the (xy X Y) elements of a list, in order.
std::vector<Point2> read_pts(const SExprTree& tree, SExprTree::Id list);

// Segments for a curve of length `length`: ceil(length / 0.005), clamped to 8..240.
int arc_segments(double length);

// n + 1 points round the circle; the last equals the first.
std::vector<Point2> circle_points(Point2 center, double radius, int count);

// The arc from `start` through `mid` to `end` (just the two ends when the three are collinear).
std::vector<Point2> arc_through_points(Point2 start, Point2 mid, Point2 end);

// 25 points from `start` round `center` by `sweep_degrees`.
std::vector<Point2> center_arc_points(Point2 center, Point2 start, double sweep_degrees);

}  // namespace zw::hero
