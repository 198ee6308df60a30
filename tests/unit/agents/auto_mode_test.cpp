// autoMode composition: the pure composition, the guarded edit and the region file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/auto_mode.h"
#include "platform/clock.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::agents {
namespace {

namespace fs = std::filesystem;

// A parse failure is recorded without stopping the test: the caller gets a default Json, so the
// checks that follow still run and the output names the bad text.
Json parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(AutoMode, MergePostureLinesSortsByKeyAndDropsRepeats) {
  std::vector<std::pair<std::string, LineMap>> postures{
      {"b/pkg", {{"allow", {"same", "b only"}}}},
      {"a/pkg", {{"allow", {"same"}}, {"environment", {"env"}}}},
  };
  // "same" comes from both packages but is kept once, giving allow = same, b only, while
  // environment passes through from the one package that has it.
  LineMap merged = merge_posture_lines(postures);
  EXPECT_EQ(merged, (LineMap{{"allow", {"same", "b only"}}, {"environment", {"env"}}}));
}

// Each row gives the user's settings, the lines recorded from the last composition (region) and
// the lines wanted now (packages). The counts compare region with packages, not with the settings:
// in the second row "gone already" is no longer in the settings, yet removed is 2. Likewise a line
// present in both maps counts as neither added nor removed, even if the user had deleted it or
// copied it.
TEST(AutoMode, CompositionCases) {
  struct Case {
    const char* name;
    const char* settings;
    LineMap region;
    LineMap packages;
    const char* block;
    std::size_t added, removed;
  };
  // With nothing to contribute, each of the four lists still appears, holding only the marker. A
  // null autoMode must give the same block as a missing one.
  const char* defaults_only = R"({"environment":["$defaults"],"allow":["$defaults"],"soft_deny":["$defaults"],"hard_deny":["$defaults"]})";
  const Case cases[] = {
      {"no postures, no block", "{}", {}, {}, defaults_only, 0, 0},
      {"region lines leave, user lines stay",
       R"({"autoMode":{"allow":["mine","pkg line","$defaults"]}})",
       {{"allow", {"pkg line", "gone already"}}}, {},
       R"({"environment":["$defaults"],"allow":["$defaults","mine"],"soft_deny":["$defaults"],"hard_deny":["$defaults"]})",
       0, 2},
      {"$defaults moves to the front once",
       R"({"autoMode":{"soft_deny":["a","$defaults","b","$defaults"],"hard_deny":["x","$defaults",5]}})", {}, {},
       R"({"environment":["$defaults"],"allow":["$defaults"],"soft_deny":["$defaults","a","b"],"hard_deny":["$defaults","x",5]})",
       0, 0},
      {"a user copy of a region line counts as the package's",
       R"({"autoMode":{"allow":["$defaults","p","p"]}})", {{"allow", {"p"}}}, {{"allow", {"p"}}},
       R"({"environment":["$defaults"],"allow":["$defaults","p"],"soft_deny":["$defaults"],"hard_deny":["$defaults"]})",
       0, 0},
      {"a new package line the user has is listed twice",
       R"({"autoMode":{"allow":["$defaults","p"]}})", {}, {{"allow", {"p"}}},
       R"({"environment":["$defaults"],"allow":["$defaults","p","p"],"soft_deny":["$defaults"],"hard_deny":["$defaults"]})",
       1, 0},
      {"a deleted package line returns without counting",
       R"({"autoMode":{"allow":["$defaults"]}})", {{"allow", {"p"}}}, {{"allow", {"p"}}},
       R"({"environment":["$defaults"],"allow":["$defaults","p"],"soft_deny":["$defaults"],"hard_deny":["$defaults"]})",
       0, 0},
      {"extra keys follow hard_deny; non-strings stay in place",
       R"({"autoMode":{"extra":{"k":1},"environment":[1,"u",null],"hard_deny":null}})", {}, {{"environment", {"e"}}},
       R"({"environment":["$defaults",1,"u",null,"e"],"allow":["$defaults"],"soft_deny":["$defaults"],"hard_deny":["$defaults"],"extra":{"k":1}})",
       1, 0},
      {"a null autoMode counts as absent", R"({"autoMode":null})", {}, {}, defaults_only, 0, 0},
  };
  for (const Case& c : cases) {
    auto result = compose_auto_mode_lines(parse(c.settings), c.region, c.packages);
    // The expected block is parsed and dumped too, so both sides get the same formatting and
    // spacing in the table does not matter.
    EXPECT_EQ(result.block.dump(), parse(c.block).dump()) << c.name;
    EXPECT_EQ(result.added, c.added) << c.name;
    EXPECT_EQ(result.removed, c.removed) << c.name;
    // The returned region has three entries in each row, even where packages is empty, although
    // the block itself has four lists.
    EXPECT_EQ(result.region.size(), 3u) << c.name;
  }
}

// Null is accepted both for autoMode and for a list inside it, and an unknown key such as "other"
// may hold a string. The second argument only labels the error text.
TEST(AutoMode, WrongTypesAreRefusedNotReplaced) {
  struct Case {
    const char* settings;
    const char* error;  // empty: accepted
  };
  for (const Case& c : {Case{R"({"autoMode":"on"})", "s.json: autoMode is not an object; refusing to modify it"},
                        Case{R"({"autoMode":[]})", "s.json: autoMode is not an object; refusing to modify it"},
                        Case{R"({"autoMode":{"allow":"x"}})", "s.json: autoMode.allow is not an array; refusing to modify it"},
                        Case{R"({"autoMode":{"hard_deny":{}}})", "s.json: autoMode.hard_deny is not an array; refusing to modify it"},
                        Case{R"({"autoMode":{"allow":null,"other":"x"}})", ""}, Case{R"({"autoMode":null})", ""},
                        Case{"{}", ""}}) {
    auto checked = check_auto_mode_types(parse(c.settings), "s.json");
    if (*c.error == '\0')
      EXPECT_TRUE(checked) << c.settings;
    else
      EXPECT_EQ(checked ? std::string() : checked.error().text(), c.error) << c.settings;
  }
}

class AutoModeFiles : public ::testing::Test {
 protected:
  // home must stay declared before settings, whose initializer calls home.path(); members are
  // initialized in declaration order.
  test::TempHome home;
  platform::FakeClock clock;
  fs::path settings = home.path() / ".claude" / "settings.json";
  EditSeams seams() {
    EditSeams s;
    // The seams hold a pointer to the fixture's clock, so they must not outlive the test object.
    s.clock = &clock;
    return s;
  }
};

TEST_F(AutoModeFiles, EditKeepsPlaceAndLeavesAnEqualBlockAlone) {
  test::write_file(settings, R"({"a": 1, "autoMode": {"allow": ["mine"]}, "b": 2})");
  AutoModeComposition report;
  auto r = compose_auto_mode(settings, {}, {{"allow", {"pkg"}}}, report, seams());
  ASSERT_TRUE(r) << r.error().text();
  // A true value means the file was written, false that the block was already equal; a failed edit
  // is an error instead.
  EXPECT_TRUE(*r);
  auto written = parse(*test::read_file(settings));
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "autoMode", "b"}));
  EXPECT_EQ(written["autoMode"]["allow"], parse(R"(["$defaults","mine","pkg"])"));
  EXPECT_EQ(report.added, 1u);

  // The same block with its keys in another order is equal: nothing is written.
  test::write_file(settings, R"({"autoMode": {"hard_deny": ["$defaults"], "soft_deny": ["$defaults"],
    "allow": ["$defaults", "pkg"], "environment": ["$defaults"]}})");
  const auto before = test::read_file(settings);
  // Passing pkg as the region makes the existing line the package's: it is taken out and put back,
  // so the block comes out equal. With an empty region it would count as the user's line and be
  // listed twice, forcing a write.
  r = compose_auto_mode(settings, {{"allow", {"pkg"}}}, {{"allow", {"pkg"}}}, report, seams());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(test::read_file(settings), before);
  EXPECT_EQ(report.region.at("allow"), (std::vector<std::string>{"pkg"}));

  test::write_file(settings, R"({"autoMode": "on"})");
  r = compose_auto_mode(settings, {}, {}, report, seams());
  ASSERT_FALSE(r);
  // A refused edit must leave the file's text exactly as it was.
  EXPECT_EQ(test::read_file(settings), R"({"autoMode": "on"})");
}

TEST_F(AutoModeFiles, RegionFileRoundTripAndDamage) {
  const fs::path region_path = home.path() / ".zorv" / "automode-region.json";
  // A file that does not exist yet reads as an empty map.
  EXPECT_TRUE(read_auto_mode_region(region_path).empty());
  // The empty environment list is deliberate: it must be written as [] and come back as a key with
  // no lines.
  const LineMap region{{"allow", {"a"}}, {"environment", {}}, {"soft_deny", {"s1", "s2"}}};
  ASSERT_TRUE(write_auto_mode_region(region_path, region, clock));
  const std::string text = *test::read_file(region_path);
  EXPECT_EQ(text.back(), '\n');
  // rfind with position 0 can match only at the start, so this pins "lines" as the first key and
  // the two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"lines\": {\n    \"allow\": [\n      \"a\"\n    ],\n    \"environment\": [],", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"generatedAt\": \"2023-11-14T22:13:20.000Z"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(region_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(region_path.parent_path().c_str(), &st), 0);
  // The file mode is checked exactly, but for the directory only the group and other bits must be
  // clear.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(read_auto_mode_region(region_path), region);

  // Broken JSON, a wrong type for lines and a non-object root each read as empty. The health check
  // takes the text itself, so it can tell damage apart from a file that is absent.
  for (const char* bad : {"{", R"({"lines": []})", "[]"}) {
    test::write_file(region_path, bad);
    EXPECT_TRUE(read_auto_mode_region(region_path).empty()) << bad;
    EXPECT_FALSE(auto_mode_region_healthy(bad)) << bad;
  }
  test::write_file(region_path, R"({"lines": {"allow": "x", "mine": ["m", 3]}})");
  // Inside a valid lines object, damage is handled per entry: the string under allow becomes an
  // empty list with its key kept, and the number 3 is dropped while "m" survives.
  EXPECT_EQ(read_auto_mode_region(region_path), (LineMap{{"allow", {}}, {"mine", {"m"}}}));
}

}  // namespace
}  // namespace zw::agents
