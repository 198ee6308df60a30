// The alignment check between the model's contacts and the footprint's pads.
#include "core/component_hero/align.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zw::hero {
namespace {

// Compares the box around a model's lowest points with the box around the footprint's pads, and
// checks the JSON report that comes out. Model points are in metres while pads and reported
// numbers are in millimetres, so the helpers take millimetres and convert where needed. Some
// checks compare the whole dump, so the order of the report's keys matters as well as the values.
FootprintPad rect(double w, double h, double x = 0, double y = 0) {
  FootprintPad p;
  p.number = "1";
  p.shape = "rect";
  p.width = w;
  p.height = h;
  p.x = x;
  p.y = y;
  return p;
}

// The eight corners of a box in metres: size in mm, centred on (cx, cy) mm, from z0 to z0 + sz mm.
std::vector<Point3> box_points(double sx, double sy, double sz, double cx = 0, double cy = 0, double z0 = 0) {
  std::vector<Point3> out;
  for (double x : {cx - sx / 2, cx + sx / 2})
    for (double y : {cy - sy / 2, cy + sy / 2})
      for (double z : {z0, z0 + sz}) out.push_back({x / 1000, y / 1000, z / 1000});
  return out;
}

TEST(Alignment, ContactCut) {
  // 0.04 mm tall: the cut 0.08 mm above the bottom takes every point.
  auto thin = box_points(2, 1, 0.04);
  // Here points and cut are given in the same unit: 0 and 0.04 lie under 0.08, and 0.0801 does
  // not.
  EXPECT_EQ(contact_points(std::vector<Point3>{{0, 0, 0}, {0, 0, 0.04}, {0, 0, 0.0801}}, 0.08).size(), 2u);
  auto a = check_alignment(thin, std::vector{rect(2, 1)}, std::nullopt);
  EXPECT_EQ(a["ok"], true);
  EXPECT_EQ(a["seating_z_mm"], 0.0);
  // 10 mm tall from z = 0: contacts below 0.5 mm.
  std::vector<Point3> tall{{-0.001, 0, 0}, {0.001, 0, 0.00049}, {0.003, 0, 0.0005}, {0.005, 0, 0.01}};
  // The point at 0.49 mm is a contact and the one at exactly 0.5 mm is not, so the box ends at x =
  // 1 instead of 3.
  auto b = check_alignment(tall, std::vector{rect(2, 1)}, std::nullopt);
  EXPECT_EQ(b["contacts_bbox_mm"], Json::parse("[-1.0, 1.0, 0.0, 0.0]"));
  EXPECT_EQ(b["pads_bbox_mm"], Json::parse("[-1.0, 1.0, -0.5, 0.5]"));
}

TEST(Alignment, Orientation) {
  // The contacts are longer in y (3 by 9) and the pad is longer in x (10 by 4), which is reported
  // as flipped although both centres are at 0.
  auto flipped = check_alignment(box_points(3, 9, 1), std::vector{rect(10, 4)}, std::nullopt);
  EXPECT_EQ(flipped["ok"], false);
  EXPECT_EQ(flipped["orientation_flipped"], true);
  // The contacts run from 0.7 - 1.75 = -1.05 to 0.7 + 1.75 = 2.45 in y. Their centre is 0.7 mm
  // off, still within the tolerance of 0.8.
  auto shifted = check_alignment(box_points(9, 3.5, 1, 0, 0.7), std::vector{rect(10, 4)}, std::nullopt);
  EXPECT_EQ(shifted.dump(),
            R"({"ok":true,"centre_offset_mm":0.7,"tolerance_mm":0.8,"orientation_flipped":false,)"
            R"("contacts_bbox_mm":[-4.5,4.5,-1.05,2.45],"pads_bbox_mm":[-5.0,5.0,-2.0,2.0],"seating_z_mm":0.0})");
  // A square pad has no longer side to compare with, so even contacts of 1 by 9 are not called
  // flipped.
  auto square = check_alignment(box_points(1, 9, 1), std::vector{rect(4, 4)}, std::nullopt);
  EXPECT_EQ(square["orientation_flipped"], false);
}

TEST(Alignment, ToleranceAndOffsets) {
  auto floor = check_alignment(box_points(2, 1, 1), std::vector{rect(2, 1)}, std::nullopt);
  EXPECT_EQ(floor["tolerance_mm"], 0.25);
  // Contacts centred on 0; the pads' centre moved by the offset.
  auto equal = check_alignment(box_points(2, 1, 1), std::vector{rect(2, 1, -0.25)}, std::nullopt);
  EXPECT_EQ(equal["ok"], true);
  EXPECT_EQ(equal["centre_offset_mm"], 0.25);
  // The comparison uses the unrounded offset. 0.2504 fails against 0.25 although the report shows
  // 0.25 for both, so ok cannot be worked out again from the printed numbers.
  auto over = check_alignment(box_points(2, 1, 1), std::vector{rect(2, 1, -0.2504)}, std::nullopt);
  EXPECT_EQ(over["ok"], false);
  EXPECT_EQ(over["centre_offset_mm"], 0.25);
  EXPECT_EQ(over["tolerance_mm"], 0.25);
  // Rounds to three decimals; this half case gives the even digit, 0.012 and not 0.013.
  EXPECT_EQ(rounded_number(0.0125), 0.012);
  // JSON has no number for NaN or infinity, so both become null.
  EXPECT_TRUE(rounded_number(std::nan("")).is_null());
  EXPECT_TRUE(rounded_number(INFINITY).is_null());
  // No pads: a box of NaNs, null values, never ok.
  auto no_pads = check_alignment(box_points(2, 1, 1), std::vector<FootprintPad>{}, std::nullopt);
  EXPECT_EQ(no_pads["ok"], false);
  EXPECT_TRUE(no_pads["centre_offset_mm"].is_null());
  EXPECT_EQ(no_pads["tolerance_mm"], 0.25);
}

TEST(Alignment, NoGeometryAndModelTransform) {
  // A rotation this small counts as none, so the report leaves out the transform key.
  ModelTransform small{{0, 0, 0}, {0, 0, 0.0000005}};
  EXPECT_EQ(check_alignment({}, std::vector{rect(1, 1)}, small).dump(), R"({"ok":false,"why":"no physical geometry"})");
  ModelTransform turned{{0, 0, 0}, {0, 0, 90}};
  EXPECT_EQ(check_alignment({}, std::vector{rect(1, 1)}, turned).dump(),
            R"({"ok":false,"why":"no physical geometry","model_transform_in_footprint":)"
            R"({"offset":[0.0,0.0,0.0],"rotate":[0.0,0.0,90.0]}})");
  auto with_points = check_alignment(box_points(1, 1, 1), std::vector{rect(1, 1)}, turned);
  std::vector<std::string> keys;
  for (const auto& [k, v] : with_points.items()) keys.push_back(k);
  EXPECT_EQ(keys.back(), "model_transform_in_footprint");
  // The seven usual keys plus the transform, which is added at the end.
  EXPECT_EQ(keys.size(), 8u);
  // The sign does not matter: -0.00001 counts as a turn, while a shift of 1e-6 is still treated as
  // zero.
  EXPECT_TRUE(has_model_transform({0, 0, 0}, {0, -0.00001, 0}));
  EXPECT_FALSE(has_model_transform({0, 0, 1e-6}, {0, 0, 0}));
}

}  // namespace
}  // namespace zw::hero
