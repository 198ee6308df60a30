// The data-code table against the cases file: code, data and status in, the hint's JSON out.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "support/test_paths.h"

namespace zw::hints {
namespace {

Json load_cases() {
  std::ifstream in(std::string(zw::test::kFixturesDir) + "/advice/data_codes.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

const Json& cases() {
  static const Json all = load_cases();
  return all;
}

std::vector<std::span<const detail::DataCodeArm>> families() {
  return {detail::kPageCodes, detail::kRepoCodes, detail::kMergeCodes,
          detail::kShareCodes, detail::kPackageCodes, detail::kModelCodes};
}

TEST(DataCodes, CasesFile) {
  ASSERT_TRUE(cases().is_array());
  ASSERT_FALSE(cases().empty());
  for (const Json& c : cases()) {
    const std::string code = c.at("code").get<std::string>();
    const Json* data = c.contains("data") ? &c.at("data") : nullptr;
    const auto status = c.contains("status") ? c.at("status").get<std::uint16_t>() : std::uint16_t{400};
    const Json& expected = c.at("hint");
    SCOPED_TRACE(c.dump());
    std::optional<Hint> got = map_data_code(code, data, status);
    if (expected.is_null()) {
      EXPECT_FALSE(got.has_value()) << serialize_hint(got.value_or(Hint{})).dump();
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // Compared as text so that key order and every byte count.
    EXPECT_EQ(serialize_hint(*got).dump(), expected.dump());
  }
}

TEST(DataCodes, EveryKnownCodeHasACaseAndAppearsOnce) {
  std::set<std::string> in_cases;
  for (const Json& c : cases()) in_cases.insert(c.at("code").get<std::string>());
  std::set<std::string> known;
  for (auto family : families())
    for (const detail::DataCodeArm& arm : family) {
      EXPECT_TRUE(known.insert(std::string(arm.code)).second) << "listed twice: " << arm.code;
      EXPECT_TRUE(in_cases.contains(std::string(arm.code))) << "no case for " << arm.code;
      EXPECT_GE(arm.code.size(), 7u) << arm.code;
      EXPECT_LE(arm.code.size(), 28u) << arm.code;
    }
  EXPECT_EQ(known.size(), 133u);
}

TEST(DataCodes, ReachedThroughTheErrorMap) {
  // A known code's hint comes alone, also under a server failure.
  Hints hints = map_error_to_hints(503, Json::parse(R"({"code":"BRANCH_CAP","error":"cap","data":{"max":3}})"));
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].message, "this repo is at its branch cap (3)");
  // DISCOVERY_GAPS gets nothing from the table, so the map's generic hint lists the values.
  hints = map_error_to_hints(422, Json::parse(R"({"code":"DISCOVERY_GAPS","error":"gaps","data":{"allowed":["a","b"]}})"));
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].code, "DISCOVERY_GAPS");
  EXPECT_EQ(hints[0].message, "gaps");
  EXPECT_EQ(hints[0].action, "use one of: a, b");
}

}  // namespace
}  // namespace zw::hints
