// Building a hero: the hero block, the overlay report, the part number, the pin names and the
// refusals of bad input.
#include "core/component_hero/hero.h"

#include <gtest/gtest.h>

#include "core/component_hero/glb.h"
#include "core/component_hero/kicad.h"
#include "hero_page.h"

namespace zw::hero {
namespace {

using namespace test_page;

// Builds heroes from small pages on disk and checks the returned report and the written files
// against the inputs. A HeroPage holds the model, the footprint and page.json; a test may change
// one of them, then runs the builder and reads the hero GLB and the overlay JSON back. Page edits
// have to come before the build, which reads the files at that moment. Tests of refusals call the
// builder directly, because they need its error and build_in reports one as a test failure.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

using Keys = std::vector<std::string>;

struct Built {
  HeroBuild build;
  std::string hero;
  std::string overlay;
};

// Builds from the page's three files into a folder outside the page. The parent folder is made
// first because build_hero_glb fails on a missing one. The overlay's place is derived from the
// hero's path, not passed in.
Built build_in(const HeroPage& page, const std::string& output = "out/r1-hero.glb") {
  const auto out = page.outside() / output;
  std::filesystem::create_directories(out.parent_path());
  auto r = build_hero_glb(page.path("r1.glb"), page.path("r1.kicad_mod"), page.path("page.json"), out, kVersion);
  // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which a function returning
  // Built cannot do. The early return below keeps *r from being read after a failure.
  EXPECT_TRUE(r) << r.error().text();
  if (!r) return {};
  return {*r, read_all(out), read_all(overlay_report_path(out))};
}

TEST(HeroBuilder, BlockAndOverlayReport) {
  HeroPage page;
  const Built b = build_in(page);
  const Json& block = b.build.report;
  EXPECT_EQ(b.build.hero_path, page.outside() / "out/r1-hero.glb");
  // Lists are compared, not sets, so the order of the members counts as well.
  EXPECT_EQ(keys(block), (Keys{"spec", "mpn", "kind", "board_use", "plane_z_mm", "units", "upAxis", "layers", "align",
                               "sources", "generator"}));
  EXPECT_EQ(keys(block["layers"]), (Keys{"pad_outlines", "silkscreen", "signal_names"}));
  EXPECT_EQ(keys(block["layers"]["pad_outlines"]),
            (Keys{"material", "rgba", "pads", "span_mm", "dash_mm", "gap_mm", "pad_stroke_mm"}));
  EXPECT_EQ(keys(block["layers"]["silkscreen"]), (Keys{"material", "rgba", "footprint_items", "pin1"}));
  EXPECT_EQ(keys(block["layers"]["signal_names"]),
            (Keys{"material", "rgba", "font", "labels", "sides", "fallback_to_pad_number"}));
  EXPECT_EQ(keys(block["sources"]), (Keys{"glb", "glb_sha256", "footprint", "footprint_sha256", "pins", "pins_sha256"}));

  // The constants as the writer spells them.
  EXPECT_EQ(json::compact(block["spec"]), R"("zorv-hero 1.4")");
  EXPECT_EQ(block["mpn"], "R1-TEST");
  EXPECT_EQ(block["kind"], "component + footprint reference art");
  EXPECT_EQ(json::compact(block["board_use"]), "false");
  // Compared as text, which also fixes how numbers are spelled: 0.0 and 0 are equal values but
  // different JSON.
  EXPECT_EQ(json::compact(block["plane_z_mm"]), "-0.02");
  EXPECT_EQ(block["units"], "metre");
  EXPECT_EQ(block["upAxis"], "Z");
  EXPECT_EQ(block["generator"], "zorv-wiki 9.9.9-test (component_hero)");
  const Json& pads = block["layers"]["pad_outlines"];
  EXPECT_EQ(pads["material"], "Footprint pads - teal dashed outlines - 50 percent opacity");
  EXPECT_EQ(json::compact(pads["rgba"]), "[0.0,0.902,0.863,0.5]");
  EXPECT_EQ(json::compact(pads["pads"]), "8");
  EXPECT_TRUE(pads["span_mm"].is_number_float());
  EXPECT_EQ(json::compact(block["layers"]["silkscreen"]["rgba"]), "[0.92,0.96,1.0,0.3]");
  EXPECT_EQ(block["layers"]["silkscreen"]["material"], "Silkscreen reference lines - 30 percent opacity");
  const Json& names = block["layers"]["signal_names"];
  EXPECT_EQ(json::compact(names["rgba"]), "[0.92,0.96,1.0,0.5]");
  EXPECT_EQ(names["material"], "Signal names - 50 percent opacity");
  EXPECT_EQ(names["font"], "DejaVu Sans Mono");
  EXPECT_EQ(names["sides"], "top + mirrored underside (single-sided)");
  EXPECT_EQ(json::compact(names["labels"]), "8");
  EXPECT_EQ(json::compact(names["fallback_to_pad_number"]), "0");
  EXPECT_EQ(json::compact(block["align"]["centre_offset_mm"]), "0.0");
  EXPECT_EQ(block["align"]["ok"], true);

  // The SOIC-8 marks pin 1 on its silkscreen (the filled triangle).
  EXPECT_EQ(json::compact(block["layers"]["silkscreen"]["pin1"]), R"({"source":"footprint silkscreen","pad":"1"})");

  const Json& sources = block["sources"];
  EXPECT_EQ(sources["glb"], "r1.glb");
  EXPECT_EQ(sources["footprint"], "r1.kicad_mod");
  EXPECT_EQ(sources["pins"], "page.json component.pins");
  // The two file hashes cover the bytes on disk. The pins hash covers the pin list alone, so other
  // edits to page.json leave it as it is.
  EXPECT_EQ(sources["glb_sha256"], sha256_hex(page.read("r1.glb")).value());
  EXPECT_EQ(sources["footprint_sha256"], sha256_hex(page.read("r1.kicad_mod")).value());
  EXPECT_EQ(sources["pins_sha256"], pins_fingerprint(eight_pins()).value());

  // The hero carries the block; everything of the model is kept.
  const GlbFile hero = read_glb(b.hero).value();
  EXPECT_EQ(json::compact(hero.json["asset"]["extras"]["zorvHero"]), json::compact(block));
  EXPECT_EQ(hero.json["asset"]["generator"], "zorv-wiki tests");
  EXPECT_EQ(hero.json["nodes"][0]["name"], "box");

  // The overlay: the block, then the labels and the pads; pretty, one newline.
  const Json overlay = json::parse(b.overlay).value();
  Keys want = keys(block);
  want.push_back("labels");
  want.push_back("pads");
  EXPECT_EQ(keys(overlay), want);
  // Parsing and printing again has to give the same bytes, which fixes the indentation and the
  // single newline at the end.
  EXPECT_EQ(b.overlay, json::pretty(overlay) + "\n");
  ASSERT_EQ(overlay["labels"].size(), 8u);
  EXPECT_EQ(keys(overlay["labels"][0]), (Keys{"pad", "text", "x", "y", "align", "vertical", "h"}));
  ASSERT_EQ(overlay["pads"].size(), 8u);
  EXPECT_EQ(keys(overlay["pads"][0]), (Keys{"number", "shape", "center_mm", "size_mm", "rot"}));
  EXPECT_EQ(json::compact(overlay["pads"][0]), R"({"number":"1","shape":"roundrect","center_mm":[-2.475,-1.905],)"
                                               R"("size_mm":[1.95,0.6],"rot":0.0})");
  // Trimmed names reach the labels.
  bool trimmed = false;
  for (const Json& l : overlay["labels"]) trimmed = trimmed || (l["pad"] == "2" && l["text"] == "IN-_A");
  EXPECT_TRUE(trimmed);

  // The glTF validator check reads what lands here.
  if (const char* dir = std::getenv("ZORV_GLTF_VALIDATE_DIR"))
    write_all(std::filesystem::path(dir) / "soic8_hero.glb", b.hero);
}

TEST(HeroBuilder, AddedPinOneDot) {
  HeroPage page;
  std::string fp = page.read("r1.kicad_mod");
  const auto poly = fp.find("  (fp_poly");
  ASSERT_NE(poly, std::string::npos);
  // Cuts one line with its newline: if the line starts at 100 and its newline is at 150, the
  // length is 150 + 1 - 100 = 51.
  fp.erase(poly, fp.find('\n', poly) + 1 - poly);
  page.file("r1.kicad_mod", fp);
  // Copied, not bound by reference: the Built is a temporary and is gone at the end of this
  // statement.
  const Json pin1 = build_in(page).build.report["layers"]["silkscreen"]["pin1"];
  EXPECT_EQ(keys(pin1), (Keys{"source", "pad", "center_mm", "r_mm"}));
  EXPECT_EQ(pin1["source"], "added dot (AI)");
  EXPECT_EQ(pin1["pad"], "1");
  EXPECT_TRUE(pin1["r_mm"].is_number_float());
}

// The part number is the page's mpn when that is a text, otherwise the output's file name without
// its -hero.glb ending, in capitals.
TEST(HeroBuilder, PartNumber) {
  struct Case {
    Json mpn;  // null: no mpn member
    std::string output;
    std::string want;
  };
  // The number 358 does not count as an mpn, so that row falls back to the file name. Capitals
  // follow Unicode, not single bytes: ß becomes SS. In the last row both endings go, leaving A and
  // not A-HERO.GLB.
  const Case cases[] = {
      {"lm358 as written", "out/r1-hero.glb", "lm358 as written"},
      {358, "out/lm358-hero.glb", "LM358"},
      {nullptr, "out/lm358-hero.glb", "LM358"},
      {nullptr, "out/straße-hero.glb", "STRASSE"},
      {nullptr, "out/a-hero.glb-hero.glb", "A"},
  };
  for (const auto& c : cases) {
    HeroPage page;
    Json doc = page.json("page.json");
    if (c.mpn.is_null()) doc["component"].erase("mpn");
    else doc["component"]["mpn"] = c.mpn;
    page.write_page(doc);
    EXPECT_EQ(build_in(page, c.output).build.report["mpn"], c.want) << c.output;
  }
}

TEST(HeroBuilder, PinNameMap) {
  const Json pins = Json::parse(R"([
    {"number": "1", "name": "  A  "}, {"number": 7, "name": "VCC"}, {"number": null, "name": "N"},
    {"number": true, "name": 5}, "not a pin", {"name": "no number"}, {"number": "1", "name": "LATER"}])");
  // Numbers that are not texts take their JSON spelling, so 7 gives "7" and null gives "null". A
  // name that is not a text becomes an empty one. Entries that are not objects or have no number
  // are skipped, and for the repeated "1" the later name wins.
  const PinNames want = {{"1", "LATER"}, {"7", "VCC"}, {"null", "N"}, {"true", ""}};
  EXPECT_EQ(pin_name_map(pins), want);
  EXPECT_TRUE(pin_name_map(Json::object()).empty());

  // The JSON number 7 names pad "7"; without pins every label is its pad number.
  HeroPage page;
  const Json overlay = json::parse(build_in(page).overlay).value();
  bool found = false;
  for (const Json& l : overlay["labels"]) found = found || (l["pad"] == "7" && l["text"] == "OUT_B");
  EXPECT_TRUE(found);
  // Here pins is a text and mpn is absent. The name map is then empty, so the eight labels fall
  // back to their pad numbers, the pins hash is that of empty input and the part number comes from
  // r1-hero.glb.
  page.write_page(Json{{"slug", "r1"}, {"component", {{"pins", "not a list"}}}});
  const Built plain = build_in(page);
  EXPECT_EQ(plain.build.report["layers"]["signal_names"]["fallback_to_pad_number"], 8);
  EXPECT_EQ(plain.build.report["sources"]["pins_sha256"], sha256_hex("").value());
  EXPECT_EQ(plain.build.report["mpn"], "R1");
}

TEST(HeroBuilder, AssetAndExtras) {
  auto with_asset = [](const Json& asset) {
    GlbFile glb = read_glb(seated_box()).value();
    if (asset.is_null()) glb.json.erase("asset");
    else glb.json["asset"] = asset;
    return write_glb(glb).value();
  };
  {
    // A model without an asset does not gain one: the build still succeeds and the block is found
    // in the overlay.
    HeroPage page(with_asset(nullptr));
    const Built b = build_in(page);
    EXPECT_FALSE(read_glb(b.hero).value().json.contains("asset"));
    EXPECT_EQ(json::parse(b.overlay).value()["spec"], "zorv-hero 1.4");
  }
  {
    // A text cannot hold members, so it gives way to an object with the block.
    HeroPage page(with_asset(Json{{"version", "2.0"}, {"extras", "a text"}}));
    const Json extras = read_glb(build_in(page).hero).value().json["asset"]["extras"];
    EXPECT_EQ(keys(extras), (Keys{"zorvHero"}));
  }
  {
    // A foreign member of extras stays, while an older block under the same key is replaced.
    Json asset = {{"version", "2.0"}, {"extras", {{"keep", 1}, {"zorvHero", "old"}}}};
    HeroPage page(with_asset(asset));
    const Json extras = read_glb(build_in(page).hero).value().json["asset"]["extras"];
    EXPECT_EQ(keys(extras), (Keys{"keep", "zorvHero"}));
    EXPECT_EQ(extras["keep"], 1);
    EXPECT_EQ(extras["zorvHero"]["spec"], "zorv-hero 1.4");
  }
}

// A model whose node tree is walked more than a million times.
std::string fan_out_model() {
  Json nodes = Json::array();
  // Nodes 0, 1 and 2 each name the next node 1000 times. Four nodes thus give 1 + 1000 + 1,000,000
  // visits by the third level, already past the limit of 1,000,000, with 1000 times more below.
  for (int level = 0; level < 3; ++level) {
    Json children = Json::array();
    for (int i = 0; i < 1000; ++i) children.push_back(level + 1);
    nodes.push_back({{"children", children}});
  }
  nodes.push_back(Json::object());
  return test::glb_bytes(Json{{"scene", 0}, {"scenes", Json::array({{{"nodes", {0}}}})}, {"nodes", nodes}}, "");
}

// Overlapping one-byte points: more than the mesh point cap from a small BIN chunk.
std::string many_points_model() {
  const std::uint64_t count = kMaxMeshPoints + 1;
  Json doc = {{"scene", 0},
              {"scenes", Json::array({{{"nodes", {0}}}})},
              {"nodes", Json::array({{{"mesh", 0}}})},
              {"meshes", Json::array({{{"primitives", Json::array({{{"attributes", {{"POSITION", 0}}}}})}}})},
              {"accessors", Json::array({{{"bufferView", 0}, {"count", count}, {"componentType", 5121}}})},
              {"bufferViews", Json::array({{{"buffer", 0}, {"byteStride", 1}}})}};
  // With a stride of 1, element i reads the three bytes i to i + 2, so count + 2 bytes hold them
  // all. About 4 MiB is enough where separate points would take three times that.
  return test::glb_bytes(doc, std::string(count + 2, '\1'));
}

TEST(HeroBuilder, RefusalsSayThePathOnce) {
  std::string many_pads = "(footprint \"x\"";
  // Counting from 0 to 10000 inclusive makes 10,001 pads, one over the limit. They share a number
  // and a place and still count one by one.
  for (int i = 0; i <= 10000; ++i) many_pads += " (pad \"1\" smd rect (at 0 0) (size 1 1) (layers \"F.Cu\"))";
  many_pads += ")";
  std::string huge(17u << 20, ' ');
  huge.front() = '(';
  // In glTF the BIN chunk stands for the first buffer only when that buffer has no uri, so adding
  // one here separates the two.
  Json uri_doc = read_glb(seated_box()).value().json;
  uri_doc["buffers"][0]["uri"] = "data:application/octet-stream;base64,AAAA";

  struct Case {
    const char* name;
    // A leading "-" removes the file and a leading "+" puts a folder in its place; without either,
    // the file is written with `bytes`.
    std::string file;  // the file replaced ("" for none)
    std::string bytes;
    std::string want;  // {fp}, {glb} and {page} stand for the paths
  };
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(32, '\0');
  const Case cases[] = {
      {"footprint missing", "-r1.kicad_mod", "", "reading {fp}: "},
      {"footprint a GLB", "r1.kicad_mod", seated_box(), "reading {fp}: the file is not valid UTF-8"},
      {"footprint a folder", "+r1.kicad_mod", "", "reading {fp}: not a regular file"},
      {"footprint over the limit", "r1.kicad_mod", huge, "reading {fp}: the file is larger than 16777216 bytes"},
      {"not a footprint", "r1.kicad_mod", "", "{fp}: not a KiCad footprint"},
      {"no copper pads", "r1.kicad_mod", "(footprint \"x\" (fp_line (start 0 0) (end 1 1) (layer \"F.SilkS\")))",
       "{fp}: no copper pads"},
      {"too many pads", "r1.kicad_mod", many_pads, "{fp}: more than 10000 copper pads"},
      {"model missing", "-r1.glb", "", "reading {glb}: "},
      {"model a PNG", "r1.glb", png, "not a GLB file"},
      {"model JSON not an object", "r1.glb", test::glb_bytes(Json::array({1}), ""),
       "{glb}: the model's JSON is not an object"},
      {"first buffer with a uri", "r1.glb", test::glb_bytes(uri_doc, ""),
       "{glb}: the model's first buffer is not its BIN chunk"},
      {"node visits", "r1.glb", fan_out_model(), "{glb}: the model has more than 1000000 node visits"},
      {"mesh points", "r1.glb", many_points_model(), "{glb}: the model has more than 4194304 mesh points"},
      {"page.json not JSON", "page.json", "{", ""},
  };
  for (const auto& c : cases) {
    HeroPage page;
    if (c.file.starts_with("-")) {
      std::filesystem::remove(page.path(c.file.substr(1)));
    } else if (c.file.starts_with("+")) {
      std::filesystem::remove(page.path(c.file.substr(1)));
      std::filesystem::create_directory(page.path(c.file.substr(1)));
    } else {
      page.file(c.file, c.bytes);
    }
    const auto out = page.outside() / "out" / "r1-hero.glb";
    // Made up front so that a missing output folder cannot be the reason for the refusal.
    std::filesystem::create_directories(out.parent_path());
    auto r = build_hero_glb(page.path("r1.glb"), page.path("r1.kicad_mod"), page.path("page.json"), out, kVersion);
    ASSERT_FALSE(r) << c.name;
    const std::string text = r.error().text();
    std::string want = c.want;
    auto fill = [&](const std::string& key, const std::filesystem::path& p) {
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, key.size(), p.string());
    };
    fill("{fp}", page.path("r1.kicad_mod"));
    fill("{glb}", page.path("r1.glb"));
    EXPECT_TRUE(text.starts_with(want)) << c.name << ": " << text;
    // For a broken page.json the wanted text is empty and matches anything, so what counts is that
    // the page's folder does not show up in the message.
    if (c.file == "page.json") {
      EXPECT_EQ(text.find(page.dir().string()), std::string::npos) << text;
    } else {
      const std::string path = c.file.find("kicad") != std::string::npos ? page.path("r1.kicad_mod").string()
                                                                         : page.path("r1.glb").string();
      // Looks at the row's text before filling, so rows without a placeholder are passed over. The
      // first and last occurrence at the same position means the path appears once.
      if (c.want.find('{') != std::string::npos) {
        EXPECT_EQ(text.find(path), text.rfind(path)) << c.name << ": the path said twice: " << text;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

TEST(HeroBuilder, WriteFailuresNameTheOutput) {
  HeroPage page;
  // This folder is not created here and the builder does not make it, so the hero's own write
  // fails.
  const auto out = page.outside() / "missing" / "r1-hero.glb";
  auto r = build_hero_glb(page.path("r1.glb"), page.path("r1.kicad_mod"), page.path("page.json"), out, kVersion);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("writing " + out.string() + ": ")) << r.error().text();

  // The overlay's own failure comes as the writer gives it.
  const auto ok_out = page.outside() / "r1-hero.glb";
  // A folder under the overlay's name blocks that write, while the hero's path stays free.
  std::filesystem::create_directory(page.outside() / "r1-hero.overlay.json");
  r = build_hero_glb(page.path("r1.glb"), page.path("r1.kicad_mod"), page.path("page.json"), ok_out, kVersion);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("writing " + (page.outside() / "r1-hero.overlay.json").string()))
      << r.error().text();
}

TEST(HeroBuilder, InTempNeedsAHeroFileName) {
  HeroInputs in;
  // A path ending in a slash has an empty filename(). The other inputs are left unset, yet the
  // message must be about the name.
  in.hero_glb = "/nonexistent/folder/";
  auto r = build_hero_in_temp(in, kVersion);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "hero path has no file name");
}

// Two pages in different folders must give the same bytes, so no folder path may end up in the
// output.
TEST(HeroBuilder, Deterministic) {
  HeroPage a, b;
  ScopedTmpdir tmp;
  for (const auto* page : {&a, &b}) {
    auto in = find_hero_inputs(page->dir()).value().value();
    ASSERT_TRUE(build_hero_in_temp(in, kVersion));
  }
  const std::string hero = a.read("r1-hero.glb"), overlay = a.read("r1-hero.overlay.json");
  // The second run on page a starts with its hero and overlay already there and has to leave the
  // same bytes.
  auto in = find_hero_inputs(a.dir()).value().value();
  ASSERT_TRUE(build_hero_in_temp(in, kVersion));
  EXPECT_EQ(a.read("r1-hero.glb"), hero);
  EXPECT_EQ(a.read("r1-hero.overlay.json"), overlay);
  EXPECT_EQ(b.read("r1-hero.glb"), hero);
  EXPECT_EQ(b.read("r1-hero.overlay.json"), overlay);
  EXPECT_TRUE(tmp.empty());
}

}  // namespace
}  // namespace zw::hero
