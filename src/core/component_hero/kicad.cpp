#include "core/component_hero/kicad.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include <fmt/core.h>

#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::hero {

namespace {

// The arena counts in 32 bits and an atom's size in 29; footprints are read with a far smaller
// size limit than this.
constexpr std::size_t kMaxText = (std::size_t{1} << 29) - 1;
// KiCad nests a few levels (footprint, fp_poly, pts, xy); a text nesting deeper is no footprint,
// and the bound keeps a text of opening brackets from costing a stack entry per byte.
constexpr std::size_t kMaxDepth = 1000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The bytes that end an unquoted atom: white space and brackets.
constexpr std::array<bool, 256> kAtomEnd = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '(', ')'}) t[c] = true;
  return t;
}();

using Id = SExprTree::Id;

// The end of the bare atom starting at `i`: the first white-space byte or bracket, or `n`.
// Eight bytes at a time: each word's first byte below 0x21 or equal to a bracket is found with
// carry-free arithmetic (bytes after it may be marked wrongly, the first never is), then checked
// against the table, since most control bytes below 0x21 belong to the atom.
static_assert(std::endian::native == std::endian::little);  // the first byte is the lowest
std::size_t atom_end(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const std::size_t n = text.size();
  while (n - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const std::uint64_t low = (w - 0x21 * kOnes) & ~w & kHigh;  // bytes below 0x21
    const std::uint64_t b = w ^ (0x28 * kOnes);                  // '(' and ')' become 0 and 1
    const std::uint64_t bracket = (b - 0x02 * kOnes) & ~b & kHigh;
    const std::uint64_t hits = low | bracket;
    if (hits == 0) {
      i += 8;
      continue;
    }
    const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
    if (kAtomEnd[static_cast<unsigned char>(text[at])]) return at;
    i = at + 1;
  }
  while (i < n && !kAtomEnd[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

std::optional<SExprTree> SExprTree::read(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  SExprTree t;
  // Every node takes at least one byte of the text. Reserved, not touched: only the pages the
  // nodes fill become resident.
  t.nodes_.reserve(text.size() + 1);
  t.text_ = text;
  t.nodes_.push_back(Node{0, kListBit});
  struct Open {
    Id list;
    Id last;
  };
  std::vector<Open> open{{0, kNone}};
  auto add = [&](Node node) {
    const Id id = static_cast<Id>(t.nodes_.size());
    t.nodes_.push_back(node);
    open.back().last = id;
    return id;
  };
  auto close = [&](const Open& list) {
    t.nodes_[list.list].a = static_cast<Id>(t.nodes_.size());
    if (list.last != kNone) t.nodes_[list.last].b |= kLastBit;
  };
  // An atom standing in the text as it reads: [begin, begin + size) of the text.
  auto add_atom = [&](std::size_t begin, std::size_t size) {
    add(Node{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(size)});
  };
  auto add_decoded_atom = [&](std::string_view bytes) {
    const auto begin = static_cast<std::uint32_t>(t.atoms_.size());
    t.atoms_.append(bytes);
    add(Node{begin, static_cast<std::uint32_t>(bytes.size()) | kDecodedBit});
  };

  std::string quoted;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (is_space(c)) {
      ++i;
      while (i < n && is_space(text[i])) ++i;  // indentation comes in runs
    } else if (c == '(') {
      if (open.size() > kMaxDepth) return std::nullopt;
      const Id id = add(Node{0, kListBit});
      open.push_back({id, kNone});
      ++i;
    } else if (c == ')') {
      // Closing the outermost list, which has no bracket of its own: the text is not one tree.
      if (open.size() == 1) return std::nullopt;
      close(open.back());
      open.pop_back();
      ++i;
    } else if (c == '"') {
      ++i;
      // The usual string: plain ASCII up to its closing quote, taken as it stands.
      std::size_t j = i;
      unsigned char high = 0;
      while (j < n && text[j] != '"' && text[j] != '\\') high |= static_cast<unsigned char>(text[j++]);
      if (j < n && text[j] == '"' && high < 0x80) {
        add_atom(i, j - i);
        i = j + 1;
        continue;
      }
      quoted.clear();
      while (i < n && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < n) ++i;
        quoted.push_back(text[i]);
        ++i;
      }
      if (i < n) ++i;  // the closing quote; an unclosed string runs to the end
      add_decoded_atom(utf8::decode_lossy(quoted));
    } else {
      const std::size_t start = i;
      i = atom_end(text, i + 1);
      add_atom(start, i - start);
    }
  }
  const Id innermost = open.back().list;
  for (auto it = open.rbegin(); it != open.rend(); ++it) close(*it);
  t.root_ = t.first_child(innermost);
  if (t.root_ == kNone) return std::nullopt;
  return t;
}

std::string_view SExprTree::atom(Id id) const {
  if (id == kNone || is_list(id)) return {};
  const Node& node = nodes_[id];
  const std::string_view bytes = (node.b & kDecodedBit) != 0 ? std::string_view(atoms_) : text_;
  return bytes.substr(node.a, node.b & kSizeMask);
}

Id SExprTree::element(Id list, std::size_t n) const {
  Id e = first_child(list);
  while (e != kNone && n > 0) {
    e = next_sibling(e);
    --n;
  }
  return e;
}

bool SExprTree::has_head(Id id, std::string_view head) const {
  const Id h = first_child(id);
  return h != kNone && !is_list(h) && atom(h) == head;
}

Id SExprTree::child(Id list, std::string_view head) const {
  for (Id e = first_child(list); e != kNone; e = next_sibling(e))
    if (has_head(e, head)) return e;
  return kNone;
}

namespace {

class FootprintReader {
 public:
  explicit FootprintReader(const SExprTree& t) : t_(t) {}

  // The first value written as a number that is not a finite one (a pad moved to 0 would be
  // drawn in the wrong place), else the footprint.
  std::expected<Footprint, std::string> read() {
    Footprint fp;
    const Id root = t_.root();
    if (!t_.is_list(root)) return fp;
    for (Id e = t_.first_child(root); e != SExprTree::kNone; e = t_.next_sibling(e)) {
      if (!t_.is_list(e)) continue;
      if (t_.has_head(e, "pad")) {
        if (auto pad = read_pad(e)) fp.pads.push_back(std::move(*pad));
      } else if (is_silk_head(e)) {
        if (auto item = read_silk(e)) fp.silk.push_back(std::move(*item));
      }
    }
    if (const Id model = t_.child(root, "model"); model != SExprTree::kNone) fp.model = read_model(model);
    if (fault_) return std::unexpected(*fault_);
    return fp;
  }

 private:
  // A number where the element is an atom that reads as a finite one.
  std::optional<double> number(Id e) const {
    if (e == SExprTree::kNone || t_.is_list(e)) return std::nullopt;
    auto v = numbers::parse_float(t_.atom(e));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
  }
  std::optional<double> value(Id list, std::size_t n) const { return number(t_.element(list, n)); }
  double value_or(Id list, std::size_t n, double fallback) const { return value(list, n).value_or(fallback); }

  bool atom_is(Id e, std::string_view word) const { return e != SExprTree::kNone && !t_.is_list(e) && t_.atom(e) == word; }

  // Whether a value (an element after the head) of `list` is the atom `a` or `b`.
  bool has_value(Id list, std::string_view a, std::string_view b) const {
    for (Id e = t_.next_sibling(t_.first_child(list)); e != SExprTree::kNone; e = t_.next_sibling(e))
      if (atom_is(e, a) || atom_is(e, b)) return true;
    return false;
  }

  std::optional<Point2> point(Id item, std::string_view head) const {
    const Id list = t_.child(item, head);
    if (list == SExprTree::kNone) return std::nullopt;
    auto x = value(list, 1), y = value(list, 2);
    if (!x || !y) return std::nullopt;
    return Point2{*x, *y};
  }

  std::optional<FootprintPad> read_pad(Id e) const {
    const Id number_el = t_.element(e, 1), type_el = t_.element(e, 2), shape_el = t_.element(e, 3);
    if (shape_el == SExprTree::kNone || t_.is_list(number_el) || t_.is_list(type_el) || t_.is_list(shape_el))
      return std::nullopt;
    FootprintPad pad;
    pad.number = t_.atom(number_el);
    pad.pad_type = t_.atom(type_el);
    pad.shape = t_.atom(shape_el);
    if (pad.pad_type == "np_thru_hole") return std::nullopt;
    const Id layers = t_.child(e, "layers");
    if (layers == SExprTree::kNone || !has_value(layers, "F.Cu", "*.Cu")) return std::nullopt;
    const Id at = t_.child(e, "at"), size = t_.child(e, "size");
    if (at == SExprTree::kNone || size == SExprTree::kNone) return std::nullopt;
    const std::string owner = pad.number.empty() ? std::string("an unnumbered pad") : "pad " + pad.number;
    for (std::size_t n = 1; n <= 3; ++n) note_non_finite(owner, at, n);
    for (std::size_t n = 1; n <= 2; ++n) note_non_finite(owner, size, n);
    note_non_finite(owner, t_.child(e, "roundrect_rratio"), 1);
    pad.x = value_or(at, 1, 0);
    pad.y = value_or(at, 2, 0);
    pad.angle = value_or(at, 3, 0);
    pad.width = value_or(size, 1, 0);
    pad.height = value_or(size, 2, 0);
    pad.rratio = value_or(t_.child(e, "roundrect_rratio"), 1, 0.25);
    if (pad.shape == "custom") {
      const Id prims = t_.child(e, "primitives");
      if (prims != SExprTree::kNone) {
        for (Id p = t_.first_child(prims); p != SExprTree::kNone; p = t_.next_sibling(p)) {
          if (!t_.has_head(p, "gr_poly")) continue;
          const Id pts = t_.child(p, "pts");
          if (pts != SExprTree::kNone) pad.primitives.push_back(read_pts(t_, pts));
        }
      }
    }
    return pad;
  }

  void note_non_finite(std::string_view owner, Id list, std::size_t n) const {
    const Id e = t_.element(list, n);
    if (fault_ || e == SExprTree::kNone || t_.is_list(e)) return;
    const auto v = numbers::parse_float(t_.atom(e));
    if (!v || std::isfinite(*v)) return;
    fault_ = fmt::format("{} has {} in its ({} ...), which is not a finite number", owner, t_.atom(e),
                         t_.atom(t_.first_child(list)));
  }

  bool is_silk_head(Id e) const {
    for (std::string_view h : {"fp_line", "fp_rect", "fp_poly", "fp_circle", "fp_arc"})
      if (t_.has_head(e, h)) return true;
    return false;
  }

  std::optional<SilkItem> read_silk(Id e) const {
    const std::string_view kind = t_.atom(t_.first_child(e));
    Id layer = t_.child(e, "layer");
    if (layer == SExprTree::kNone) layer = t_.child(e, "layers");
    if (layer == SExprTree::kNone || !has_value(layer, "F.SilkS", "*.SilkS")) return std::nullopt;

    SilkItem item;
    std::optional<double> width;
    if (const Id stroke = t_.child(e, "stroke"); stroke != SExprTree::kNone) width = value(t_.child(stroke, "width"), 1);
    if (!width) width = value(t_.child(e, "width"), 1);
    item.width = width.value_or(0.12);

    if (kind == "fp_line" || kind == "fp_arc") {
      item.filled = false;
    } else if (const Id fill = t_.child(e, "fill"); fill != SExprTree::kNone) {
      const Id v = t_.element(fill, 1);
      item.filled = atom_is(v, "yes") || atom_is(v, "solid");
    } else {
      item.filled = kind == "fp_poly";
    }

    if (kind == "fp_line") {
      auto s = point(e, "start"), en = point(e, "end");
      if (!s || !en) return std::nullopt;
      item.points = {*s, *en};
    } else if (kind == "fp_rect") {
      auto s = point(e, "start"), en = point(e, "end");
      if (!s || !en) return std::nullopt;
      item.points = {{s->x, s->y}, {en->x, s->y}, {en->x, en->y}, {s->x, en->y}, {s->x, s->y}};
    } else if (kind == "fp_poly") {
      item.points = read_pts(t_, t_.child(e, "pts"));
      if (item.points.empty()) return std::nullopt;
      item.points.push_back(item.points.front());
    } else if (kind == "fp_circle") {
      auto c = point(e, "center"), en = point(e, "end");
      if (!c || !en) return std::nullopt;
      const double r = std::hypot(en->x - c->x, en->y - c->y);
      item.points = circle_points(*c, r, arc_segments(2 * std::numbers::pi * r));
    } else {  // fp_arc
      bool done = false;
      if (auto mid = point(e, "mid")) {
        auto s = point(e, "start"), en = point(e, "end");
        if (!s || !en) return std::nullopt;
        item.points = arc_through_points(*s, *mid, *en);
        done = true;
      }
      if (!done) {
        // The older form: centre, the point where the arc begins, and the sweep.
        auto c = point(e, "start"), p = point(e, "end");
        auto sweep = value(t_.child(e, "angle"), 1);
        if (!c || !p || !sweep) return std::nullopt;
        item.points = center_arc_points(*c, *p, *sweep);
      }
    }
    // Huge coordinates can still overflow on the way to points; such an item is not drawable.
    for (const auto& p : item.points)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return item;
  }

  ModelTransform read_model(Id model) const {
    ModelTransform m;
    auto read3 = [&](std::string_view head, std::array<double, 3>& out) {
      const Id xyz = t_.child(t_.child(model, head), "xyz");
      for (std::size_t k = 0; k < 3; ++k) {
        note_non_finite("the 3-D model", xyz, k + 1);
        out[k] = value_or(xyz, k + 1, 0);
      }
    };
    read3("offset", m.offset);
    read3("rotate", m.rotate);
    return m;
  }

  const SExprTree& t_;
  mutable std::optional<std::string> fault_;
};

}  // namespace

std::expected<Footprint, std::string> read_kicad_footprint(std::string_view text) {
  // An editor that writes a byte-order mark puts it before the first bracket.
  auto tree = SExprTree::read(skip_byte_order_mark(text));
  if (!tree) return std::unexpected(std::string("not a KiCad footprint"));
  return FootprintReader(*tree).read();
}

std::optional<Footprint> parse_kicad_footprint(std::string_view text) {
  auto read = read_kicad_footprint(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::vector<Point2> read_pts(const SExprTree& tree, SExprTree::Id list) {
  std::vector<Point2> out;
  if (list == SExprTree::kNone || !tree.is_list(list)) return out;
  auto number = [&](Id e) -> std::optional<double> {
    if (e == SExprTree::kNone || tree.is_list(e)) return std::nullopt;
    auto v = numbers::parse_float(tree.atom(e));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
  };
  for (Id e = tree.first_child(list); e != SExprTree::kNone; e = tree.next_sibling(e)) {
    if (!tree.has_head(e, "xy")) continue;
    auto x = number(tree.element(e, 1)), y = number(tree.element(e, 2));
    if (x && y) out.push_back({*x, *y});
  }
  return out;
}

int arc_segments(double length) {
  const double n = std::ceil(length / 0.005);
  if (!(n >= 8)) return 8;  // also for NaN
  if (n > 240) return 240;
  return static_cast<int>(n);
}

std::vector<Point2> circle_points(Point2 center, double radius, int count) {
  std::vector<Point2> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i <= count; ++i) {
    const double a = 2 * std::numbers::pi * i / count;
    out.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
  }
  return out;
}

std::vector<Point2> arc_through_points(Point2 s, Point2 m, Point2 e) {
  const double d = 2 * (s.x * (m.y - e.y) + m.x * (e.y - s.y) + e.x * (s.y - m.y));
  if (std::fabs(d) < 1e-12) return {s, e};
  const double s2 = s.x * s.x + s.y * s.y, m2 = m.x * m.x + m.y * m.y, e2 = e.x * e.x + e.y * e.y;
  const Point2 c{((s.y - m.y) * e2 + (e.y - s.y) * m2 + (m.y - e.y) * s2) / d,
                 ((m.x - s.x) * e2 + (s.x - e.x) * m2 + (e.x - m.x) * s2) / d};
  const double r = std::hypot(s.x - c.x, s.y - c.y);
  const double a0 = std::atan2(s.y - c.y, s.x - c.x);
  const double am = std::atan2(m.y - c.y, m.x - c.x);
  const double ae = std::atan2(e.y - c.y, e.x - c.x);
  constexpr double two_pi = 2 * std::numbers::pi;
  auto wrap = [&](double a) {
    double v = std::fmod(a, two_pi);
    if (v < 0) v += two_pi;
    return v;
  };
  const double t = wrap(am - a0), u = wrap(ae - a0);
  const double sweep = u > t ? u : u - two_pi;
  const int n = arc_segments(r * std::fabs(sweep));
  std::vector<Point2> out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + i * sweep / n;
    out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return out;
}

std::vector<Point2> center_arc_points(Point2 center, Point2 start, double sweep_degrees) {
  const double r = std::hypot(start.x - center.x, start.y - center.y);
  const double a0 = std::atan2(start.y - center.y, start.x - center.x);
  const double s = sweep_degrees * std::numbers::pi / 180.0;
  std::vector<Point2> out;
  out.reserve(25);
  for (int i = 0; i <= 24; ++i) {
    const double a = a0 + i * s / 24;
    out.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
  }
  return out;
}

}  // namespace zw::hero
