/*
 * Exercises the release helpers that read arch and platform words, compare assets with a wanted
 * target, format sizes, qualify references and print upload replies. The parsing and formatting
 * helpers are checked by exact value or exact refusal text, with the error_of overloads turning a
 * result of either kind into one comparable string. The upload printer is run through
 * test::run_in_process instead, so that its exit status and its two output streams can be
 * examined. Hints built locally are handed to that printer together with a reply body, and the
 * tests look at which of them survive the merge.
 */
#include "commands/release/release_assets.h"

#include <gtest/gtest.h>

#include "support/json_util.h"
#include "support/in_process.h"

namespace zw::release {
namespace {

// Unwraps the result at once, so it is meant for text known to be valid JSON.
Json parse(std::string_view text) { return json::parse(text).value(); }

// An accepted value comes back as marked text such as "<accepted x64>", so a test that expects a
// refusal fails by showing what got through instead of asking a success for its error.
std::string error_of(const Result<std::string>& r) { return r ? "<accepted " + *r + ">" : r.error().text(); }
std::string error_of(const Result<ParsedPlatform>& r) { return r ? "<accepted " + r->platform + ">" : r.error().text(); }
std::string error_of(const Result<PathPart>& r) { return r ? "<accepted>" : r.error().text(); }

// The path piece of an owner-qualified reference as a built path holds it.
std::string release_ref_path(std::string_view reference) {
  // Both steps are unwrapped, so the reference must be owner-qualified. The result shows the
  // escaping: "ac me/t@l" becomes "ac%20me/t%40l", with the slash between owner and slug left
  // alone.
  return request_path("POST", {owner_qualified_release_ref(reference, "upload", "POST").value()}).value().text();
}

TEST(ReleaseAssets, ArchWords) {
  // Case and surrounding spaces do not matter, and synonyms fold into one stored word: " AMD64 "
  // ends as "x64".
  const std::pair<const char*, const char*> accepted[] = {
      {" AMD64 ", "x64"}, {"x86_64", "x64"}, {"x86-64", "x64"}, {"AArch64", "arm64"},
      {"arm64", "arm64"}, {"Universal", "universal"}, {"any", "any"},
  };
  for (auto [in, out] : accepted) EXPECT_EQ(parse_asset_arch(in).value(), out) << in;
  EXPECT_EQ(error_of(parse_asset_arch("x86")), "invalid arch 'x86': use x64 | arm64 | universal | any");
  // The refusal quotes the cleaned word, so " ARM " is reported as 'arm'.
  EXPECT_EQ(error_of(parse_asset_arch(" ARM ")), "invalid arch 'arm': use x64 | arm64 | universal | any");
}

TEST(ReleaseAssets, PlatformWords) {
  struct Case {
    const char* in;
    ParsedPlatform out;
  };
  // The first hyphen splits platform from arch, so "linux-x86-64" leaves "x86-64", which folds to
  // x64. An underscore does not split: "windows_x64" is a windows word with no arch, just as
  // "win32" and "linux64" are.
  const Case accepted[] = {
      {"Darwin-AArch64", {"macos", "arm64"}}, {"linux-x86-64", {"linux", "x64"}},
      {"any-universal", {"any", "universal"}}, {"windows_x64", {"windows", std::nullopt}},
      {"Linux-AArch64", {"linux", "arm64"}},   {"win32", {"windows", std::nullopt}},
      {"winnt", {"windows", std::nullopt}},    {"macosx", {"macos", std::nullopt}},
      {"mac os", {"macos", std::nullopt}},     {"osx", {"macos", std::nullopt}},
      {"linux64", {"linux", std::nullopt}},    {"mac", {"macos", std::nullopt}},
  };
  for (const Case& c : accepted) EXPECT_EQ(parse_asset_platform(c.in).value(), c.out) << c.in;

  // A trailing hyphen still announces an arch, here an empty one, and everything after the first
  // hyphen must be a single arch word. An unknown platform is quoted as typed, spaces and capitals
  // included, unlike an unknown arch.
  const std::pair<const char*, const char*> refused[] = {
      {"windows-", "invalid arch '': use x64 | arm64 | universal | any"},
      {"mac-arm64-v2", "invalid arch 'arm64-v2': use x64 | arm64 | universal | any"},
      {" Bogus ", "invalid platform ' Bogus ': use any | windows | macos | linux"},
      {"lin", "invalid platform 'lin': use any | windows | macos | linux"},
      {"ma", "invalid platform 'ma': use any | windows | macos | linux"},
      {"x64", "invalid platform 'x64': use any | windows | macos | linux"},
      {"unix", "invalid platform 'unix': use any | windows | macos | linux"},
  };
  for (auto [in, message] : refused) EXPECT_EQ(error_of(parse_asset_platform(in)), message) << in;
}

TEST(ReleaseAssets, PlatformOnlyFlags) {
  EXPECT_EQ(check_platform_only("MacOS").value(), "macos");
  // Both halves are valid words, yet the pair is refused; the advice names the normalised
  // platform, macos, while the quote keeps the typed text.
  EXPECT_EQ(error_of(check_platform_only("macOS-arm64")),
            "'macOS-arm64' names an arch (arm64) but this flag sets only the platform axis: pass --platform macos "
            "and set the arch separately");
  EXPECT_EQ(error_of(check_platform_only("nope")), "invalid platform 'nope': use any | windows | macos | linux");
}

TEST(ReleaseAssets, MismatchAndArchUnsetNames) {
  const Json linux_asset = parse(R"({"filename":"t.tgz","platform":"linux"})");
  // An axis that was not asked for is not compared, so the missing arch is no mismatch here.
  EXPECT_EQ(describe_asset_mismatch("linux", std::nullopt, linux_asset), std::nullopt);
  // Once an arch is wanted, an asset that stores none does not match, and the gap prints as
  // "none".
  EXPECT_EQ(describe_asset_mismatch(std::nullopt, "x64", linux_asset), "t.tgz (stored linux/none)");
  EXPECT_EQ(describe_asset_mismatch(std::nullopt, std::nullopt, parse("{}")), std::nullopt);
  // A platform that is not a string counts as absent, and a missing filename prints as "?".
  EXPECT_EQ(describe_asset_mismatch("linux", std::nullopt, parse(R"({"platform":7})")), "? (stored none/none)");

  // An arch of "any", a missing one and a non-string one count as unset. The entry whose filename
  // is 5 has no usable name and is left out.
  const Json assets = parse(R"([{"filename":"a","arch":"any"},{"filename":"b"},{"filename":"c","arch":"x64"},
                                {"filename":5},{"filename":"d","arch":3}])");
  EXPECT_EQ(arch_unset_asset_names(assets), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(arch_unset_asset_names(parse("{}")).empty());
}

TEST(ReleaseAssets, SizesAndReferences) {
  // The values sit on the unit boundaries. Below 1048576 the exact byte count is printed;
  // 1073741823 is one byte short of a GiB, so it stays in MiB and rounds up to 1024.0.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},          {1048575, "1048575 bytes"}, {1048576, "1.0 MiB"},
      {1073741823, "1024.0 MiB"}, {1073741824, "1.0 GiB"},
  };
  for (auto [bytes, text] : sizes) EXPECT_EQ(format_asset_size(bytes), text) << bytes;

  EXPECT_EQ(release_ref_path("acme/tool"), "acme/tool");
  EXPECT_EQ(release_ref_path("ac me/t@l"), "ac%20me/t%40l");
  const std::string bare =
      "`release download` needs an owner-qualified reference (<owner>/<slug>), got the bare slug 'tool'. Bare slugs "
      "misparse on the release routes and come back as a confusing \"not found\". Find the owner with: zorv-wiki "
      "discover search -q tool";
  EXPECT_EQ(error_of(owner_qualified_release_ref("tool", "download", "GET")), bare);
  EXPECT_FALSE(owner_qualified_release_ref("pg_x", "delete", "DELETE"));
}

// Level and message are fixed because the tests tell these hints apart by code.
Hint hint(std::string code) {
  Hint h;
  h.level = HintLevel::warn;
  h.code = std::move(code);
  h.message = "m";
  return h;
}

TEST(ReleaseAssets, ArchHintsOfAnUploadReply) {
  // Two matches surround the survivor, so removing just the first would fail.
  Hints hints{hint("ARCH_UNSET"), hint("OTHER"), hint("ARCH_UNSET")};
  drop_arch_unset_hints(hints);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].code, "OTHER");

  // A 201 whose reply names an ARCH_ code drops the local ARCH_UNSET; local hints come first.
  auto ok = test::run_in_process(true, [] {
    Json body = parse(R"({"ok":true,"hints":[{"level":"warn","code":"ARCH_MISMATCH","message":"x"}]})");
    return print_release_upload_result(201, body, {hint("ARCH_UNSET"), hint("LOCAL")});
  });
  EXPECT_EQ(ok.status, 0);
  Json envelope = parse(ok.out);
  ASSERT_EQ(envelope["hints"].size(), 2u) << ok.out;
  EXPECT_EQ(envelope["hints"][0]["code"], "LOCAL");
  EXPECT_EQ(envelope["hints"][1]["code"], "ARCH_MISMATCH");

  // "ARCH" and "arch_x" are not ARCH_ codes.
  for (const char* code : {"ARCH", "arch_x"}) {
    auto kept = test::run_in_process(true, [code] {
      Json body = Json::object();
      body["hints"] = Json::array({Json{{"level", "info"}, {"code", code}, {"message", "x"}}});
      return print_release_upload_result(200, body, {hint("ARCH_UNSET")});
    });
    EXPECT_NE(kept.out.find("ARCH_UNSET"), std::string::npos) << code << kept.out;
  }

  auto failed =
      test::run_in_process(true, [] { return print_release_upload_result(409, parse(R"({"error":"exists"})"), {}); });
  // A 409 gives status 1 and leaves the normal output empty; the error envelope goes to err.
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.empty());
  EXPECT_EQ(parse(failed.err)["status"], "error") << failed.err;
}

}  // namespace
}  // namespace zw::release
