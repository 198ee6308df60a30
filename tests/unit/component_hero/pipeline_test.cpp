// The hero step: current or stale, building, placing beside the page, and declaring the hero in
// the manifests.
#include "core/component_hero/hero.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/component_hero/kicad.h"
#include "hero_page.h"

namespace zw::hero {
namespace {

using namespace test_page;
namespace fs = std::filesystem;

// Runs the hero step on whole page folders and checks what ends up on disk. Most tests prepare a
// HeroPage, call update_component_hero, which finds the inputs, builds when the hero is not
// current and then places it, and compare folder snapshots taken before and after. The placement
// tests skip the build and hand place_hero the inputs from find_hero_inputs. An outcome has two
// optional halves: no build means the step was skipped or the hero was current, and a build
// without a placement means the alignment was refused.
env::Lookup no_env() {
  return [](const char*) { return std::optional<std::string>(); };
}

// The default lookup finds no variables, so the environment of the machine running the tests
// cannot switch the step off. On an error the test is marked failed and an empty outcome returned,
// so callers need their own ASSERT before reading build or placement.
HeroOutcome update(const HeroPage& page, env::Lookup lookup = no_env()) {
  auto r = update_component_hero(page.dir(), kVersion, std::move(lookup));
  // The message is evaluated only when the check fails, so error() is not called on a good result.
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : HeroOutcome{};
}

std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& e : array) out.push_back(e.get<std::string>());
  return out;
}

TEST(HeroPipeline, BuildsPlacesDeclaresAndStaysCurrent) {
  HeroPage page;
  // Set up before the build so that the empty() check at the end shows whether building left
  // temporary files behind.
  ScopedTmpdir tmp;
  const HeroOutcome first = update(page);
  ASSERT_TRUE(first.build && first.placement);
  EXPECT_TRUE(first.placement->written);
  EXPECT_FALSE(first.placement->replaced_plain);
  EXPECT_EQ(first.build->hero_path, page.path("r1-hero.glb"));
  // Counted from the page's own footprint, so the expected summary follows the fixture.
  const auto silk = parse_kicad_footprint(page.read("r1.kicad_mod"))->silk.size();
  EXPECT_EQ(hero_summary_line(*first.build),
            fmt::format("r1-hero.glb: pads 8, silk items {}, pin1 footprint silkscreen, labels 8; align OK (offset 0.0 mm)",
                        silk));
  EXPECT_EQ(first.build->report["generator"], "zorv-wiki 9.9.9-test (component_hero)");
  EXPECT_TRUE(fs::is_regular_file(page.path("r1-hero.glb")));
  EXPECT_TRUE(fs::is_regular_file(page.path("r1-hero.overlay.json")));
  for (const char* manifest : {"page.json", "package.json"}) {
    const Json doc = page.json(manifest);
    EXPECT_EQ(doc["component"]["parts"]["model_3d"], "r1-hero.glb") << manifest;
    EXPECT_EQ(doc["component"]["parts"]["model_3d_plain"], "r1.glb") << manifest;
  }
  // The list comes out sorted with the hero and its overlay in it; '-' sorts before '.', which
  // puts r1-hero.glb ahead of r1.glb.
  EXPECT_EQ(strings(page.json("package.json")["files"]),
            (std::vector<std::string>{"page.json", "r1-hero.glb", "r1-hero.overlay.json", "r1.glb"}));
  // The manifest is rewritten by the JSON writer, keys in place.
  EXPECT_EQ(page.json("package.json")["version"], "1.10");
  // Byte for byte what the JSON writer produces, with one newline at the end.
  EXPECT_EQ(page.read("package.json"), json::pretty(page.json("package.json")) + "\n");
  EXPECT_EQ(verify_hero(page.dir()), std::vector<std::string>{});
  EXPECT_TRUE(tmp.empty());

  // Current: nothing built, nothing written.
  const auto before = page.snapshot();
  const HeroOutcome second = update(page);
  EXPECT_FALSE(second.build);
  // Placement still runs and reports when there was nothing to build; written then tells that no
  // file needed changing.
  ASSERT_TRUE(second.placement);
  EXPECT_FALSE(second.placement->written);
  EXPECT_EQ(page.snapshot(), before);

  // Reordered pins, spaces round a name: still current.
  Json doc = page.json("page.json");
  // A reference into doc, used again further down. The document was read after the hero was
  // declared, so writing it back keeps that declaration.
  auto& pins = doc["component"]["pins"];
  std::reverse(pins.begin(), pins.end());
  pins[0]["name"] = "  V+  ";
  page.write_page(doc);
  // Neither the order of the pins nor spaces round a name count as a change of the pinout.
  EXPECT_TRUE(hero_is_current(find_hero_inputs(page.dir()).value().value()));
  EXPECT_FALSE(update(page).build);

  const std::string stale = "stale: the footprint, the board-use GLB or the pinout changed since the hero was built";
  // A renamed pin, then an edited footprint: stale, and the next run rebuilds.
  pins[0]["name"] = "VDD";
  // Unlike the padding above, this changes the name itself.
  page.write_page(doc);
  EXPECT_EQ(verify_hero(page.dir()), std::vector<std::string>{stale});
  EXPECT_TRUE(update(page).build);
  EXPECT_EQ(verify_hero(page.dir()), std::vector<std::string>{});
  // One added newline alters no geometry but still makes the hero stale, so the comparison goes by
  // the footprint's text.
  page.file("r1.kicad_mod", page.read("r1.kicad_mod") + "\n");
  EXPECT_EQ(verify_hero(page.dir()), std::vector<std::string>{stale});
  EXPECT_TRUE(update(page).build);
  EXPECT_EQ(verify_hero(page.dir()), std::vector<std::string>{});
}

TEST(HeroPipeline, RefusedAlignmentPlacesNothing) {
  struct Case {
    const char* name;
    std::string model;
    const char* why;  // nullptr: no `why`
  };
  const Case cases[] = {{"moved 2 mm", moved_box(), nullptr},
                        {"turned 90 degrees", turned_box(), nullptr},
                        {"no meshes", meshless_model(), "no physical geometry"}};
  for (const auto& c : cases) {
    HeroPage page(c.model);
    ScopedTmpdir tmp;
    const auto before = page.snapshot();
    const HeroOutcome out = update(page);
    // A refused alignment is not an error: the step succeeds and hands back the build with its
    // report, and only the placement is missing.
    ASSERT_TRUE(out.build) << c.name;
    EXPECT_FALSE(out.placement) << c.name;
    // The path names where the hero would have gone, although no file was put there.
    EXPECT_EQ(out.build->hero_path, page.path("r1-hero.glb"));
    EXPECT_EQ(out.build->report["align"]["ok"], false) << c.name;
    if (c.why) {
      EXPECT_EQ(out.build->report["align"]["why"], c.why);
    }
    EXPECT_TRUE(hero_summary_line(*out.build).find("; align FAIL (offset ") != std::string::npos);
    EXPECT_EQ(page.snapshot(), before) << c.name;
    EXPECT_TRUE(tmp.empty()) << c.name;
  }
  // Turned: the orientation is what failed.
  HeroPage turned(turned_box());
  EXPECT_EQ(update(turned).build->report["align"]["orientation_flipped"], true);
}

TEST(HeroPipeline, TheSwitch) {
  // Only an exact "0" switches the step off. "00", "false" and an empty value all leave it on.
  for (const char* value : {"0", "00", "false", ""}) {
    HeroPage page;
    const std::string v = value;
    // Answers for the one variable and reports any other as unset.
    const HeroOutcome out = update(page, [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "ZORV_WIKI_COMPONENT_HERO") return v;
      return std::nullopt;
    });
    EXPECT_EQ(out.build.has_value(), v != "0") << "'" << v << "'";
    EXPECT_EQ(fs::exists(page.path("r1-hero.glb")), v != "0");
  }
  // Not a component page: skipped.
  HeroPage board;
  board.write_page(Json{{"kind", "board"}, {"slug", "r1"}, {"component", Json::object()}});
  const HeroOutcome out = update(board);
  // A page of another kind is skipped with both halves empty, and update() also checks that this
  // is not reported as an error.
  EXPECT_FALSE(out.build || out.placement);
}

TEST(HeroPipeline, Safety) {
  {
    // A slug that would leave the folder.
    HeroPage page;
    Json doc = page.json("page.json");
    // Joined to "-hero.glb", this slug would name x-hero.glb one level above the page, the very
    // path checked at the end.
    doc["slug"] = "../x";
    page.write_page(doc);
    const auto before = page.snapshot();
    auto r = update_component_hero(page.dir(), kVersion, no_env());
    EXPECT_FALSE(r);
    EXPECT_EQ(page.snapshot(), before);
    EXPECT_FALSE(fs::exists(page.outside() / "x-hero.glb"));
  }
  {
    // The hero a link to a file outside: refused, that file unchanged, nothing of the page changed.
    HeroPage page;
    write_all(page.outside() / "elsewhere.glb", "keep me");
    fs::create_symlink(page.outside() / "elsewhere.glb", page.path("r1-hero.glb"));
    // Taken after the link is made, so the comparison also shows that the link itself was not
    // replaced.
    const auto before = page.snapshot();
    auto r = update_component_hero(page.dir(), kVersion, no_env());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "'" + page.path("r1-hero.glb").string() +
                                    "' is a link that leads out of the page folder; nothing was written");
    // Writing through the link would have changed this file while leaving the page folder looking
    // untouched.
    EXPECT_EQ(read_all(page.outside() / "elsewhere.glb"), "keep me");
    EXPECT_EQ(page.snapshot(), before);
  }
  {
    // A link inside the folder stays a link.
    HeroPage page;
    write_all(page.path("store/hero.glb"), "old");
    // The target is relative, so it resolves from the page folder, where the link lies.
    fs::create_symlink("store/hero.glb", page.path("r1-hero.glb"));
    ASSERT_TRUE(update(page).placement);
    EXPECT_TRUE(fs::is_symlink(page.path("r1-hero.glb")));
    // The new hero must land in the file the link points to; replacing the link would leave "old"
    // there.
    EXPECT_EQ(read_glb(page.read("store/hero.glb")).value().json["asset"]["extras"]["zorvHero"]["spec"],
              "zorv-hero 1.4");
  }
  {
    // A plain model outside the folder is not used.
    HeroPage page;
    write_all(page.outside() / "x.glb", seated_box());
    Json doc = page.json("page.json");
    doc["component"]["parts"] = {{"model_3d_plain", "../x.glb"}};
    page.write_page(doc);
    ASSERT_TRUE(update(page).placement);
    // The declared path is dropped, the page's own r1.glb is used, and the manifest is corrected
    // to say so.
    EXPECT_EQ(page.json("page.json")["component"]["parts"]["model_3d_plain"], "r1.glb");
  }
  {
    // The overlay's place taken by a folder: the old hero kept, no temporary left.
    HeroPage page;
    page.file("r1-hero.glb", "the old hero");
    // The hero and its overlay belong together. With a folder in the overlay's place the second
    // file cannot be written, so the first must not be replaced either.
    fs::create_directory(page.path("r1-hero.overlay.json"));
    const auto before = page.snapshot();
    auto r = update_component_hero(page.dir(), kVersion, no_env());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "writing " + page.path("r1-hero.overlay.json").string() + ": not a regular file");
    EXPECT_EQ(page.snapshot(), before);
  }
}

TEST(HeroPlacement, Manifests) {
  // Unwraps twice: first the result, then the optional that is empty when a page has no hero
  // inputs.
  auto inputs = [](const HeroPage& page) { return find_hero_inputs(page.dir()).value().value(); };
  {
    // page.json without a component block: package.json left as it was.
    HeroPage page;
    // Gathered while page.json is still whole, so that the failure comes from place_hero and not
    // from looking for inputs.
    const HeroInputs in = inputs(page);
    page.write_page(Json{{"slug", "r1"}});
    const std::string package = page.read("package.json");
    auto r = place_hero(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "page.json has no component block");
    // Trouble in one manifest leaves the other alone; otherwise the two could disagree about the
    // model.
    EXPECT_EQ(page.read("package.json"), package);
  }
  {
    HeroPage page;
    page.file("package.json", "{not json");
    const std::string page_json = page.read("page.json");
    auto r = place_hero(inputs(page));
    ASSERT_FALSE(r);
    // Only the start is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(r.error().text().starts_with("parsing " + page.path("package.json").string() + ": "));
    EXPECT_EQ(page.read("page.json"), page_json);
  }
  {
    HeroPage page;
    Json doc = page.json("page.json");
    // A string where an object belongs must be reported, not overwritten.
    doc["component"]["parts"] = "r1.glb";
    page.write_page(doc);
    const std::string package = page.read("package.json");
    auto r = place_hero(inputs(page));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), page.path("page.json").string() + ": component.parts is not an object");
    EXPECT_EQ(page.read("package.json"), package);
  }
  {
    // The first replaced plain model is reported; a non-string one is replaced silently.
    HeroPage page;
    Json doc = page.json("page.json");
    // page.json names another model and package.json holds a number. Both end up as r1.glb, but
    // only the string can be reported as a name that was replaced.
    doc["component"]["parts"] = {{"model_3d_plain", "old.glb"}};
    page.write_page(doc);
    Json package = page.json("package.json");
    package["component"]["parts"] = {{"model_3d_plain", 5}};
    page.write_package(package);
    auto r = place_hero(inputs(page));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->replaced_plain);
    // The pair holds the old name, then the new one.
    EXPECT_EQ(*r->replaced_plain, (std::pair<std::string, std::string>{"old.glb", "r1.glb"}));
    EXPECT_EQ(page.json("package.json")["component"]["parts"]["model_3d_plain"], "r1.glb");
    // Twice: written once.
    auto again = place_hero(inputs(page));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->written);
    EXPECT_FALSE(again->replaced_plain);
  }
  {
    HeroPage page;
    Json package = page.json("package.json");
    package["component"]["parts"] = {{"model_3d_plain", 5}};
    page.write_package(package);
    auto r = place_hero(inputs(page));
    ASSERT_TRUE(r);
    // The number was replaced here too, but there was no earlier name to report.
    EXPECT_FALSE(r->replaced_plain);
  }
  {
    // A plain model in a sub-folder keeps its folder; the modes are kept; a package.json without
    // a component block is never edited.
    HeroPage page;
    page.file("models/plain.glb", seated_box());
    // With r1.glb gone and another GLB in the page folder, the declared models/plain.glb must
    // still be kept, sub-folder included.
    fs::remove(page.path("r1.glb"));
    page.file("r1-etched.glb", seated_box());
    Json doc = page.json("page.json");
    doc["component"]["parts"] = {{"model_3d_plain", "models/plain.glb"}};
    page.write_page(doc);
    page.write_package(Json{{"name", "r1"}, {"files", Json::array()}});
    // Kept as text, because an equal document written in another layout would also count as an
    // edit.
    const std::string package = page.read("package.json");
    ::chmod(page.path("page.json").c_str(), 0640);
    auto r = place_hero(inputs(page));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->written);
    EXPECT_EQ(page.json("page.json")["component"]["parts"]["model_3d_plain"], "models/plain.glb");
    EXPECT_EQ(page.read("package.json"), package);
    struct stat st {};
    ASSERT_EQ(::stat(page.path("page.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode carries as well. A rewrite that put a new
    // file in place without copying the mode would lose 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

}  // namespace
}  // namespace zw::hero
