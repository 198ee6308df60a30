// Hero, title and tags.
#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(Hero, PathShapeIsJudgedAlone) {
  // The package sits in a folder that holds a real outside.png beside it.
  Tree outer;
  // The file really exists, so the error for "../outside.png" below can only come from the path
  // leaving the package, not from a missing file.
  outer.write("outside.png");
  outer.write("pkg/docs/hero.png");
  Tree bin;
  LintSettings settings = settings_with(bin.root());
  // Package lints the root of its own tree, but here the package is a subfolder of one, so the
  // context is built by hand. The manifest and settings must outlive the call to the group.
  auto run = [&](std::string_view json) {
    Manifest m = manifest_of(json);
    LintContext ctx(outer.at("pkg"), m, settings);
    return lint_hero(ctx);
  };
  // Missing, escaping, and a path beside billboard keys: one "hero.path" error each, never "No hero.".
  for (const char* m : {R"({"type":"skill","hero":{"path":"docs/none.png"}})",
                        R"({"type":"skill","hero":{"path":"../outside.png"}})",
                        R"({"type":"app","hero":{"path":"docs/gone.png","headline":"abcd","subhead":"efgh","screenshot":"docs/hero.png"}})"}) {
    auto issues = run(m);
    ASSERT_EQ(issues.size(), 1u) << m;
    EXPECT_THAT(issues[0].message, StartsWith("hero.path \""));
    EXPECT_EQ(issues[0].severity, LintSeverity::Error);
  }
  // A leading "./" is accepted, and once a path is present the leftover headline is not judged by
  // this group.
  EXPECT_THAT(run(R"({"type":"app","hero":{"path":"./docs/hero.png","headline":"x"}})"), IsEmpty());
}

TEST(Hero, BillboardShapeAndTheImageSearch) {
  Package p;
  p.tree.write("shot.png");
  const char* billboard = R"("hero":{"headline":"abcd","subhead":"efgh","screenshot":"shot.png"})";
  // The same billboard hero draws a warning for an app and nothing for a cli. The warning shows
  // the image shape to move to.
  auto app = p.run(lint_hero, std::string("{\"type\":\"app\",") + billboard + "}");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].severity, LintSeverity::Warning);
  EXPECT_THAT(app[0].message, HasSubstr("({ headline, subhead, screenshot })"));
  EXPECT_THAT(app[0].message, HasSubstr("hero: { \"path\": \"docs/hero.png\" }"));
  EXPECT_THAT(p.run(lint_hero, std::string("{\"type\":\"cli\",") + billboard + "}"), IsEmpty());
  // A cli may keep the billboard shape, but its screenshot still has to exist in the package.
  auto missing = p.run(lint_hero, R"({"type":"cli","hero":{"headline":"a","subhead":"b","screenshot":"s/none.png"}})");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_THAT(missing[0].message, StartsWith("hero.screenshot \"s/none.png\" is declared but missing"));

  // A bare string is no hero, whatever path it holds, and no hero image is in the tree yet for the
  // search to find.
  auto none = p.run(lint_hero, R"({"type":"app","hero":"docs/hero.png"})");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_THAT(none[0].message, StartsWith("No hero. Generate one in Luma Forge"));
  EXPECT_EQ(none[0].severity, LintSeverity::Error);
  // With this file in place the image search finds a hero, so a manifest that declares none
  // passes.
  p.tree.write("docs/hero.png");
  EXPECT_THAT(p.run(lint_hero, R"({"type":"app"})"), IsEmpty());
}

TEST(Hero, GroupConditionsInThePackageRun) {
  Package p;
  // Trimmed, the headline has two characters, and the screenshot does not exist. The full run must
  // report the first and stay silent on the second, because components and the slug "brand" are
  // exempt from the hero group but not from the text length group.
  const std::string billboard = R"("hero":{"headline":"ab ","subhead":"efgh","screenshot":"none.png"})";
  for (std::string m : {R"({"type":"component","tags":["x"],)" + billboard + "}",
                        R"({"slug":"brand","tags":["x"],)" + billboard + "}"}) {
    auto all = messages(p.lint(m));
    // Counting the matches, instead of looking for one, also catches the group running twice.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& s) { return s.starts_with("hero.headline"); }),
              1) << m;
    for (const auto& s : all) {
      EXPECT_FALSE(s.starts_with("No hero.")) << s;
      EXPECT_FALSE(s.starts_with("hero.screenshot")) << s;
    }
  }
}

TEST(HeroTextLength, TrimmedCharacters) {
  Package p;
  // "  abc  " trims to three characters and fails, while the message quotes it untrimmed. "été!"
  // has exactly four and passes.
  auto issues = p.run(lint_hero_text_length, R"({"hero":{"headline":"  abc  ","subhead":"été!"}})");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message,
            "hero.headline \"  abc  \" is too short: the registry requires a billboard headline of at least 4 "
            "characters and otherwise rejects the publish with a misleading \"a hero is required\" error.");
  auto sub = messages(p.run(lint_hero_text_length, R"({"hero":{"headline":"abcd","subhead":" x"}})"));
  EXPECT_THAT(sub, ElementsAre("hero.subhead \" x\" is too short: the registry requires a meaningful billboard "
                               "subhead (at least 4 characters)."));
  // Both must be strings for the group to run at all.
  EXPECT_THAT(p.lint(R"({"type":"component","hero":{"headline":"a","subhead":3}})"),
              ::testing::Not(::testing::Contains(::testing::Field(&LintIssue::message, StartsWith("hero.headline")))));
}

TEST(HeroInReadme, FullTextOrAHeroFileName) {
  Package p;
  p.tree.write("README.md", "# X\n\n![shot](hero-main.png)\n![main](other/main.png)\n");
  // The README holds hero-main.png without its folder. That is enough because the file name
  // contains "hero".
  auto by_name = messages(p.run(lint_hero_in_readme, R"({"hero":{"screenshot":"screenshots/hero-main.png"}})"));
  EXPECT_THAT(by_name, ElementsAre(StartsWith("HERO_IN_README: the hero image (screenshots/hero-main.png) is embedded")));
  // The README does embed a main.png, but from another folder. A name without "hero" counts only
  // when the full path appears.
  EXPECT_THAT(p.run(lint_hero_in_readme, R"({"hero":{"screenshot":"docs/main.png"}})"), IsEmpty());
  EXPECT_THAT(messages(p.run(lint_hero_in_readme, R"({"hero":{"screenshot":"other/main.png"}})")),
              ElementsAre(HasSubstr("(other/main.png)")));
  // No screenshot: the image found in the package.
  p.tree.write("docs/Hero-Main.png");
  EXPECT_THAT(messages(p.run(lint_hero_in_readme)), ElementsAre(HasSubstr("(docs/hero-main.png)")));
  // An empty screenshot is still a declared one: it does not fall back to the image search, which
  // would find the file written above.
  EXPECT_THAT(p.run(lint_hero_in_readme, R"({"hero":{"screenshot":""}})"), IsEmpty());
}

// The title and the slug match although one has "-" where the other has "_". The suggestion knows
// some words (usb becomes USB, lbr becomes Library) and capitalizes the rest. A blank title ends
// the lookup without trying the name, whereas a title that is not text is passed over for the next
// key.
TEST(DisplayTitle, TheTitleTable) {
  struct Case {
    const char* manifest;
    const char* suggestion;  // nullptr: not flagged
  } cases[] = {
      {R"({"title":"usb-pd-analyzer","slug":"usb-pd_analyzer"})", "USB Pd Analyzer"},
      {R"({"name":"kicad-lbr-tool"})", "KiCad Library Tool"},
      {R"({"title":"KiCad Library Tool","slug":"kicad-lbr-tool"})", nullptr},
      {R"({"title":"ZORV-Wiki Helper"})", "Zorv Wiki Helper"},
      {R"({"displayName":"My-Tool","slug":"my-tool"})", "My Tool"},
      {R"({"title":"plainword"})", nullptr},
      {R"({"title":"   ","name":"kicad-lbr-tool"})", nullptr},
      {R"({"title":5,"display_name":"a-b"})", "A B"},
  };
  for (const auto& c : cases) {
    Package p;
    auto issues = p.run(lint_display_title, c.manifest);
    if (!c.suggestion) {
      EXPECT_THAT(issues, IsEmpty()) << c.manifest;
      continue;
    }
    ASSERT_EQ(issues.size(), 1u) << c.manifest;
    EXPECT_EQ(issues[0].severity, LintSeverity::Warning);
    EXPECT_THAT(issues[0].message, StartsWith("TITLE_IS_SLUG: the display title \""));
    EXPECT_THAT(issues[0].message, HasSubstr(std::string("e.g. \"") + c.suggestion + "\". This text"));
  }
}

TEST(HeroFilesListed, AllowlistThatMissesTheHero) {
  Package p;
  p.tree.write("docs/hero.png");
  p.tree.write("docs/guide.md");
  // The pattern covers guide.md but not the image. The screenshot is missing from the package as
  // well, yet gives no second issue, since there is no file to list.
  auto issues = messages(p.run(lint_hero_files_listed, R"({"files":["docs/*.md"],"hero":{"path":"./docs/hero.png","screenshot":"docs/none.png"}})"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_THAT(issues[0], StartsWith("HERO_NOT_IN_FILES: hero \"docs/hero.png\" is declared"));
  EXPECT_THAT(issues[0], HasSubstr("Add \"docs/hero.png\" or its folder glob to files[]."));
  EXPECT_THAT(p.run(lint_hero_files_listed, R"({"files":["docs/"],"hero":{"path":"docs/hero.png"}})"), IsEmpty());
  // The folder entry brings the hero in and the later "!" entry takes it out again, so the order
  // of files[] counts.
  EXPECT_THAT(messages(p.run(lint_hero_files_listed, R"({"files":["docs/","!docs/hero.png"],"hero":{"path":"docs/hero.png"}})")),
              ElementsAre(StartsWith("HERO_NOT_IN_FILES")));
}

TEST(Tags, NoUsableString) {
  Package p;
  // Three manifests without a usable tag: no key, a string in place of the array, and an array
  // holding a blank and a number.
  for (const char* m : {R"({})", R"({"tags":"cli"})", R"({"tags":[" ", 3]})"})
    EXPECT_THAT(messages(p.run(lint_tags, m)), ElementsAre(StartsWith("No tags set. Add a 'tags' array to package.json (e.g. [\"cli\", \"pcb\"])"))) << m;
  // One usable string is enough; the blank beside it is not reported.
  EXPECT_THAT(p.run(lint_tags, R"({"tags":[" ", "cli"]})"), IsEmpty());
  // Bootstrap pages are not asked for tags.
  auto all = messages(p.lint(R"({"type":"bootstrap"})"));
  for (const auto& s : all) EXPECT_FALSE(s.starts_with("No tags set.")) << s;
}

}  // namespace
}  // namespace zw::lint_test
