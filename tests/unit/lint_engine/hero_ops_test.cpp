// The hero rewrite, the hero image search and the local hardware hero gates.
#include <gmock/gmock.h>

#include "hints/hardware_gate_hints.h"
#include "core/lint/hero_ops.h"
#include "core/package_files/package_files.h"
#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds the first 32 bytes of a PNG: 8 of signature, 4 of chunk length (13), "IHDR", 4 each for
// width and height, then 8 zero bytes. There is no pixel data, so the heroes that pass below are
// accepted on these leading bytes alone.
std::string png_head(std::uint32_t w, std::uint32_t h) {
  // The explicit lengths matter for the second literal: it begins with NUL bytes, so building it
  // from a plain C string would give an empty one and shift every later field.
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR";
  // PNG stores its integers with the high byte first. A width of 1600 (0x640) goes out as 00 00 06
  // 40.
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  return b + std::string(8, '\0');
}

// The result has two layers: the outer one says whether the call worked, the inner one holds a
// message when something was rewritten. A hero that is a string, has a path or is already typed as
// an image gives success with no message. A text screenshot becomes the path even when it is
// empty; a missing or non-text one falls back to docs/hero.png.
TEST(RewriteBillboardHero, TheRewriteTable) {
  struct Case {
    const char* hero;
    const char* path;  // nullptr: nothing rewritten
  } cases[] = {
      {R"({"headline":"Big title","subhead":"More words"})", "docs/hero.png"},
      {R"({"headline":"x","screenshot":"shots/main.png"})", "shots/main.png"},
      {R"({"screenshot":""})", ""},
      {R"({"screenshot":7,"subhead":"s"})", "docs/hero.png"},
      {R"({"path":"docs/hero.png","headline":"x"})", nullptr},
      {R"("docs/hero.png")", nullptr},
      {R"({"type":"image"})", nullptr},
  };
  for (const auto& c : cases) {
    Tree t;
    // The hero stands between two other keys, so the exact comparison further down also proves
    // that the rewrite keeps the key order.
    std::string before = std::string(R"({"name":"x","hero":)") + c.hero + R"(,"version":"1.0.0"})";
    // The file gets a mode narrower than the usual default, so the mode check at the end of the
    // loop would notice a replacement file created with ordinary permissions.
    t.write("package.json", before, 0600);
    auto r = rewrite_billboard_hero(t.root());
    ASSERT_TRUE(r) << c.hero;
    if (!c.path) {
      EXPECT_FALSE(*r) << c.hero;
      // Nothing to rewrite means no write at all: the compact text must survive byte for byte,
      // without being reformatted.
      EXPECT_EQ(t.read("package.json"), before);
      continue;
    }
    ASSERT_TRUE(*r) << c.hero;
    EXPECT_EQ(**r, std::string("package.json: billboard hero rewritten to the image shape (path: ") + c.path + ")");
    // The whole document is printed again with two-space indents and a final newline, and the old
    // headline, subhead and screenshot keys are gone from the hero.
    EXPECT_EQ(t.read("package.json"), std::string("{\n  \"name\": \"x\",\n  \"hero\": {\n    \"type\": \"image\",\n"
                                                  "    \"path\": \"") +
                                          c.path + "\"\n  },\n  \"version\": \"1.0.0\"\n}\n");
    EXPECT_EQ(t.mode("package.json"), 0600u);
  }
  // Missing, not JSON, not an object, no hero: nothing.
  Tree t;
  // The tree is still empty here. A missing manifest is a success with no message, not an error;
  // dereferencing the outer result relies on that.
  EXPECT_FALSE(*rewrite_billboard_hero(t.root()));
  for (const char* doc : {"{not json", "[1]", R"({"name":"x"})"}) {
    t.write("package.json", doc);
    EXPECT_FALSE(*rewrite_billboard_hero(t.root())) << doc;
    EXPECT_EQ(t.read("package.json"), doc);
  }
}

TEST(RewriteBillboardHero, LinksInsideStayLinksAndOutsideAreMissing) {
  Tree t;
  t.write("real/package.json", R"({"hero":{"headline":"abcd"}})");
  t.link("real/package.json", "package.json");
  ASSERT_TRUE(*rewrite_billboard_hero(t.root()));
  // Replacing the file at the link's own path would turn the link into a regular file. The write
  // has to land on the target instead, which the next check reads directly.
  EXPECT_TRUE(std::filesystem::is_symlink(t.at("package.json")));
  EXPECT_THAT(t.read("real/package.json"), HasSubstr("\"type\": \"image\""));
  // The target's folder must hold its one file afterwards, so a temporary file left behind by the
  // write would show up here.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.at("real"))) names.push_back(e.path().filename());
  EXPECT_THAT(names, ElementsAre("package.json"));

  Tree outside;
  outside.write("package.json", R"({"hero":{"headline":"abcd"}})");
  Tree pkg;
  // The link leads out of the package. Its target has a hero that would qualify for a rewrite, so
  // the unchanged text proves that the link was not followed.
  pkg.link((outside.root() / "package.json").string(), "package.json");
  EXPECT_FALSE(*rewrite_billboard_hero(pkg.root()));
  EXPECT_EQ(outside.read("package.json"), R"({"hero":{"headline":"abcd"}})");
}

TEST(RewriteBillboardHero, AFailedWriteIsAnErrorAndLeavesTheFile) {
  Tree t;
  const std::string before = R"({"hero":{"headline":"abcd","subhead":"efgh"}})";
  t.write("package.json", before);
  platform::AtomicWriteOptions o;
  // The injected writer fails before storing a byte, which stands in for a full disk. The error
  // must name the file being written and carry the writer's own text.
  o.writer = [](int, std::string_view) -> Result<void> { return Error("No space left on device"); };
  auto r = rewrite_billboard_hero(t.root(), o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "writing " + (t.root() / "package.json").string() + ": No space left on device");
  EXPECT_EQ(t.read("package.json"), before);
  // One entry left in the folder means that the failed attempt also removed whatever temporary
  // file it had made.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.root())) ++n;
  EXPECT_EQ(n, 1u);
}

TEST(FindHeroImage, PrefersDocsAndLowerCasesTheName) {
  Tree t;
  t.write("hero.png");
  t.write("docs/Hero-Main.PNG");
  t.write("docs/zzz-hero.jpg");
  t.write("docs/hero.gif");
  // The match in docs/ wins over hero.png in the root. The returned name is in lower case although
  // the file on disk is Hero-Main.PNG, so on a case-sensitive file system it may not open as it
  // stands.
  EXPECT_EQ(find_hero_image(t.root()), "docs/hero-main.png");
  Tree root_only;
  // This file sits in a searched folder but has no "hero" in its name, so the search passes over
  // it and takes the one in the root.
  root_only.write("screenshots/readme.png");
  root_only.write("My-HERO.webp");
  EXPECT_EQ(find_hero_image(root_only.root()), "my-hero.webp");
  Tree shots;
  shots.mkdir("screenshots/hero.jpeg");  // a folder counts: entries are not tested for being files
  EXPECT_EQ(find_hero_image(shots.root()), "screenshots/hero.jpeg");
  Tree none;
  none.write("docs/main.png");
  EXPECT_EQ(find_hero_image(none.root()), std::nullopt);
}

// Runs the hardware gates on a tree. The package file list is built anew on each run, so a test
// can add files between two calls and the second one sees them. The page reference holds a space
// on purpose: the suggested command has to quote it.
struct Gate {
  Tree t;
  Hints run(std::string_view manifest_json, std::vector<std::string> page_files = {},
            GateMode mode = GateMode::WarnPublic, const PackageFileOptions& options = {}) {
    const Manifest m = manifest_of(manifest_json);
    return hardware_hero_check(t.root(), m, build_package_file_list(t.root(), m.value), options, "acme/widget board",
                               page_files, mode, "publish");
  }
};

// Keeps the order of the hints, so the comparisons below also fix that the model hint comes before
// the hero hint.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.code);
  return out;
}

TEST(HardwareHeroCheck, ModelGate) {
  Gate g;
  // A component whose kind is "project" is exempt from both gates, as is a type that is not
  // hardware.
  EXPECT_THAT(g.run(R"({"type":"component","kind":"project"})"), IsEmpty());
  EXPECT_THAT(g.run(R"({"type":"app"})"), IsEmpty());
  EXPECT_THAT(codes(g.run(R"({"type":"hardware"})")), ElementsAre("HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_HERO_REQUIRED"));
  // A model already among the page's files satisfies the model gate without being in the package,
  // and its extension is matched without regard to case.
  EXPECT_THAT(codes(g.run(R"({"type":"component"})", {"models/x.GLB"})), ElementsAre("HARDWARE_HERO_REQUIRED"));
  // The kind is trimmed and compared without case, so " Molecule" still lifts the model
  // requirement. The hero requirement stays.
  EXPECT_THAT(codes(g.run(R"({"type":"component","kind":" Molecule"})")), ElementsAre("HARDWARE_HERO_REQUIRED"));
  g.t.write("m/part.glb");
  EXPECT_THAT(codes(g.run(R"({"type":"component"})")), ElementsAre("HARDWARE_HERO_REQUIRED"));
  // A .glb the files[] allowlist leaves out does not ship.
  EXPECT_THAT(codes(g.run(R"({"type":"component","files":["README.md"]})")),
              ElementsAre("HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_HERO_REQUIRED"));
}

// Width and ratio are judged separately. 1700x1050 is 1.619 and passes, while 1.569 and 1.634 lie
// too far from 1.6. 1599x1000 has an acceptable ratio and fails for being one pixel too narrow.
TEST(HardwareHeroCheck, HeroImageTable) {
  struct Case {
    std::uint32_t w, h;
    bool passes;
    double aspect;
  } cases[] = {{1600, 1000, true, 0}, {1700, 1050, true, 0}, {1599, 1000, false, 1.599},
               {1600, 1020, false, 1.569}, {1650, 1010, false, 1.634}};
  for (const auto& c : cases) {
    Gate g;
    // Satisfies the model gate, so that a hint that remains can come from the hero alone.
    g.t.write("a.glb");
    g.t.write("docs/hero.png", png_head(c.w, c.h));
    auto hints = g.run(R"({"type":"component","hero":{"path":"./docs/hero.png"}})", {}, GateMode::Refuse);
    if (c.passes) {
      EXPECT_THAT(hints, IsEmpty()) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(hints.size(), 1u) << c.w << "x" << c.h;
    EXPECT_EQ(hints[0].code, "HARDWARE_HERO_INVALID");
    EXPECT_EQ(hints[0].level, HintLevel::error);
    // The exact comparison holds because the reported ratio is rounded to three decimals: 1650 /
    // 1010 = 1.63366... is given as 1.634.
    EXPECT_EQ((*hints[0].data)["aspect"].get<double>(), c.aspect);
    // The manifest says "./docs/hero.png"; the hint reports the path without the leading "./".
    EXPECT_EQ((*hints[0].data)["path"], "docs/hero.png");
  }
  Gate g;
  g.t.write("a.glb");
  g.t.write("docs/hero.jpg", "\xff\xd8\xff\xe0 jpeg bytes that are long enough");
  auto hints = g.run(R"({"type":"component","hero":{"path":"docs/hero.jpg"}})");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ((*hints[0].data)["reason"], "not_png");
  // Missing, or outside the package: nothing at all.
  Tree outside;
  // At 10x10 this image would be refused if it were read through the link, so the empty result
  // shows that it was not judged.
  outside.write("big.png", png_head(10, 10));
  g.t.link((outside.root() / "big.png").string(), "docs/link.png");
  EXPECT_THAT(g.run(R"({"type":"component","hero":{"path":"docs/none.png"}})"), IsEmpty());
  EXPECT_THAT(g.run(R"({"type":"component","hero":{"path":"docs/link.png"}})"), IsEmpty());
  EXPECT_THAT(g.run(R"({"type":"component","hero":{"path":"../big.png"}})"), IsEmpty());
}

// The gates judge the tarball the packer would write, not the folder: a file the tarball lacks
// counts for nothing, and one it holds (a hero under an ignored folder ships on a first publish)
// is judged.
TEST(HardwareHeroCheck, TheGatesSeeWhatTheTarballHolds) {
  // These bytes give HARDWARE_HERO_INVALID whenever the gate reads them. A row that expects no
  // codes therefore proves that the file was left alone, not that it passed.
  const std::string bad_hero = "\xff\xd8\xff\xe0 a JPEG, long enough to be read";
  struct Case {
    const char* name;
    // A plain function pointer takes lambdas without captures only, which is why the bad hero
    // bytes come in as an argument.
    void (*setup)(Tree&, const std::string& bad_hero);
    const char* manifest;
    std::vector<std::string> codes;
    PackageFileOptions options = {};
  };
  const std::vector<Case> cases = {
      {"a .glb in dev-skills/ never ships",
       [](Tree& t, const std::string&) { t.write("dev-skills/tool/model.glb"); },
       R"({"type":"component"})", {"HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_HERO_REQUIRED"}},
      {"a .glb in screenshots/ is page media",
       [](Tree& t, const std::string&) { t.write("screenshots/model.glb"); },
       R"({"type":"component"})", {"HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_HERO_REQUIRED"}},
      {"the same .glb with --include-media ships",
       [](Tree& t, const std::string&) { t.write("screenshots/model.glb"); },
       R"({"type":"component"})", {"HARDWARE_HERO_REQUIRED"}, PackageFileOptions{{}, true, false}},
      {"a .glb the wiki generates itself is left out",
       [](Tree& t, const std::string&) { t.write("model.glb"); },
       R"({"type":"component"})", {"HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_HERO_REQUIRED"},
       PackageFileOptions{{"./model.glb"}, false, false}},
      {"a hero that links to a file of the package never ships",
       [](Tree& t, const std::string& bad) {
         t.write("a.glb");
         t.write("art/hero.jpg", bad);
         // The link target is relative to docs/, the folder that holds the link. The hero is
         // declared but not in the tarball, and that gives no hint, unlike a manifest that
         // declares none.
         t.link("../art/hero.jpg", "docs/hero.png");
       },
       R"({"type":"component","hero":{"path":"docs/hero.png"}})", {}},
      {"a hero under dev-skills/ never ships",
       [](Tree& t, const std::string& bad) {
         t.write("a.glb");
         t.write("dev-skills/hero.png", bad);
       },
       R"({"type":"component","hero":{"path":"dev-skills/hero.png"}})", {}},
      {"a hero under an ignored folder ships on a first publish",
       [](Tree& t, const std::string& bad) {
         t.write("a.glb");
         // The ignore file covers all of docs/, yet the declared hero is still part of the package
         // list, so its bad bytes are reported.
         t.write(".pkgignore", "docs/\n");
         t.write("docs/hero.png", bad);
       },
       R"({"type":"component","hero":{"path":"docs/hero.png"}})", {"HARDWARE_HERO_INVALID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate g;
    c.setup(g.t, bad_hero);
    EXPECT_EQ(codes(g.run(c.manifest, {}, GateMode::Refuse, c.options)), c.codes);
  }
}

TEST(HardwareHeroCheck, NoHeroIsAlwaysAWarningWithTheQuotedReference) {
  for (GateMode mode : {GateMode::Refuse, GateMode::WarnPrivate, GateMode::WarnPublic}) {
    Gate g;
    g.t.write("a.glb");
    // Three ways to declare no hero: the key is absent, its path is empty, or it is a bare string
    // instead of an object.
    for (const char* m : {R"({"type":"component"})", R"({"type":"component","hero":{"path":""}})",
                          R"({"type":"component","hero":"docs/hero.png"})"}) {
      auto hints = g.run(m, {}, mode);
      ASSERT_EQ(hints.size(), 1u) << m;
      const Hint& h = hints[0];
      EXPECT_EQ(h.code, "HARDWARE_HERO_REQUIRED");
      // This stays a warning even in Refuse mode, where an unfit hero image is an error.
      EXPECT_EQ(h.level, HintLevel::warn);
      EXPECT_EQ(h.message,
                "no hero declared: a hardware page cannot be made public without a 16:10 PNG hero (at least 1600 px "
                "wide), which fills the page header, the grid card and the homepage");
      EXPECT_EQ(h.action, "render one, then declare it in package.json as hero: { \"path\": \"docs/hero.png\" } or "
                          "set it after publishing");
      // The single quotes keep the reference, with its space, one argument when the command is
      // pasted into a shell.
      EXPECT_EQ(h.cmd, "zorv-wiki page hero 'acme/widget board' --image <path>");
      EXPECT_FALSE(h.data);
    }
  }
}

TEST(HardwareHeroCheck, ModeTextsOfTheGateHints) {
  Gate g;
  // A square image 100 pixels wide fails on both width and ratio, and with no .glb in the tree the
  // model gate speaks up too, so one run yields both texts.
  g.t.write("docs/hero.png", png_head(100, 100));
  auto pub = g.run(R"({"type":"component","hero":{"path":"docs/hero.png"}})", {}, GateMode::WarnPublic);
  ASSERT_EQ(pub.size(), 2u);
  EXPECT_EQ(pub[0].code, "HARDWARE_3D_MODEL_REQUIRED");
  EXPECT_EQ(pub[1].code, "HARDWARE_HERO_INVALID");
  for (const auto& h : pub) {
    EXPECT_EQ(h.level, HintLevel::warn);
    EXPECT_THAT(h.message, HasSubstr("A public publish is refused until this is fixed"));
  }
  auto priv = g.run(R"({"type":"component","hero":{"path":"docs/hero.png"}})", {}, GateMode::WarnPrivate);
  ASSERT_EQ(priv.size(), 2u);
  EXPECT_THAT(priv[1].message, HasSubstr("This page is private, so the publish goes through"));
}

}  // namespace
}  // namespace zw::lint_test
