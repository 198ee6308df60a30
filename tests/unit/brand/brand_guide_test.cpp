// The local check of brand.json, the hints of its findings and the paths a guide may name.
#include "commands/brand/brand_guide.h"

#include <filesystem>
#include <fstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw::brand {
namespace {

// Checks a brand guide in four steps: validating the JSON, turning findings into hints, judging
// path text, and finding where a path leads on disk. Most validation tests start from good(),
// change one part and compare the findings, which fields() flattens to "field: message" strings in
// the order reported. Tests that need files use the WithFolder fixture, which makes a fresh guide
// folder inside a temporary home.
Json j(const char* text) { return Json::parse(text); }

// A guide that passes, to which each case adds its fault.
Json good() {
  // Both families are system fonts, which keeps the guide free of warnings about fonts without a
  // file. arial is in lower case, so it also relies on the match ignoring case.
  return j(R"({"brand_manifest":"1.0","owner":"acme","name":"Acme","status":"starter",
    "colors":{"primary":"#6a3cf0","background":"#fff","text":"#111111"},
    "typography":{"display":{"family":"Segoe UI"},"body":{"family":"arial"}},
    "logos":{"mark":"logos/mark.svg"}})");
}

std::vector<std::string> fields(const BrandCheck& c) {
  std::vector<std::string> out;
  for (const Json& e : c.errors) out.push_back(e["field"].get<std::string>() + ": " + e["message"].get<std::string>());
  return out;
}

// Without a folder and with an empty set of page files there is no existence test, so
// logos/mark.svg passes on its name alone.
BrandCheck check(const Json& guide) { return validate_brand_json(guide, std::nullopt, "acme", {}); }

TEST(ValidateBrandJson, AGoodGuidePasses) {
  const BrandCheck c = check(good());
  EXPECT_TRUE(c.errors.empty()) << testing::PrintToString(fields(c));
  EXPECT_TRUE(c.warnings.empty());
}

TEST(ValidateBrandJson, ANonObjectHasTenErrorsInOrder) {
  // Whatever the document is, a non-object is treated like an object with no keys and gets the
  // full list of missing fields, with no separate error about its type.
  for (const char* doc : {"[]", "null", "\"x\"", "3"}) {
    const BrandCheck c = check(j(doc));
    EXPECT_EQ(fields(c), (std::vector<std::string>{
                             "brand_manifest: must be \"1.0\"", "owner: required", "name: required",
                             "status: must be \"starter\" or \"confirmed\"", "colors.primary: required",
                             "colors.background: required", "colors.text: required",
                             "typography.display.family: required", "typography.body.family: required",
                             "logos.mark: required"}))
        << doc;
    EXPECT_TRUE(c.warnings.empty());
  }
}

TEST(ValidateBrandJson, TopLevelRules) {
  struct Case {
    const char* key;
    const char* value;
    std::vector<std::string> want;
  };
  // The value column is JSON text, so 1.0 is a number and fails where the string "1.0" is
  // required. An owner of two spaces counts as present but different and is echoed as it stands,
  // while an empty one is missing. A name of a space and an ideographic space, by contrast, counts
  // as blank.
  const Case cases[] = {
      {"brand_manifest", "1.0", {"brand_manifest: must be \"1.0\""}},
      {"owner", "\"Acme\"", {"owner: must equal the page owner (acme), not Acme"}},
      {"owner", "\"  \"", {"owner: must equal the page owner (acme), not   "}},
      {"owner", "\"\"", {"owner: required"}},
      {"name", "\" \\u3000\"", {"name: required"}},
      {"status", "\"Confirmed\"", {"status: must be \"starter\" or \"confirmed\""}},
      {"status", "\"confirmed\"",
       {"confirmed_by: required when status is \"confirmed\"", "confirmed_at: required when status is \"confirmed\""}},
  };
  for (const Case& c : cases) {
    Json g = good();
    g[c.key] = j(c.value);
    EXPECT_EQ(fields(check(g)), c.want) << c.key << "=" << c.value;
  }
}

TEST(ValidateBrandJson, Colours) {
  for (const char* ok : {"#ABC", "#abc", "#A1b2C3"}) {
    Json g = good();
    g["colors"]["primary"] = ok;
    EXPECT_TRUE(check(g).errors.empty()) << ok;
  }
  // Four digits, a missing #, non-hex letters and a leading space all fail, since nothing is
  // trimmed. A blank string is reported as a bad colour and not as a missing one.
  for (const char* bad : {"#abcd", "abc", "#ggg", " #abc", "  "}) {
    Json g = good();
    g["colors"]["primary"] = bad;
    EXPECT_EQ(fields(check(g)), std::vector<std::string>{fmt::format("colors.primary: must be #rgb or #rrggbb, got {}", bad)});
  }
  struct Case {
    const char* colors_extra;  // merged into colors
    std::vector<std::string> want;
  };
  // Extra colours are checked only when they are strings, so accent 3 passes. For a gradient the
  // count and the entries are checked apart: five entries with x last give both a count error and
  // one for index 4. An entry that is not a string is named without its value.
  const Case cases[] = {
      {R"({"accent":3})", {}},
      {R"({"navy":"navy"})", {"colors.navy: must be #rgb or #rrggbb, got navy"}},
      {R"({"gradient":["#fff"]})", {"colors.gradient: must be 2 to 4 colors, got 1"}},
      {R"({"gradient":["#fff",2]})", {"colors.gradient[1]: must be #rgb or #rrggbb"}},
      {R"({"gradient":"#fff"})", {"colors.gradient: must be an array of 2 to 4 colors"}},
      {R"({"gradient":["#fff","#000","#111","#222","x"]})",
       {"colors.gradient: must be 2 to 4 colors, got 5", "colors.gradient[4]: must be #rgb or #rrggbb"}},
  };
  for (const Case& c : cases) {
    Json g = good();
    // update() adds the extra key beside the three required colours, so only the added one can
    // cause findings.
    g["colors"].update(j(c.colors_extra));
    EXPECT_EQ(fields(check(g)), c.want) << c.colors_extra;
  }
  Json g = good();
  // Keys match by case: Colors is only an unknown key worth a warning, while the missing colors
  // still gives its three errors.
  g["Colors"] = j("{}");
  g.erase("colors");
  const BrandCheck c = check(g);
  EXPECT_EQ(fields(c), (std::vector<std::string>{"colors.primary: required", "colors.background: required",
                                                 "colors.text: required"}));
  EXPECT_EQ(c.warnings, std::vector<std::string>{"unknown top-level key \"Colors\" is ignored"});
}

class WithFolder : public ::testing::Test {
 protected:
  // home must stay declared before dir, because members are initialised in declaration order and
  // dir is built from home's path.
  test::TempHome home;
  std::filesystem::path dir = home.path() / "guide";
  void SetUp() override {
    std::filesystem::create_directories(dir / "logos");
    touch("logos/mark.svg");  // the mark of good()
  }
  // The stream does not create folders, so the parent folder of rel must exist first; otherwise no
  // file is written and nothing reports it.
  void touch(const std::string& rel) { std::ofstream(dir / rel) << "x"; }
};

TEST_F(WithFolder, FontFiles) {
  std::filesystem::create_directories(dir / "Fonts");
  touch("Fonts/x.WOFF2");
  // Replaces only the display role. page stands for the files already on the brand page, which
  // count as present even when the folder lacks them.
  auto with_display_file = [&](const char* file, bool with_dir, std::set<std::string> page = {}) {
    Json g = good();
    g["typography"]["display"] = Json{{"family", "Inter"}, {"file", file}};
    return fields(validate_brand_json(g, with_dir ? std::optional(dir) : std::nullopt, "acme", page));
  };
  // The file exists and its upper-case extension is accepted, so the one complaint left is the
  // folder name, which must be fonts in lower case.
  EXPECT_EQ(with_display_file("Fonts/x.WOFF2", true),
            std::vector<std::string>{"typography.display.file: font files live under fonts/, got Fonts/x.WOFF2"});
  EXPECT_EQ(with_display_file("fonts/x.eot", false),
            std::vector<std::string>{"typography.display.file: must be .woff2, .woff, .ttf or .otf"});
  // The extension and existence checks do not stop each other: the same path gives one error
  // without a folder and two with one.
  EXPECT_EQ(with_display_file("fonts/x.eot", true),
            (std::vector<std::string>{"typography.display.file: must be .woff2, .woff, .ttf or .otf",
                                      "typography.display.file: fonts/x.eot is neither in this directory nor "
                                      "already on acme/brand"}));
  EXPECT_TRUE(with_display_file("fonts/y.ttf", true, {"fonts/y.ttf"}).empty());  // only on the page
  EXPECT_TRUE(with_display_file("fonts/y.ttf", false).empty());                  // no folder: no existence test
  // Listing the path among the page files does not help: one that climbs with .. segments counts
  // as not found even then.
  EXPECT_EQ(with_display_file("fonts/../../y.ttf", true, {"fonts/../../y.ttf"}),
            std::vector<std::string>{"typography.display.file: fonts/../../y.ttf is neither in this directory nor "
                                     "already on acme/brand"});

  // A mono role with a file but no family is not looked at; a family without a file is on Google
  // Fonts unless it is a system family (any ASCII case).
  Json g = good();
  g["typography"]["mono"] = Json{{"file", "nowhere.eot"}};
  g["typography"]["body"] = Json{{"family", "SEGOE UI"}};
  g["typography"]["display"] = Json{{"family", "Inter"}};
  const BrandCheck c = validate_brand_json(g, dir, "acme", {});
  EXPECT_TRUE(c.errors.empty()) << testing::PrintToString(fields(c));
  EXPECT_EQ(c.warnings,
            std::vector<std::string>{"typography.display.family \"Inter\" has no file, so it is assumed to be on Google Fonts"});
  // Another system family, so the warning that Inter gave disappears.
  g["typography"]["display"] = Json{{"family", "BlinkMacSystemFont"}};
  EXPECT_TRUE(validate_brand_json(g, dir, "acme", {}).warnings.empty());
}

TEST_F(WithFolder, LogoFiles) {
  std::filesystem::create_directories(dir / "logos");
  touch("logos/mark.JPEG");
  // This file really exists one level above the guide folder, so the refusal of ../secret.png
  // below comes from where the path leads and not from a missing file.
  std::ofstream(home.path() / "secret.png") << "s";
  auto logos = [&](const char* object, std::optional<std::filesystem::path> d) {
    Json g = good();
    g["logos"] = j(object);
    return fields(validate_brand_json(g, d, "acme", {"logos/page.svg"}));
  };
  // mark is found on disk with an upper-case extension and icon is found only on the page. The
  // blank string and the number are skipped without a finding.
  EXPECT_TRUE(logos(R"({"mark":"logos/mark.JPEG","icon":"logos/page.svg","blank":" ","n":3})", dir).empty());
  EXPECT_EQ(logos(R"({"mark":"logos/mark.gif"})", std::nullopt),
            std::vector<std::string>{"logos.mark: must be svg, png, webp or jpg, got logos/mark.gif"});
  EXPECT_EQ(logos(R"({"mark":"../secret.png"})", dir),
            std::vector<std::string>{"logos.mark: ../secret.png is neither in this directory nor already on acme/brand"});
  EXPECT_EQ(logos(R"({"mark":"logos"})", dir),  // a folder is not a file
            (std::vector<std::string>{"logos.mark: must be svg, png, webp or jpg, got logos",
                                      "logos.mark: logos is neither in this directory nor already on acme/brand"}));
}

TEST(BrandHints, OnePerFindingWithFallbacks) {
  // The second finding has a number as its field and no message at all. It still yields a hint,
  // with ? for the field and an empty message, so the hints stay one for each finding.
  const Hints errors = brand_error_hints({j(R"({"field":"name","message":"required"})"), j(R"({"field":3})")});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, "BRAND_JSON_INVALID");
  EXPECT_EQ(errors[0].level, HintLevel::error);
  EXPECT_EQ(errors[0].message, "name: required");
  EXPECT_EQ(errors[1].message, "?: ");
  const Hints warnings = brand_warning_hints({"w"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "BRAND_JSON_WARNING");
  EXPECT_EQ(warnings[0].level, HintLevel::warn);
}

TEST(GuidePaths, SafeOnlyWhenEverySegmentStaysInside) {
  // Two dots are refused only as a whole segment, so ..a.svg is an ordinary name, and C.svg is no
  // drive prefix because no colon follows the letter.
  for (std::string_view ok : {"logos/mark one.svg", "fonts/Inter.woff2", "a.svg", "a/b/c.png", "..a.svg", "C.svg"})
    EXPECT_TRUE(is_safe_guide_path(ok)) << ok;
  // Windows forms such as drive letters and backslashes are refused on every platform. Empty
  // segments, the segments . and .., and control characters such as tab and 0x7f are refused as
  // well.
  for (std::string_view bad : {"", "../x.svg", "/etc/x.svg", "C:\\x.svg", "c:x.svg", "a\\..\\x.svg", "a//b.svg",
                               "./a.svg", "a/./b.svg", "a/..", "a/", "\\x.svg", "a\tb.svg", "a\x7f.svg"})
    EXPECT_FALSE(is_safe_guide_path(bad)) << bad;
  // The length is given because a view made from the literal alone would end at the null character
  // and see just a.
  EXPECT_FALSE(is_safe_guide_path(std::string_view("a\0b.svg", 7)));
}

TEST_F(WithFolder, WhereAPathLeadsFollowsLinksButStaysInside) {
  namespace fs = std::filesystem;
  using Place = GuideFile::Place;
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "key") << "k";
  fs::create_directories(dir / "assets");
  touch("assets/f.woff2");
  // A relative link target is resolved from the folder holding the link, so this one leads from
  // logos to assets and stays in the guide.
  fs::create_symlink("../assets/f.woff2", dir / "logos/inside.svg");
  fs::create_symlink(outside / "key", dir / "logos/key.svg");
  // Two steps up from logos is the home folder, so this target lies outside, and it does not exist
  // either. Its counterpart below is just as missing but lies inside.
  fs::create_symlink("../../outside/none.svg", dir / "logos/dangling-out.svg");
  fs::create_symlink("../assets/none.svg", dir / "logos/dangling-in.svg");
  fs::create_directory_symlink(outside, dir / "out");
  fs::create_directory_symlink(dir / "assets", dir / "in");
  // up leads to the home folder. A path through it may leave the guide and come back, as
  // up/guide/logos/mark.svg does, and it is judged by where it ends.
  fs::create_directory_symlink("..", dir / "up");
  // Outside wins over absent: out/none.svg and the dangling link that leaves the guide are outside
  // although nothing is there. A missing name that stays inside is absent, and so is the folder
  // logos, since only a regular file counts as found.
  const struct {
    const char* path;
    Place place;
  } cases[] = {
      {"logos/mark.svg", Place::file},          {"logos/inside.svg", Place::file},
      {"in/f.woff2", Place::file},              {"logos/none.svg", Place::absent},
      {"fonts/none.woff2", Place::absent},      {"logos", Place::absent},
      {"logos/dangling-in.svg", Place::absent}, {"logos/key.svg", Place::outside},
      {"logos/dangling-out.svg", Place::outside}, {"out/key", Place::outside},
      {"out/none.svg", Place::outside},         {"out/sub/none/x.svg", Place::outside},
      {"up/guide/logos/mark.svg", Place::file}, {"up/outside/key", Place::outside},
      {"../outside/key", Place::outside},
  };
  for (const auto& c : cases) {
    const GuideFile found = locate_guide_file(dir, c.path);
    EXPECT_EQ(found.place, c.place) << c.path;
    if (found.place == Place::file) {
      // real must be the path with its links resolved, so that a caller opening it reaches the
      // file that was judged and not a link.
      EXPECT_FALSE(fs::is_symlink(found.real)) << c.path;
      EXPECT_TRUE(fs::is_regular_file(found.real)) << c.path;
    }
  }
}

TEST(ReferencedFiles, LogosThenFontsSortedOnce) {
  // Logo paths come first in sorted order and then the fonts, with b.svg and the shared font
  // listed once each. Entries that are not strings are passed over.
  const Json g = j(R"({"logos":{"mark":"b.svg","alt":"a.svg","dup":"b.svg","n":1},
    "typography":{"display":{"file":"fonts/x.ttf"},"body":{"file":"fonts/x.ttf"},"mono":{"file":3}}})");
  EXPECT_EQ(referenced_files(g), (std::vector<std::string>{"a.svg", "b.svg", "fonts/x.ttf"}));
  // A document that is not an object names no files and gives an empty list, not an error.
  EXPECT_TRUE(referenced_files(j("[]")).empty());
}

}  // namespace
}  // namespace zw::brand
