// The KiCad footprint reader: the s-expression rules, the pad and silkscreen rules, curves, real
// footprints of KiCad 5, 6 and 8, and hostile texts.
#include "core/component_hero/kicad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/hero_fixtures.h"
#include "platform/fd.h"
#include "platform/temp.h"

namespace zw::hero {
namespace {

// For points that come out of trigonometry. Values read straight from the text are compared
// exactly in most tests, since the reader and the compiler should arrive at the same double.
constexpr double kEps = 1e-9;

// Checks x and y apart, so eps bounds each coordinate and not the distance between the points.
void expect_near(Point2 got, Point2 want, double eps = kEps) {
  EXPECT_NEAR(got.x, want.x, eps);
  EXPECT_NEAR(got.y, want.y, eps);
}

// A text that does not read marks the test as failed but still returns an empty footprint, so the
// caller goes on. Callers therefore check the size with ASSERT_EQ before they index pads or silk.
Footprint parse(const std::string& text) {
  auto fp = parse_kicad_footprint(text);
  EXPECT_TRUE(fp.has_value()) << text;
  return fp.value_or(Footprint{});
}

// A footprint holding `items` under a root list.
Footprint with(const std::string& items) { return parse("(footprint \"x\" " + items + ")"); }

// Nothing but white space gives no footprint, and form feed counts as white space. A closing
// bracket with no list open refuses the whole text, even after a complete expression as in "(a)
// )".
TEST(KicadReader, WhatGivesNone) {
  for (const char* text : {"", " \t\r\n\f ", ")", "(a) )", "(a))"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_kicad_footprint(text).has_value());
  }
  // A vertical tab is an atom byte, so this holds one expression.
  auto vt = parse_kicad_footprint("\v");
  // The text does read, but its root is an atom and not a list, so the footprint exists and is
  // empty.
  ASSERT_TRUE(vt.has_value());
  EXPECT_TRUE(vt->pads.empty());
}

TEST(KicadReader, NestingDeeperThanAnyFootprintIsNone) {
  // The lists are never closed, and that is allowed, so this pair of lines tests depth alone: 1000
  // open lists read and 1001 do not.
  EXPECT_TRUE(parse_kicad_footprint(std::string(1000, '(') + "footprint").has_value());
  EXPECT_FALSE(parse_kicad_footprint(std::string(1001, '(') + "footprint").has_value());
  // 16u << 20 is 16,777,216 open brackets. A reader that called itself for each of them would run
  // out of stack long before the end.
  EXPECT_FALSE(parse_kicad_footprint(std::string(16u << 20, '(')).has_value());
}

TEST(KicadReader, OneByteOrderMarkIsSkipped) {
  const std::string pad = "(footprint x (pad 1 smd rect (at 1 2) (size 1 1) (layers F.Cu)))";
  auto marked = parse_kicad_footprint("\xEF\xBB\xBF" + pad);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->pads.size(), 1u);
  // A second mark is an atom before the footprint, which is then no list: no pads.
  auto twice = parse_kicad_footprint("\xEF\xBB\xBF\xEF\xBB\xBF" + pad);
  ASSERT_TRUE(twice.has_value());
  EXPECT_TRUE(twice->pads.empty());
}

TEST(KicadReader, RootShapes) {
  // Cut off inside an open list: the innermost open list's first element is the root (an atom).
  auto cut = parse("(footprint x (pad 1 smd rect (at 1 2) (size 1 1) (layers F.Cu)) (fp_line (start 0");
  // Three lists are open at the cut: footprint, fp_line and start. The innermost begins with the
  // atom "start", which becomes the root, so even the complete pad before the cut is lost.
  EXPECT_TRUE(cut.pads.empty());
  EXPECT_TRUE(cut.silk.empty());
  // An atom root gives an empty footprint; any head word reads the same.
  EXPECT_TRUE(parse("module").pads.empty());
  const std::string pad = "(pad 1 smd rect (at 1 2) (size 1 1) (layers F.Cu))";
  // The word at the head of the root is not checked, so the older "module" and an unknown word
  // give the same pads.
  EXPECT_EQ(parse("(module m " + pad + ")").pads.size(), 1u);
  EXPECT_EQ(parse("(anything " + pad + ")").pads.size(), 1u);
  EXPECT_EQ(parse("(" + pad + ")").pads.size(), 1u);  // the root's head may itself be a list
}

// Reads one pad written bare and then quoted; both must give the same fields, so code behind the
// reader need not care about the spelling.
TEST(KicadReader, TheSpecimenPad) {
  for (const char* text : {"(pad 1 smd rect (at 1 2 90) (size 0.5 0.6) (layers F.Cu F.Paste))",
                           "(pad \"1\" smd rect (at 1 2 90) (size 0.5 0.6) (layers \"F.Cu\" \"F.Paste\"))"}) {
    SCOPED_TRACE(text);
    auto fp = with(text);
    ASSERT_EQ(fp.pads.size(), 1u);
    const auto& p = fp.pads[0];
    EXPECT_EQ(p.number, "1");
    EXPECT_EQ(p.pad_type, "smd");
    EXPECT_EQ(p.shape, "rect");
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.angle, 90);
    EXPECT_EQ(p.width, 0.5);
    EXPECT_EQ(p.height, 0.6);
    // The pad has no roundrect_rratio, so this is the default, which is set even for a shape that
    // has no rounded corners.
    EXPECT_EQ(p.rratio, 0.25);
    EXPECT_TRUE(p.primitives.empty());
    EXPECT_FALSE(fp.model.has_value());
  }
}

// A pad is kept if it is not np_thru_hole, has a shape word and a size list, and its first layers
// list holds F.Cu or *.Cu. F&B.Cu does not count as front copper. The numbers of the rows that are
// not kept are never looked at.
TEST(KicadReader, PadRules) {
  struct Case {
    const char* pad;
    bool kept;
    double x, angle, rratio;
  };
  // A word where a number belongs costs that one value and not the pad: (at x 2 45) keeps the
  // angle 45 and leaves x at 0. The corner ratio is read for a plain rect too.
  const Case cases[] = {
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers B.Cu))", false, 0, 0, 0},
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers F&B.Cu))", false, 0, 0, 0},
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers))", false, 0, 0, 0},
      {"(pad 1 smd rect (at 1 2) (size 1 1))", false, 0, 0, 0},
      {"(pad 1 np_thru_hole circle (at 1 2) (size 1 1) (layers *.Cu))", false, 0, 0, 0},
      {"(pad 1 smd rect (at 1 2) (layers F.Cu))", false, 0, 0, 0},
      {"(pad 1 smd (at 1 2) (size 1 1) (layers F.Cu))", false, 0, 0, 0},  // shape is a list
      {"(pad 1 smd)", false, 0, 0, 0},
      {"(pad 1 thru_hole circle (at 1 2) (size 1 1) (layers *.Cu *.Mask))", true, 1, 0, 0.25},
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers F.Mask) (layers F.Cu))", false, 0, 0, 0},  // first decides
      {"(pad 1 smd rect (at 3 2) (size 1 1) (layers F.Cu))", true, 3, 0, 0.25},
      {"(pad 1 smd rect (at x 2 45) (size 1 1) (layers F.Cu))", true, 0, 45, 0.25},
      {"(pad 1 smd roundrect (at 1 2) (size 1 1) (layers F.Cu) (roundrect_rratio 0.1))", true, 1, 0, 0.1},
      {"(pad 1 smd roundrect (at 1 2) (size 1 1) (layers F.Cu) (roundrect_rratio))", true, 1, 0, 0.25},
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers F.Cu) (roundrect_rratio 0.3))", true, 1, 0, 0.3},
      // A value that is no number at all is left at the field's default.
      {"(pad 1 smd rect (at 0x10 2) (size 1 1) (layers F.Cu))", true, 0, 0, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pad);
    auto fp = with(c.pad);
    ASSERT_EQ(fp.pads.size(), c.kept ? 1u : 0u);
    // There is no pads[0] to look at when the pad was left out.
    if (!c.kept) continue;
    EXPECT_EQ(fp.pads[0].x, c.x);
    EXPECT_EQ(fp.pads[0].angle, c.angle);
    EXPECT_EQ(fp.pads[0].rratio, c.rratio);
  }
  // Missing values are 0.
  auto fp = with("(pad 1 smd rect (at 1) (size) (layers F.Cu))");
  // An empty (size) list still keeps the pad, with width and height 0, whereas the pad in the
  // table that has no size list at all is left out.
  ASSERT_EQ(fp.pads.size(), 1u);
  EXPECT_EQ(fp.pads[0].y, 0);
  EXPECT_EQ(fp.pads[0].width, 0);
  EXPECT_EQ(fp.pads[0].height, 0);
}

// A number that is not finite does not read: drawn at 0 its pad would sit in the wrong place, so
// the footprint is refused, naming the pad (or the model) and the value.
TEST(KicadReader, NonFiniteNumbersRefuseTheFootprint) {
  // The message names the pad by its number text, or as unnumbered, then the value as it was
  // written, so NaN keeps its capitals. 1e999 looks like a plain number but is beyond the range of
  // a double, which makes it count as not finite.
  const std::pair<const char*, const char*> cases[] = {
      {"(pad 1 smd rect (at nan -1.905) (size 1 1) (layers F.Cu))", "pad 1 has nan in its (at ...), which is not a finite number"},
      {"(pad A2 smd rect (at 1 2 inf) (size 1 1) (layers F.Cu))", "pad A2 has inf in its (at ...), which is not a finite number"},
      {"(pad 3 smd rect (at 1e999 2) (size 1 1) (layers F.Cu))", "pad 3 has 1e999 in its (at ...), which is not a finite number"},
      {"(pad 4 smd rect (at 1 2) (size -inf 1) (layers F.Cu))", "pad 4 has -inf in its (size ...), which is not a finite number"},
      {"(pad 5 smd roundrect (at 1 2) (size 1 1) (layers F.Cu) (roundrect_rratio NaN))",
       "pad 5 has NaN in its (roundrect_rratio ...), which is not a finite number"},
      {"(pad \"\" smd rect (at nan 2) (size 1 1) (layers F.Cu))", "an unnumbered pad has nan in its (at ...), which is not a finite number"},
      {"(pad 1 smd rect (at 1 2) (size 1 1) (layers F.Cu)) (model m.wrl (offset (xyz 0 nan 0)))",
       "the 3-D model has nan in its (xyz ...), which is not a finite number"},
  };
  for (const auto& [items, why] : cases) {
    const std::string text = std::string("(footprint \"x\" ") + items + ")";
    // read_kicad_footprint carries the reason, while parse_kicad_footprint answers the same text
    // with no more than "none", so both are checked.
    auto read = read_kicad_footprint(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), why);
    EXPECT_FALSE(parse_kicad_footprint(text).has_value());
  }
  // A pad left out by its own rules is not judged.
  EXPECT_TRUE(read_kicad_footprint("(footprint \"x\" (pad 1 smd rect (at nan 2) (size 1 1) (layers B.Cu)))"));
}

TEST(KicadReader, QuotedStrings) {
  auto fp = with(R"((pad "A\"1\\\n" smd rect (at 1 2) (size 1 1) (layers F.Cu)))");
  ASSERT_EQ(fp.pads.size(), 1u);
  // A backslash in a quoted string gives the next character as it is. The text A\"1\\\n therefore
  // reads as A, a quote, 1, one backslash and the letter n; \n does not become a line break.
  EXPECT_EQ(fp.pads[0].number, "A\"1\\n");
  // Invalid UTF-8 becomes U+FFFD; a bare atom keeps a quote; # and ; are atom bytes.
  fp = with("(pad \"\xFF\" sm\"d rect;# (at 1 2) (size 1 1) (layers F.Cu))");
  ASSERT_EQ(fp.pads.size(), 1u);
  EXPECT_EQ(fp.pads[0].number, "\xEF\xBF\xBD");
  // A quote opens a string at the start of an atom alone; in the middle, as here, it is an
  // ordinary byte.
  EXPECT_EQ(fp.pads[0].pad_type, "sm\"d");
  EXPECT_EQ(fp.pads[0].shape, "rect;#");
  // An unclosed string runs to the end; a last backslash stays.
  auto tree = SExprTree::read("(\"bc\\");
  ASSERT_TRUE(tree.has_value());
  // The list is never closed, so by the rule for texts that are cut off its first element is the
  // root, and the string can be read straight from root().
  EXPECT_EQ(tree->atom(tree->root()), "bc\\");
  fp = with("(pad \"\" smd rect (at 1 2) (size 1 1) (layers F.Cu))");
  ASSERT_EQ(fp.pads.size(), 1u);
  EXPECT_EQ(fp.pads[0].number, "");
}

// The atoms vary from 1 to 36 bytes and end at different offsets, so a reader that scans several
// bytes at a time is tested both within and across its steps.
TEST(KicadReader, BareAtomEnds) {
  // Atoms end at white space or a bracket wherever it falls in the text, and keep every other
  // byte, control bytes and bytes beyond ASCII included.
  const std::string long_atom = "abcdefghijklmnopqrstuvwxyz0123456789";
  // 26 letters and 10 digits make 36 bytes without a single end mark, longer than a scan step of
  // 8, 16 or 32 bytes.
  const struct {
    std::string text;
    std::vector<std::string> atoms;
  } cases[] = {
      {"(" + long_atom + ")", {long_atom}},
      {"(" + long_atom + " x)", {long_atom, "x"}},
      {"(abcdefg(h) ijklmnop\tq)", {"abcdefg", "ijklmnop", "q"}},
      {"(abcdefgh\x0bijk\x01lmnopq\x7f\xc3\xa9rs\ttu\nv\fw\rx)",
       {"abcdefgh\x0bijk\x01lmnopq\x7f\xc3\xa9rs", "tu", "v", "w", "x"}},
      {"(a\"b'c;d#e!f*g+h)", {"a\"b'c;d#e!f*g+h"}},
      {"(1.27 -0.635 12345678.9)", {"1.27", "-0.635", "12345678.9"}},
  };
  // In the row with abcdefg(h) the bracket ends the atom without any space before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = SExprTree::read(c.text);
    ASSERT_TRUE(tree.has_value());
    std::vector<std::string> atoms;
    // Walks the direct children of the root until kNone. Lists are passed over, so the h inside
    // (h) is not gathered, but the atoms after it are.
    for (auto e = tree->first_child(tree->root()); e != SExprTree::kNone; e = tree->next_sibling(e))
      if (!tree->is_list(e)) atoms.emplace_back(tree->atom(e));
    EXPECT_EQ(atoms, c.atoms);
  }
}

// Of the four primitives on the first pad, the circle and the gr_poly without pts add nothing,
// which leaves two outlines.
TEST(KicadReader, CustomPadPrimitives) {
  auto fp = with(
      "(pad 1 smd custom (at 0 0) (size 1 1) (layers F.Cu) (primitives (gr_circle (center 0 0) (end 1 0))"
      " (gr_poly (pts (xy 0 0) (xy 1 0) (xy x 1) (arc (start 0 0) (mid 1 1) (end 2 0)) (xy 1 1 7)))"
      " (gr_poly (width 0.1)) (gr_poly (pts))))"
      "(pad 2 smd rect (at 0 0) (size 1 1) (layers F.Cu) (primitives (gr_poly (pts (xy 0 0)))))");
  ASSERT_EQ(fp.pads.size(), 2u);
  ASSERT_EQ(fp.pads[0].primitives.size(), 2u);  // the gr_poly without pts adds nothing
  const std::vector<Point2> first{{0, 0}, {1, 0}, {1, 1}};
  // The five entries in pts give three points: (xy x 1) has a coordinate that does not read, the
  // arc is no xy, and (xy 1 1 7) counts with its third value ignored.
  EXPECT_EQ(fp.pads[0].primitives[0], first);
  // An empty pts list still adds an outline with no points, so code that draws the primitives must
  // cope with an empty one.
  EXPECT_TRUE(fp.pads[0].primitives[1].empty());
  EXPECT_TRUE(fp.pads[1].primitives.empty());  // only custom pads
}

// An item is kept if its layer is F.SilkS or *.SilkS and its shape gives points. The layer list
// decides before layers does, so F.Fab there wins over F.SilkS in layers.
TEST(KicadReader, SilkLayersWidthsAndFill) {
  struct Case {
    const char* item;
    bool kept;
    double width;
    bool filled;
    std::size_t points;
  };
  // The width comes from stroke, then from width, then falls back to 0.12; a value that is not
  // finite is passed over the same way. A polygon is filled unless its fill says otherwise, a
  // circle when its fill says so, and lines and arcs are not filled here even with (fill solid).
  // Point counts include the closing point: a three-point polygon has 4, a circle of 240 segments
  // 241.
  const Case cases[] = {
      {"(fp_line (start 0 0) (end 1 0) (layer F.Fab) (width 0.1))", false, 0, false, 0},
      {"(fp_line (start 0 0) (end 1 0) (width 0.1))", false, 0, false, 0},
      {"(fp_line (start 0 0) (end 1 0) (layers *.SilkS))", true, 0.12, false, 2},
      {"(fp_line (start 0 0) (end 1 0) (layer F.Fab) (layers F.SilkS))", false, 0, false, 0},  // layer first
      {"(fp_line (start 0 0) (end 1 0) (layer))", false, 0, false, 0},
      {"(fp_line (start 0 0) (end 1 0) (layer F.SilkS) (stroke (width 0.2) (type solid)))", true, 0.2, false, 2},
      {"(fp_line (start 0 0) (end 1 0) (layer F.SilkS) (width 0.15))", true, 0.15, false, 2},
      {"(fp_line (start 0 0) (end 1 0) (layer F.SilkS) (stroke (type dash)) (width 0.3))", true, 0.3, false, 2},
      {"(fp_line (start 0 0) (end 1 0) (layer F.SilkS) (stroke (width nan)) (width inf))", true, 0.12, false, 2},
      {"(fp_line (start 0 0) (end 1 0) (layer F.SilkS) (fill solid))", true, 0.12, false, 2},
      {"(fp_line (start 0 0) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_line (start 0 nan) (end 1 0) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (layer F.SilkS))", true, 0.12, true, 4},
      {"(fp_poly (pts (xy 0 0) (xy 1 0) (xy 0 0)) (layer F.SilkS) (fill none))", true, 0.12, false, 4},
      {"(fp_poly (pts) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_poly (pts (xy 0 0)) (layer F.SilkS) (fill (solid)))", true, 0.12, false, 2},
      {"(fp_circle (center 0 0) (end 1 0) (layer F.SilkS) (fill solid))", true, 0.12, true, 241},
      {"(fp_circle (center 0 0) (end 0.005 0) (layer F.SilkS) (fill yes))", true, 0.12, true, 9},
      {"(fp_circle (center 0 0) (end 1 0) (layer F.SilkS))", true, 0.12, false, 241},
      {"(fp_rect (start 0 0) (end 2 1) (layer F.SilkS))", true, 0.12, false, 5},
      {"(fp_rect (start 0 0) (end 2 1) (layer F.SilkS) (fill))", true, 0.12, false, 5},
      {"(fp_arc (start 1 0) (mid 2 0) (end 3 0) (layer F.SilkS))", true, 0.12, false, 2},
      {"(fp_arc (start 0 0) (end 1 0) (angle 90) (layer F.SilkS) (fill solid))", true, 0.12, false, 25},
      {"(fp_arc (start 0 0) (end 1 0) (mid x 1) (angle 90) (layer F.SilkS))", true, 0.12, false, 25},
      {"(fp_arc (start 0 0) (mid 1 1) (angle 90) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_arc (start 0 0) (end 1 0) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_text reference R1 (at 0 0) (layer F.SilkS))", false, 0, false, 0},
      {"(fp_curve (pts (xy 0 0) (xy 1 1)) (layer F.SilkS))", false, 0, false, 0},
      // Coordinates that overflow on the way to points leave the item out.
      {"(fp_circle (center -1e308 0) (end 1e308 0) (layer F.SilkS))", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    auto fp = with(c.item);
    // Bad coordinates drop the item alone, unlike a pad, whose bad number refuses the whole
    // footprint. In the last row the distance from -1e308 to 1e308 is 2e308, beyond the largest
    // double of about 1.8e308, so the radius is no longer finite.
    ASSERT_EQ(fp.silk.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    EXPECT_EQ(fp.silk[0].width, c.width);
    EXPECT_EQ(fp.silk[0].filled, c.filled);
    EXPECT_EQ(fp.silk[0].points.size(), c.points);
  }
  auto rect = with("(fp_rect (start 0 0) (end 2 1) (layer F.SilkS))");
  const std::vector<Point2> ring{{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}};
  // Two opposite corners become a closed ring: along x first, then y, then back to the start,
  // which gives five points for four corners.
  EXPECT_EQ(rect.silk.at(0).points, ring);
  auto poly = with("(fp_poly (pts (xy 0 0) (xy 1 0) (xy 0 0)) (layer F.SilkS))");
  EXPECT_EQ(poly.silk.at(0).points.back(), (Point2{0, 0}));  // closed again even when already closed
}

TEST(KicadReader, Curves) {
  // The count grows with the length of the curve but stays between 8 and 240. A length of 6.28
  // would need far more than 240 steps of this size and is capped.
  EXPECT_EQ(arc_segments(2 * std::numbers::pi), 240);
  EXPECT_EQ(arc_segments(2 * std::numbers::pi * 0.005), 8);
  // This fits one segment for each 0.005 of length, rounded up: 0.0501 / 0.005 is 10.02, which
  // gives 11.
  EXPECT_EQ(arc_segments(0.0501), 11);
  EXPECT_EQ(arc_segments(0), 8);
  // Converting NaN or infinity to an integer is undefined in C++, so both need an answer before
  // any conversion: NaN gives the lower bound and infinity the upper.
  EXPECT_EQ(arc_segments(std::nan("")), 8);
  EXPECT_EQ(arc_segments(INFINITY), 240);

  // Eight segments need nine points, because the first is repeated at the end to close the ring.
  auto circle = circle_points({1, 2}, 1, 8);
  ASSERT_EQ(circle.size(), 9u);
  expect_near(circle.front(), {2, 2});
  // Each step is 45 degrees, so index 2 is a quarter turn from the start at (2, 2), straight above
  // the centre (1, 2) in y-up terms.
  expect_near(circle[2], {1, 3});
  expect_near(circle.back(), circle.front());

  // Counter-clockwise in y-up terms through (0, 1), clockwise through (0, -1).
  auto up = arc_through_points({1, 0}, {0, 1}, {-1, 0});
  auto down = arc_through_points({1, 0}, {0, -1}, {-1, 0});
  ASSERT_EQ(up.size(), 241u);
  ASSERT_EQ(down.size(), 241u);
  expect_near(up.front(), {1, 0});
  // With 240 segments index 120 is halfway, and since the middle point lies halfway along this
  // half circle the curve must pass through it there.
  expect_near(up[120], {0, 1});
  expect_near(down[120], {0, -1});
  expect_near(up.back(), {-1, 0});
  // Checks the points between the ends too: each must lie on the unit circle, which a wrong centre
  // or radius would break.
  for (const auto& p : up) EXPECT_NEAR(std::hypot(p.x, p.y), 1, 1e-12);
  // Three points on one line have no circle through them, so the arc becomes a straight line
  // between its ends instead of a division by zero.
  EXPECT_EQ(arc_through_points({0, 0}, {1, 1}, {2, 2}).size(), 2u);

  // The older form gives the centre, the point where the arc begins and the sweep in degrees. It
  // yields 25 points both for this quarter turn and for the half turn in the KiCad 5 fixture, so
  // its count does not follow the length.
  auto older = center_arc_points({0, 0}, {1, 0}, 90);
  ASSERT_EQ(older.size(), 25u);
  expect_near(older.front(), {1, 0});
  expect_near(older.back(), {0, 1});
}

// The first model is taken and the second, with its offset of 9, is ignored. In (xyz 0 x) one
// value does not read and one is missing, and both become 0.
TEST(KicadReader, Model) {
  auto fp = with("(model a.wrl (offset (xyz 1 2 3)) (scale (xyz 2 2 2)) (rotate (xyz 0 x)))"
                 "(model b.wrl (offset (xyz 9 9 9)))");
  ASSERT_TRUE(fp.model.has_value());
  EXPECT_EQ(fp.model->offset, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(fp.model->rotate, (std::array<double, 3>{0, 0, 0}));
  auto bare = with("(model a.wrl)");
  // A model with no lists at all still counts as present, placed at zero.
  ASSERT_TRUE(bare.model.has_value());
  EXPECT_EQ(bare.model->offset, (std::array<double, 3>{0, 0, 0}));
}

// EXPECT_DOUBLE_EQ allows a few units in the last place. The trace names the pad, since the same
// checks run for many pads.
void expect_pad(const FootprintPad& p, const char* number, const char* type, const char* shape, double x, double y,
                double w, double h) {
  SCOPED_TRACE(number);
  EXPECT_EQ(p.number, number);
  EXPECT_EQ(p.pad_type, type);
  EXPECT_EQ(p.shape, shape);
  EXPECT_DOUBLE_EQ(p.x, x);
  EXPECT_DOUBLE_EQ(p.y, y);
  EXPECT_DOUBLE_EQ(p.width, w);
  EXPECT_DOUBLE_EQ(p.height, h);
}

// Shared by the KiCad 5 and KiCad 6 tests, so both spellings of the part must read to the same
// eight pads. The ASSERT_EQ guards the indexing below but leaves just this helper when it fails.
void expect_soic8_pads(const Footprint& fp) {
  ASSERT_EQ(fp.pads.size(), 8u);
  // Pads 1 to 4 run along the left side with y growing and 5 to 8 come back along the right, so
  // pad 5 is level with pad 4 and pad 8 with pad 1.
  const double ys[] = {-1.905, -0.635, 0.635, 1.905, 1.905, 0.635, -0.635, -1.905};
  for (int i = 0; i < 8; ++i) {
    const std::string number = std::to_string(i + 1);
    // The outer edges follow from these numbers: 2.475 + 1.95 / 2 = 3.45 gives a span of 6.9 in x,
    // and 1.905 + 0.6 / 2 = 2.205 gives 4.41 in y. The box models of the page fixture are built to
    // this span, so the numbers must change together.
    expect_pad(fp.pads[i], number.c_str(), "smd", "roundrect", i < 4 ? -2.475 : 2.475, ys[i], 1.95, 0.6);
    EXPECT_EQ(fp.pads[i].rratio, 0.25);
    EXPECT_EQ(fp.pads[i].angle, 0);
  }
}

TEST(KicadFootprints, KiCad5Module) {
  auto fp = parse(test::hero_fixture_text("soic8_kicad5.kicad_mod"));
  expect_soic8_pads(fp);
  ASSERT_EQ(fp.silk.size(), 5u);  // four lines and the older-form arc; fab, courtyard and text left out
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fp.silk[i].points.size(), 2u);
    EXPECT_EQ(fp.silk[i].width, 0.12);
    EXPECT_FALSE(fp.silk[i].filled);
  }
  EXPECT_EQ(fp.silk[3].points[1], (Point2{-3.45, -2.56}));
  const auto& arc = fp.silk[4];
  EXPECT_EQ(arc.width, 0.15);
  ASSERT_EQ(arc.points.size(), 25u);
  expect_near(arc.points.front(), {-0.5, -2.45});
  // Index 12 of 24 segments is the middle of the half circle round (0, -2.45) with radius 0.5,
  // hence y = -2.45 + 0.5 = -1.95.
  expect_near(arc.points[12], {0, -1.95});
  expect_near(arc.points.back(), {0.5, -2.45});
  ASSERT_TRUE(fp.model.has_value());  // KiCad 5 places with (at): no offset list, so zeros
  EXPECT_EQ(fp.model->offset, (std::array<double, 3>{0, 0, 0}));
}

// The same pads as in the KiCad 5 fixture, but with an arc given by three points and a model that
// is placed by offset and rotate.
TEST(KicadFootprints, KiCad6Footprint) {
  auto fp = parse(test::hero_fixture_text("soic8_kicad6.kicad_mod"));
  expect_soic8_pads(fp);
  ASSERT_EQ(fp.silk.size(), 5u);
  EXPECT_EQ(fp.silk[0].points, (std::vector<Point2>{{0, 2.56}, {1.95, 2.56}}));
  const auto& arc = fp.silk[2];
  // An arc given by three points is divided by its length: half a circle of radius 0.6 is about
  // 1.88 long, which reaches the cap of 240 segments.
  ASSERT_EQ(arc.points.size(), 241u);
  expect_near(arc.points.front(), {-0.6, -2.56});
  expect_near(arc.points[120], {0, -1.96});
  expect_near(arc.points.back(), {0.6, -2.56});
  const auto& poly = fp.silk[3];
  EXPECT_TRUE(poly.filled);
  // Four corners and the closing point.
  EXPECT_EQ(poly.points.size(), 5u);
  const auto& circle = fp.silk[4];
  EXPECT_FALSE(circle.filled);
  EXPECT_EQ(circle.width, 0.1);
  EXPECT_EQ(circle.points.size(), 241u);
  expect_near(circle.points.front(), {-2, 2});
  ASSERT_TRUE(fp.model.has_value());
  EXPECT_EQ(fp.model->offset, (std::array<double, 3>{0.1, -0.2, 0}));
  EXPECT_EQ(fp.model->rotate, (std::array<double, 3>{0, 0, 90}));
}

// Covers what the SOIC-8 lacks: pads whose number is a word or empty, a custom pad with its own
// outline, a plated hole, and pads to leave out.
TEST(KicadFootprints, KiCad8Qfn) {
  auto fp = parse(test::hero_fixture_text("qfn16_kicad8.kicad_mod"));
  // 16 signal pads, the exposed pad, the custom pad and the thru-hole pad; the non-plated hole
  // and the back-side pad are left out.
  ASSERT_EQ(fp.pads.size(), 19u);
  expect_pad(fp.pads[0], "1", "smd", "roundrect", -1.475, -0.75, 0.75, 0.25);
  // Pads on this side are 0.25 wide and 0.75 high, the reverse of pad 1, so a reader that swapped
  // the two sizes would fail on both.
  expect_pad(fp.pads[4], "5", "smd", "roundrect", -0.75, 1.475, 0.25, 0.75);
  expect_pad(fp.pads[15], "16", "smd", "roundrect", -0.75, -1.475, 0.25, 0.75);
  expect_pad(fp.pads[16], "EP", "smd", "rect", 0, 0, 1.7, 1.7);
  expect_pad(fp.pads[17], "", "smd", "custom", 0, 0, 0.5, 0.5);
  EXPECT_EQ(fp.pads[17].angle, 45);
  ASSERT_EQ(fp.pads[17].primitives.size(), 1u);
  // The outline is an upright 1.2 by 0.6 rectangle although the pad's angle is 45, so the angle is
  // kept apart from the points and whoever draws the pad has to apply it. Unlike a silkscreen
  // polygon, the outline is not closed with a repeated first point.
  EXPECT_EQ(fp.pads[17].primitives[0], (std::vector<Point2>{{-0.6, -0.3}, {0.6, -0.3}, {0.6, 0.3}, {-0.6, 0.3}}));
  expect_pad(fp.pads[18], "MP", "thru_hole", "circle", -2.2, 2.2, 0.8, 0.8);

  // Six lines and the filled pin marker, in the order of the file.
  ASSERT_EQ(fp.silk.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fp.silk[i].width, 0.12);
    EXPECT_EQ(fp.silk[i].points.size(), 2u);
  }
  EXPECT_EQ(fp.silk[0].points, (std::vector<Point2>{{-1.61, -1.135}, {-1.61, -1.61}}));
  const auto& marker = fp.silk[6];
  EXPECT_TRUE(marker.filled);
  // The arc inside pts is not a point.
  EXPECT_EQ(marker.points, (std::vector<Point2>{{-1.9, -1.61}, {-2.14, -1.94}, {-1.66, -1.94}, {-1.9, -1.61}}));
  ASSERT_TRUE(fp.model.has_value());
  EXPECT_EQ(fp.model->offset, (std::array<double, 3>{0, 0, 0}));
}

// These texts are small to write and costly for a careless reader; each must end in a plain answer
// without a crash or a long wait.
TEST(KicadHostile, AnsweredAtOnce) {
  EXPECT_FALSE(parse_kicad_footprint(std::string(100'000, '(')).has_value());
  std::string pairs;
  // Two million bytes, but the depth never passes 1, so the nesting limit does not apply and the
  // text must read. The first pair is the root, an empty list, which gives no pads.
  for (int i = 0; i < 1'000'000; ++i) pairs += "()";
  auto many = parse_kicad_footprint(pairs);
  ASSERT_TRUE(many.has_value());
  EXPECT_TRUE(many->pads.empty());
  // Nesting deeper than any footprint reads as no footprint, at once.
  std::string deep = "(footprint " + std::string(2'000'000, '(') + std::string(2'000'000, ')') + ")";
  // Closing the brackets properly does not help: the depth passes 1000 on the way in, and that
  // alone refuses the text.
  EXPECT_FALSE(parse_kicad_footprint(deep).has_value());
}

// The size limit belongs to the file reader and not to the footprint parser, so this test goes
// through a real file.
TEST(KicadHostile, TheReaderLimitRefusesAHugeFile) {
  auto dir = platform::TempFolder::create("zorv-hero-kicad-").value();
  const auto path = dir.path() / "big.kicad_mod";
  {
    // 17u << 20 is 17,825,792 bytes, one MiB more than the limit given to the reader below.
    std::string big(17u << 20, ' ');
    big.front() = '(';
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(big.data(), 1, big.size(), f);
    // Closing writes out what is still buffered; without it the file could be short when it is
    // read back.
    std::fclose(f);
  }
  // The limit is 16u << 20, or 16,777,216 bytes, the number the error text must show.
  auto text = platform::read_utf8_file(path, 16u << 20);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "the file is larger than 16777216 bytes");
}

}  // namespace
}  // namespace zw::hero
