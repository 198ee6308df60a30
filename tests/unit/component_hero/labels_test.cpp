// Which pads get labels, where they go, when they are left out, and how pin 1 is marked.
#include "core/component_hero/labels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zw::hero {
namespace {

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

std::vector<FootprintPad> grid(int nx, int ny, double pitch) {
  std::vector<FootprintPad> out;
  int n = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) out.push_back(pad(std::to_string(++n), i * pitch, j * pitch, 0.3, 0.3));
  return out;
}

// A quad-ish package: eight pads round the edge of a 4 x 4 body and a centre pad.
std::vector<FootprintPad> with_centre(std::string centre_number) {
  std::vector<FootprintPad> pads{pad("1", -2, -1), pad("2", -2, 1), pad("3", -1, 2), pad("4", 1, 2),
                                 pad("5", 2, 1),   pad("6", 2, -1), pad("7", 1, -2), pad("8", -1, -2)};
  pads.push_back(pad(std::move(centre_number), 0, 0, 2, 2));
  return pads;
}

TEST(ExposedPads, ByNumberAndBySize) {
  auto pads = with_centre("9");
  EXPECT_TRUE(is_exposed_pad(pads[8], pads));
  EXPECT_FALSE(is_exposed_pad(pads[0], pads));
  EXPECT_EQ(exposed_pads(pads), (std::vector<bool>{false, false, false, false, false, false, false, false, true}));
  auto ep = with_centre("ep");
  ep[8].width = ep[8].height = 0.5;
  EXPECT_TRUE(is_exposed_pad(ep[8], ep));  // the name alone
  // With four pads only the number rule applies.
  std::vector<FootprintPad> four{pad("1", -1, 0), pad("2", 1, 0), pad("3", 0, 1), pad("4", 0, 0, 3, 3)};
  EXPECT_FALSE(is_exposed_pad(four[3], four));
  // NaN areas sort last and never count as large.
  auto nan = with_centre("9");
  nan[0].width = std::nan("");
  EXPECT_TRUE(is_exposed_pad(nan[8], nan));
  EXPECT_FALSE(is_exposed_pad(nan[0], nan));
  auto labelable = labelable_pads(pads);
  EXPECT_EQ(labelable.size(), 8u);
}

TEST(BallGrid, Detection) {
  EXPECT_TRUE(is_ball_grid(grid(4, 4, 0.8)));
  EXPECT_FALSE(is_ball_grid(grid(2, 10, 2.54)));
  EXPECT_FALSE(is_ball_grid(grid(3, 5, 1)));
}

TEST(SignalLabels, OmittedAsAWhole) {
  auto none = place_signal_labels(std::vector{pad("~", 0, 0), pad("", 1, 0)}, {}, {});
  EXPECT_TRUE(none.labels.empty());
  EXPECT_EQ(none.omitted, "no signal pads");
  auto bga = place_signal_labels(grid(4, 4, 0.8), {}, {});
  EXPECT_TRUE(bga.labels.empty());
  EXPECT_EQ(bga.omitted, "ball grid: labels omitted (they would sit under the body)");
  auto header = place_signal_labels(grid(2, 10, 2.54), {}, {});
  EXPECT_EQ(header.labels.size(), 20u);
  EXPECT_FALSE(header.omitted.has_value());
}

TEST(SignalLabels, CentrePadAndDuplicates) {
  auto quad = place_signal_labels(with_centre("9"), {}, {});
  EXPECT_EQ(quad.labels.size(), 8u);
  auto dup = place_signal_labels(std::vector{pad("1", 0, 0), pad("1", 2, 0), pad("2", 4, 0.5)}, {}, {});
  ASSERT_EQ(dup.labels.size(), 2u);
  EXPECT_DOUBLE_EQ(dup.labels[0].x, -0.25 - 0.15);  // left of the first "1"
}

TEST(SignalLabels, TwoPads) {
  // Along x: left and right, each no taller than 0.7 x the smaller pad side.
  auto x = place_signal_labels(std::vector{pad("1", -1, 0, 0.3, 0.6), pad("2", 1, 0, 0.3, 0.6)},
                               {{"1", "A"}, {"2", "~"}}, {});
  ASSERT_EQ(x.labels.size(), 2u);
  EXPECT_EQ(x.labels[0].align, "right");
  EXPECT_EQ(x.labels[0].text, "A");
  EXPECT_EQ(x.labels[1].align, "left");
  EXPECT_EQ(x.labels[1].text, "2");
  EXPECT_DOUBLE_EQ(x.labels[0].h, 0.21);
  EXPECT_DOUBLE_EQ(x.labels[0].x, -1.15 - 0.1);
  EXPECT_DOUBLE_EQ(x.labels[1].x, 1.15 + 0.1);
  EXPECT_FALSE(x.labels[0].vertical);
  // Along y: both on the right.
  auto y = place_signal_labels(std::vector{pad("1", 0, -1), pad("2", 0, 1)}, {}, {});
  ASSERT_EQ(y.labels.size(), 2u);
  EXPECT_EQ(y.labels[0].align, "left");
  EXPECT_EQ(y.labels[1].align, "left");
}

TEST(SignalLabels, RowsAndColumns) {
  std::vector<FootprintPad> row, column;
  for (int i = 0; i < 5; ++i) {
    row.push_back(pad(std::to_string(i + 1), i * 1.0, i == 2 ? 0.1 : 0, 0.4, i == 4 ? 0.6 : 0.5));
    column.push_back(pad(std::to_string(i + 1), i == 2 ? 0.1 : 0, i * 1.0, i == 4 ? 0.6 : 0.5, 0.4));
  }
  auto r = place_signal_labels(row, {}, {});
  ASSERT_EQ(r.labels.size(), 5u);
  for (const auto& l : r.labels) {
    EXPECT_TRUE(l.vertical);
    EXPECT_EQ(l.align, "right");
    EXPECT_DOUBLE_EQ(l.h, 0.5);  // half the 1 mm pitch
    EXPECT_DOUBLE_EQ(l.y, 0.35 + 0.125);  // the lowest anchor: pad 3's bottom edge plus the gap
  }
  auto c = place_signal_labels(column, {}, {});
  ASSERT_EQ(c.labels.size(), 5u);
  for (const auto& l : c.labels) {
    EXPECT_FALSE(l.vertical);
    EXPECT_EQ(l.align, "left");
    EXPECT_DOUBLE_EQ(l.x, 0.35 + 0.125);
  }
}

TEST(SignalLabels, KeepOutMoves) {
  // A lone pair: pad 2's label starts at x = 1.35 (h = 0.35, g = 0.1), text "2" 0.2107 wide.
  const std::vector<FootprintPad> pads{pad("1", -1, 0), pad("2", 1, 0)};
  std::vector<BBox2> boxes{{5, 6, -1, 1}, {1.3, 1.4, -0.1, 0.1}};
  auto one = place_signal_labels(pads, {}, boxes);
  ASSERT_EQ(one.labels.size(), 2u);
  EXPECT_DOUBLE_EQ(one.labels[1].x, 1.4 + 0.1);
  // After a move the boxes are tested again from the first: the second move passes box 0.
  boxes[0] = {1.58, 1.65, -0.1, 0.1};
  auto two = place_signal_labels(pads, {}, boxes);
  EXPECT_DOUBLE_EQ(two.labels[1].x, 1.65 + 0.1);
  // A staircase of ten boxes: the label stops after its eighth move, still on the ninth box.
  std::vector<BBox2> stairs;
  for (int i = 0; i < 10; ++i) stairs.push_back({1.3 + i * 0.2, 1.4 + i * 0.2 + 0.05, -0.1, 0.1});
  auto stuck = place_signal_labels(pads, {}, stairs);
  EXPECT_DOUBLE_EQ(stuck.labels[1].x, stairs[7][1] + 0.1);
  // A spent test budget stops the moving.
  ArtworkBudget budget;
  budget.tests_left = 0;
  auto spent = place_signal_labels(pads, {}, stairs, &budget);
  EXPECT_TRUE(budget.tests_spent);
  EXPECT_DOUBLE_EQ(spent.labels[1].x, 1.35);
}

std::vector<FootprintPad> dip8() {
  std::vector<FootprintPad> pads;
  for (int i = 0; i < 4; ++i) pads.push_back(pad(std::to_string(i + 1), -3.81, i * 2.54, 1.6, 1.6));
  for (int i = 0; i < 4; ++i) pads.push_back(pad(std::to_string(i + 5), 3.81, (3 - i) * 2.54, 1.6, 1.6));
  return pads;
}

TEST(Pin1Marker, DotAlongTheColumn) {
  auto m = place_pin1_marker(dip8(), {}, {});
  ASSERT_EQ(m.kind, Pin1Marker::Kind::added_dot);
  EXPECT_EQ(m.pad, "1");
  EXPECT_DOUBLE_EQ(m.r_mm, 0.35);
  EXPECT_DOUBLE_EQ(m.center_mm.x, -3.81);
  EXPECT_DOUBLE_EQ(m.center_mm.y, -(0.8 + 0.2 + 0.35));  // away from the column's middle
  // A single row: along the row, away from its mean.
  auto row = place_pin1_marker(std::vector{pad("1", 0, 0), pad("2", 1, 0), pad("3", 2, 0)}, {}, {});
  ASSERT_EQ(row.kind, Pin1Marker::Kind::added_dot);
  EXPECT_DOUBLE_EQ(row.center_mm.x, -(0.25 + 0.2 + 0.11));
  EXPECT_DOUBLE_EQ(row.center_mm.y, 0);
}

TEST(Pin1Marker, SilkscreenMark) {
  SilkItem near{{{-3.81, -1.4}, {-3.6, -1}, {-4, -1}}, 0.1, true};
  auto m = place_pin1_marker(dip8(), {}, std::vector{near});
  EXPECT_EQ(m.kind, Pin1Marker::Kind::silkscreen);
  EXPECT_EQ(m.pad, "1");
  // Nearer to pin 2 than to pin 1: no mark, a dot.
  SilkItem middle{{{-3.81, 1.9}, {-3.6, 2.3}, {-4, 2.3}}, 0.1, true};
  EXPECT_EQ(place_pin1_marker(dip8(), {}, std::vector{middle}).kind, Pin1Marker::Kind::added_dot);
  // An unfilled triangle is no mark.
  near.filled = false;
  EXPECT_EQ(place_pin1_marker(dip8(), {}, std::vector{near}).kind, Pin1Marker::Kind::added_dot);
}

TEST(Pin1Marker, TwoPadPolarity) {
  const std::vector<FootprintPad> two{pad("1", -1, 0), pad("2", 1, 0)};
  EXPECT_EQ(place_pin1_marker(two, {{"1", "A"}, {"2", "K"}}, {}).pad, "2");
  EXPECT_EQ(place_pin1_marker(two, {{"1", " Cathode "}, {"2", "anode"}}, {}).pad, "1");
  EXPECT_EQ(place_pin1_marker(two, {{"1", "ANODE"}, {"2", "cAtHoDe"}}, {}).pad, "2");
  auto resistor = place_pin1_marker(two, {}, {});
  EXPECT_EQ(resistor.kind, Pin1Marker::Kind::none);
  auto three = place_pin1_marker(std::vector{pad("2", 0, 0), pad("3", 1, 0), pad("B1", 2, 0)}, {}, {});
  EXPECT_EQ(three.kind, Pin1Marker::Kind::none);
  EXPECT_EQ(place_pin1_marker(std::vector{pad("1", 0, 0)}, {}, {}).kind, Pin1Marker::Kind::none);
  auto a1 = place_pin1_marker(grid(4, 4, 0.8), {}, {});
  EXPECT_EQ(a1.kind, Pin1Marker::Kind::added_dot);
  EXPECT_EQ(a1.pad, "1");
}

}  // namespace
}  // namespace zw::hero
