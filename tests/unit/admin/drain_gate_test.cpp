// The drain-gate arithmetic, the scoring weights and the backfill paths, in-process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands/admin/admin_run.h"
#include "commands/admin/backfill.h"
#include "commands/admin/drain_gate.h"
#include "support/envelope.h"
#include "support/json_util.h"

namespace zw::admin {
namespace {

using test::parse_json;
using Parts = std::vector<std::uint64_t>;

// The text is split at every dot, so `1..2.` has four pieces, two of them empty and read as 0, and
// an empty text still has one. A piece that is not wholly digits after an optional plus becomes 0,
// as `0-beta` and `-1` do. So does a number past 64 bits; it neither wraps nor stops at the
// maximum.
TEST(VersionParts, EachPieceIsPlusOptionalDigitsElseZero) {
  struct Case {
    std::string text;
    Parts want;
  };
  const std::vector<Case> cases = {
      {"1.0.70", {1, 0, 70}},
      {"1.0.0-beta", {1, 0, 0}},
      {"+2.010", {2, 10}},
      {"abc", {0}},
      {"", {0}},
      {"1..2.", {1, 0, 2, 0}},
      {"-1.2", {0, 2}},
      {"1.18446744073709551615", {1, 18446744073709551615ull}},
      {"1.18446744073709551616", {1, 0}},  // past 64 bits
      {"1. 2", {1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(version_parts(c.text), c.want) << c.text;
}

// Pieces are compared as numbers from the left, and if all shared ones are equal the shorter
// version is below: `1.0` is below `1.0.0`, but not the reverse. `1.0.0-beta` has the pieces 1, 0,
// 0 and so equals `1.0.0`. A row that is no object, or whose version is missing or not a string,
// is not below any floor.
TEST(IsBelowFloor, ComparesPiecesThenLength) {
  struct Case {
    Json row;
    std::string floor;
    bool below;
  };
  const auto v = [](const char* s) { return Json{{"version", s}}; };
  const std::vector<Case> cases = {
      {v("1.0.69"), "1.0.70", true},
      {v("1.0.70"), "1.0.70", false},
      {v("1.0.71"), "1.0.70", false},
      {v("0.9.99"), "1.0", true},
      {v("1.0"), "1.0.0", true},  // fewer parts, all equal
      {v("1.0.0"), "1.0", false},
      {v("1.0.0-beta"), "1.0.0", false},
      {v("1.0.9"), "1.0.10", true},  // numbers, not text order
      {v("anything"), "abc", false},
      {Json{{"version", 1}}, "2", false},
      {Json{{"distinct_users", 3}}, "2", false},
      {Json("1.0"), "2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_below_floor(c.row, version_parts(c.floor)), c.below) << c.row.dump() << " < " << c.floor;
}

// For floor 1.0.70 the sum is 3 + 4 = 7. The zero, missing, string, negative and fractional user
// counts add nothing, but their rows are still listed. The row whose version is the number 1 is
// left out, so its 100 users do not count and seven of eight rows remain.
TEST(DrainGateReport, SumsWholeUserCountsPerFloorAndGivesOneVerdict) {
  const Json reply = parse_json(R"({"versions":[
      {"version":"1.0.69","distinct_users":3,"requests":10,"extra":"kept"},
      {"version":"1.0","distinct_users":4},
      {"version":"1.0.0-beta","distinct_users":0,"requests":1},
      {"version":"0.1","requests":2},
      {"version":"0.2","distinct_users":"5"},
      {"version":"0.3","distinct_users":-2},
      {"version":"0.4","distinct_users":1.5},
      {"version":1,"distinct_users":100}]})");
  const DrainReport r = drain_gate_report(Clients{"zorv-wiki-cli", 1, {"1.0.70", "abc"}}, reply);
  EXPECT_EQ(r.data["client"], "zorv-wiki-cli");
  EXPECT_EQ(r.data["window_days"], 1);
  // The full rows pass through untouched, `extra` included, while the rows under a floor are
  // rebuilt with three keys and null for a missing one.
  EXPECT_EQ(r.data["versions"], reply["versions"]);
  const Json& floor = r.data["below"]["1.0.70"];
  EXPECT_EQ(floor["active_below"], 7);
  EXPECT_EQ(floor["safe_to_drop"], false);
  ASSERT_EQ(floor["versions"].size(), 7u);
  EXPECT_EQ(floor["versions"][0], parse_json(R"({"version":"1.0.69","distinct_users":3,"requests":10})"));
  // Alphabetical order would put `distinct_users` first, so this pins the order in which the keys
  // were inserted.
  EXPECT_EQ(floor["versions"][0].begin().key(), "version");
  EXPECT_EQ(floor["versions"][1], parse_json(R"({"version":"1.0","distinct_users":4,"requests":null})"));
  EXPECT_EQ(floor["versions"][3], parse_json(R"({"version":"0.1","distinct_users":null,"requests":2})"));
  // The floor `abc` reads as the single piece 0, and nothing is below that: even `0.1` has an
  // equal first piece and one more after it.
  EXPECT_EQ(r.data["below"]["abc"], parse_json(R"({"versions":[],"active_below":0,"safe_to_drop":true})"));
  // Two floors give one hint. One floor with active users is enough to hold the gate, although
  // `abc` on its own would be clear.
  ASSERT_EQ(r.hints.size(), 1u);
  EXPECT_EQ(r.hints[0].code, "DRAIN_GATE_HOLD");
  EXPECT_EQ(r.hints[0].level, HintLevel::warn);
  EXPECT_FALSE(r.hints[0].action);
  EXPECT_FALSE(r.hints[0].cmd);
}

TEST(DrainGateReport, ShapesWithoutTrafficAndRepeatedFloors) {
  // No floor: nothing below and no verdict.
  DrainReport none = drain_gate_report(Clients{"c", 3, {}}, parse_json(R"({"versions":[{"version":"0.1"}]})"));
  // An empty object, not null, so a reader can look up floors without checking the type first.
  EXPECT_EQ(none.data["below"], Json::object());
  EXPECT_TRUE(none.hints.empty());
  // Compares the key names as a list, because the order of the top-level keys is part of the
  // output.
  EXPECT_EQ(std::vector<std::string>({"client", "window_days", "versions", "below"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& item : none.data.items()) keys.push_back(item.key());
              return keys;
            }());

  // No usable array: no rows, and the gate is clear.
  for (const char* body : {R"({"versions":{"a":1}})", "{}", "[]", R"({"raw":"<html>"})"}) {
    // A `versions` that is not an array, a missing one and a reply that is no object are handled
    // alike: no rows, a sum of 0, and therefore a clear gate.
    DrainReport r = drain_gate_report(Clients{"c", 1, {"9"}}, parse_json(body));
    EXPECT_EQ(r.data["versions"], Json::array()) << body;
    ASSERT_EQ(r.hints.size(), 1u);
    EXPECT_EQ(r.hints[0].code, "DRAIN_GATE_CLEAR");
    EXPECT_EQ(r.hints[0].level, HintLevel::info);
    EXPECT_EQ(r.hints[0].message, "no below-floor traffic in the window; the escalation can proceed");
  }

  // A floor given twice keeps its first place; the sum saturates instead of wrapping to 0.
  const Json huge = parse_json(R"({"versions":[{"version":"1","distinct_users":18446744073709551615},
                                           {"version":"1","distinct_users":1}]})");
  // The largest 64-bit count plus 1 would wrap to 0, and a sum of 0 reads as safe to drop. Holding
  // at the maximum keeps the verdict on the hold side. Version 1 is below floor 2 but not below
  // floor 0.
  DrainReport twice = drain_gate_report(Clients{"c", 1, {"2", "0", "2"}}, huge);
  EXPECT_EQ(twice.data["below"].begin().key(), "2");
  EXPECT_EQ(twice.data["below"].size(), 2u);
  EXPECT_EQ(twice.data["below"]["2"]["active_below"], 18446744073709551615ull);
  EXPECT_EQ(twice.data["below"]["2"]["safe_to_drop"], false);
  EXPECT_EQ(twice.hints.at(0).code, "DRAIN_GATE_HOLD");
}

TEST(ScoringWeights, TypesEachValueAndRefusesTheFirstBadItem) {
  // A repeated key keeps its first place and takes the last value, so `stars` leads with -4. The
  // key may be empty. `1e400` is beyond the range of a double and is treated like `inf` and `nan`:
  // accepted as a number, but printed as null, since JSON has no way to write it.
  Result<Json> good = scoring_weights({"stars=3", "installs=1.5", "x=inf", "y=-nan", "=+2", "big=1e400", "stars=-4"});
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->dump(), R"({"stars":-4,"installs":1.5,"x":null,"y":null,"":2,"big":null})");
  EXPECT_TRUE((*good)["stars"].is_number_integer());
  EXPECT_TRUE(parse_json(R"({"a":1.0})")["a"].is_number_float());
  // The way the value is written decides its type: `2.0` stays a float although it is whole, while
  // `-4` above is an integer.
  EXPECT_TRUE(scoring_weights({"a=2.0"}).value()["a"].is_number_float());

  struct Case {
    std::vector<std::string> items;
    std::string error;
  };
  // The split is at the first `=`, so `a=b=1` gives key `a` and value `b=1`. Spaces are not
  // trimmed, which makes ` 1` invalid. With two bad items the first one is reported.
  const std::vector<Case> cases = {
      {{"stars=3", "installs"}, "--set expects key=value, got 'installs'"},
      {{"stars="}, "weight 'stars' must be a number, got ''"},
      {{"stars=three", "x"}, "weight 'stars' must be a number, got 'three'"},
      {{"a=b=1"}, "weight 'a' must be a number, got 'b=1'"},
      {{"a= 1"}, "weight 'a' must be a number, got ' 1'"},
  };
  for (const Case& c : cases) {
    Result<Json> r = scoring_weights(c.items);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Parts at their default are left out of the query, so a dry run without a limit sends none. A
// limit of 0 is a given value and is sent.
TEST(BackfillPath, QueryPartsInOrder) {
  EXPECT_EQ(backfill_query(false, std::nullopt).text(), "");
  EXPECT_EQ(backfill_query(true, std::nullopt).text(), "?execute=true");
  EXPECT_EQ(backfill_query(false, 0).text(), "?limit=0");
  EXPECT_EQ(backfill_query(true, 25).text(), "?execute=true&limit=25");
}

}  // namespace
}  // namespace zw::admin
