// The hero step of a publish: its notes over the hero pipeline's outcomes, and the manifest read
// after it.
#include "commands/pkg/publish/hero_step.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/deployment.h"
#include "core/component_hero/hero.h"
#include "unit/component_hero/hero_page.h"

namespace zw::publish {
namespace {

using hero::test_page::HeroPage;
namespace fs = std::filesystem;

// A lookup that finds no variable, so settings on the machine running the tests cannot change the
// outcome.
env::Lookup no_env() {
  return [](const char*) { return std::optional<std::string>(); };
}

std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.code);
  return out;
}

// A failed step is recorded with its error text and yields an empty HeroStep. The caller's next
// check on the notes then fails normally, with no access to a missing value.
HeroStep step(const HeroPage& page, env::Lookup lookup = no_env()) {
  auto r = ensure_component_hero(page.dir(), std::move(lookup));
  EXPECT_TRUE(r) << r.error().text();
  return r ? std::move(*r) : HeroStep{};
}

TEST(PublishHeroStep, BuildsTheHeroBeforeTheManifestIsRead) {
  HeroPage page;
  hero::test_page::ScopedTmpdir tmp;
  const HeroStep s = step(page);
  ASSERT_EQ(codes(s.notes), std::vector<std::string>{"HERO_BUILT"});
  EXPECT_EQ(s.notes[0].level, HintLevel::info);
  EXPECT_TRUE(s.notes[0].message.starts_with("r1-hero.glb: pads 8, ")) << s.notes[0].message;
  EXPECT_TRUE(s.notes[0].message.ends_with(
      "; align OK (offset 0.0 mm); page.json now declares it as component.parts.model_3d (model_3d_plain = the clean "
      "model)"))
      << s.notes[0].message;
  // The manifest is reported as package.json, yet it already carries the model_3d that the build
  // has just declared in page.json. Read before the build, it could not have had that value.
  EXPECT_EQ(s.manifest.file, "package.json");
  EXPECT_EQ(s.manifest.value["component"]["parts"]["model_3d"], "r1-hero.glb");
  EXPECT_EQ(page.json("page.json")["component"]["parts"]["model_3d"], "r1-hero.glb");

  // Current now: a placement only, no note.
  const HeroStep again = step(page);
  // The streamed front() is evaluated only when the expectation fails, which is when there is at
  // least one note, so an empty list is never accessed.
  EXPECT_TRUE(again.notes.empty()) << codes(again.notes).front();
}

TEST(PublishHeroStep, AlignmentFailureWritesNothing) {
  // The moved box puts the model out of line with the footprint, which the alignment check has to
  // catch.
  HeroPage page(hero::test_page::moved_box());
  hero::test_page::ScopedTmpdir tmp;
  const std::string before = page.read("page.json");
  const HeroStep s = step(page);
  ASSERT_EQ(codes(s.notes), std::vector<std::string>{"HERO_ALIGN_FAILED"});
  EXPECT_EQ(s.notes[0].level, HintLevel::warn);
  EXPECT_TRUE(s.notes[0].message.starts_with("r1-hero.glb: pads 8, "));
  EXPECT_NE(s.notes[0].message.find("; align FAIL (offset "), std::string::npos);
  EXPECT_TRUE(s.notes[0].message.ends_with(
      ". The 3D model is offset or turned relative to the footprint, so the hero was not written or declared: fix the "
      "model's placement and republish"));
  // Compared as raw text, so even a rewrite of page.json with equal content but other formatting
  // would fail.
  EXPECT_EQ(page.read("page.json"), before);
  EXPECT_FALSE(s.manifest.value["component"].contains("parts"));
}

TEST(PublishHeroStep, SwitchedOff) {
  HeroPage page;
  const auto before = page.snapshot();
  // This lookup answers for one variable only, and the value "0" turns the hero off. The step
  // still reads the manifest, and the equal snapshots show that the page was left as it was.
  const HeroStep s = step(page, [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "ZORV_WIKI_COMPONENT_HERO") return std::string("0");
    return std::nullopt;
  });
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.manifest.value["name"], "r1");
  EXPECT_EQ(page.snapshot(), before);
}

TEST(PublishHeroStep, ReplacedPlainModelFollowsTheBuildNote) {
  HeroPage page;
  hero::test_page::ScopedTmpdir tmp;
  Json doc = page.json("page.json");
  // Declares another model as the plain one before the build. The build then sets r1.glb in its
  // place, and the second note has to name the value that was lost.
  doc["component"]["parts"] = {{"model_3d_plain", "r1-etched.glb"}};
  page.write_page(doc);
  const HeroStep s = step(page);
  ASSERT_EQ(codes(s.notes), (std::vector<std::string>{"HERO_BUILT", "PLAIN_MODEL_CHANGED"}));
  EXPECT_EQ(s.notes[1].level, HintLevel::warn);
  EXPECT_TRUE(s.notes[1].message.starts_with(
      "component.parts.model_3d_plain is now r1.glb; it said r1-etched.glb (r1-etched.glb is the etched model"))
      << s.notes[1].message;
}

TEST(PublishHeroStep, BuildErrorBecomesANote) {
  HeroPage page;
  hero::test_page::ScopedTmpdir tmp;
  // The footprint has a single silkscreen line and no pads, so the build has nothing to align the
  // model against.
  page.file("r1.kicad_mod", "(footprint \"x\" (fp_line (start 0 0) (end 1 1) (layer \"F.SilkS\")))");
  // Calls the pipeline directly to get its own error text. The step must turn that same text into
  // a warning after its prefix and still return the manifest, where the direct call fails.
  auto direct = hero::update_component_hero(page.dir(), deployment::kVersion, no_env());
  ASSERT_FALSE(direct);
  const HeroStep s = step(page);
  ASSERT_EQ(codes(s.notes), std::vector<std::string>{"HERO_BUILD_FAILED"});
  EXPECT_EQ(s.notes[0].level, HintLevel::warn);
  EXPECT_EQ(s.notes[0].message, "component hero not built: " + direct.error().text());
  EXPECT_NE(s.notes[0].message.find("no copper pads"), std::string::npos);
  EXPECT_EQ(s.manifest.value["name"], "r1");
}

TEST(PublishHeroStep, KindCheck) {
  {
    // Another kind with a component block: the note, and the step still goes on to the manifest.
    HeroPage page;
    // The component value is null, yet the note still appears: having the key is enough to count
    // as a component block.
    page.write_page(Json{{"kind", "molecule"}, {"slug", "r1"}, {"component", nullptr}});
    const HeroStep s = step(page);
    ASSERT_EQ(codes(s.notes), std::vector<std::string>{"HERO_NOT_COMPONENT"});
    EXPECT_EQ(s.notes[0].level, HintLevel::info);
    EXPECT_EQ(s.notes[0].message,
              "no component hero: this page's kind is molecule, and the hero is for parts (kind \"component\" or "
              "unset)");
    EXPECT_EQ(s.manifest.file, "package.json");
    EXPECT_FALSE(fs::exists(page.path("r1-hero.glb")));
  }
  {
    // Another kind without a component block: no note.
    HeroPage page;
    page.write_page(Json{{"kind", "board"}, {"slug", "r1"}});
    EXPECT_TRUE(step(page).notes.empty());
  }
  {
    // A page.json that is not JSON skips the check; the manifest is package.json.
    HeroPage page;
    // The closing brace is missing, so this does not parse, although the text still contains the
    // kind and a component key.
    page.file("page.json", "{\"kind\": \"molecule\", \"component\": {}");
    const HeroStep s = step(page);
    const auto found = codes(s.notes);
    // Only the kind note is ruled out. Other notes about the unreadable page.json may appear.
    EXPECT_EQ(std::count(found.begin(), found.end(), "HERO_NOT_COMPONENT"), 0);
    EXPECT_EQ(s.manifest.value["name"], "r1");
  }
}

TEST(PublishHeroStep, NoManifestIsTheError) {
  HeroPage page;
  fs::remove(page.path("package.json"));
  fs::remove(page.path("page.json"));
  // Takes the loader's own error as the reference. Unlike a failed build, which becomes a note, a
  // missing manifest makes the whole step fail, with that text passed on unchanged.
  const auto want = load_manifest(page.dir());
  ASSERT_FALSE(want);
  auto r = ensure_component_hero(page.dir(), no_env());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), want.error().text());
}

}  // namespace
}  // namespace zw::publish
