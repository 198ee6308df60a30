// What the download reads from an asset listing: the defaults of each member, the name a listed
// file may be kept under, and the digest comparison.
#include "commands/release/asset_download.h"

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw::release {
namespace {

// Checks the steps between an asset listing and a kept file: reading the entries, reducing a
// listed name to a plain file name and comparing digests. All three work on values in memory, so
// the cases need no server or disk.
TEST(AssetListing, MembersAndTheirDefaults) {
  auto listed = read_asset_listing(json::parse(R"({"assets":[
      {"filename":"a.zip","platform":"linux","arch":"x64","sha256":"ab","download_url":"/d/a"},
      {"filename":5,"platform":null,"download_url":""},
      "not an object",
      {"download_url":7}]})")
                                       .value());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].filename, "a.zip");
  EXPECT_EQ(listed[0].platform, "linux");
  EXPECT_EQ(listed[0].arch, "x64");
  EXPECT_EQ(listed[0].sha256, "ab");
  EXPECT_EQ(listed[0].download_url, "/d/a");
  // These three entries reach the same defaults by different routes: wrong types with null and an
  // empty url, no object at all, and a lone url of the wrong type.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(listed[i].filename, "asset") << i;
    EXPECT_EQ(listed[i].platform, "any") << i;
    EXPECT_EQ(listed[i].arch, "any") << i;
    EXPECT_EQ(listed[i].sha256, "") << i;
    EXPECT_EQ(listed[i].download_url, std::nullopt) << i;
  }
  for (const char* reply : {R"({"assets":{}})", R"([{"filename":"a"}])", R"({})", "null"})
    EXPECT_TRUE(read_asset_listing(json::parse(reply).value()).empty()) << reply;
}

TEST(AssetListing, KeptNames) {
  // The part after the last slash or backslash is kept, and refused if it is empty, a dot name,
  // over 255 bytes or holds a control character. The NUL case passes its length because a plain
  // literal would end at "n".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"tool.zip", "tool.zip"}, {"../x", "x"},       {"/abs/y", "y"},         {"a\\b", "b"},
      {"dir/", std::nullopt},   {"..", std::nullopt}, {"a/.", std::nullopt},  {"", std::nullopt},
      {"x\ty", std::nullopt},   {std::string("n\0l", 3), std::nullopt},      {"del\x7f", std::nullopt},
      {std::string(255, 'n'), std::string(255, 'n')},  {std::string(256, 'n'), std::nullopt},
      {"caf\xC3\xA9.bin", "caf\xC3\xA9.bin"},
  };
  for (const auto& [in, name] : cases) EXPECT_EQ(asset_file_name(in), name) << in;
}

TEST(AssetListing, DigestComparison) {
  const std::string hex(64, 'a');
  const std::string computed = "sha256-" + hex;
  // The sha256- prefix is optional in the listed digest, but the digits must match exactly, lower
  // case included.
  EXPECT_TRUE(asset_digest_matches(hex, computed));
  EXPECT_TRUE(asset_digest_matches("sha256-" + hex, computed));
  EXPECT_FALSE(asset_digest_matches(std::string(64, 'A'), computed));
  EXPECT_FALSE(asset_digest_matches("", computed));
  EXPECT_FALSE(asset_digest_matches(hex.substr(1), computed));
}

}  // namespace
}  // namespace zw::release
