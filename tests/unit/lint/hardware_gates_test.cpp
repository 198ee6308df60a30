/*
 * Exercises the checks on hardware pages and the hints that report their results. Page kind and
 * visibility are judged from plain values and JSON. A hero image goes from its path to the head of
 * its file, then through the PNG check, whose result the hero hint puts into words. Board texts
 * are searched for machine pins, which together with page tags make the evidence for a molecule.
 * The gate mode decides a hint's level and the sentence added to its message.
 */
#include "hints/hardware_gate_hints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"
#include "support/json_util.h"

namespace zw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Opt = std::optional<std::string>;

// Builds the first 24 bytes of a PNG: the signature, the length 13 of the IHDR chunk, its type,
// then width and height with the high byte first. A width of 1600 is 0x640, so its bytes are 00 00
// 06 40. Explicit lengths keep the NUL bytes, at which a plain literal would be cut.
std::string png_head(std::uint32_t w, std::uint32_t h) {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  return b;
}

// Keeps the order in which the object yields its keys, so ElementsAre checks order as well as
// presence.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

TEST(HardwareGates, PagesThatAreGatedOrPublic) {
  EXPECT_FALSE(is_gated_hardware_page(Opt("hardware"), Opt("Group")));
  EXPECT_TRUE(is_gated_hardware_page(Opt("HARDWARE"), Opt("board")));
  // With no second value, case matters in the first: Component is not gated but component is. A
  // second value of white space alone, U+3000 included, acts as missing, while Project lifts the
  // gate.
  EXPECT_FALSE(is_gated_hardware_page(Opt("Component"), std::nullopt));
  EXPECT_TRUE(is_gated_hardware_page(Opt("component"), std::nullopt));
  EXPECT_TRUE(is_gated_hardware_page(Opt("component"), Opt(" \u3000 ")));
  EXPECT_FALSE(is_gated_hardware_page(Opt("component"), Opt(" Project ")));
  EXPECT_FALSE(is_gated_hardware_page(std::nullopt, std::nullopt));

  // Without a visibility, an org id or org name makes the page not public, and a null org_id
  // counts as none. The fields may also sit under page. Public with a capital is not accepted as
  // public.
  EXPECT_FALSE(page_is_public(Json::parse(R"({"visibility":"private"})")));
  EXPECT_TRUE(page_is_public(Json::parse(R"({"page":{"org_id":null}})")));
  EXPECT_FALSE(page_is_public(Json::parse(R"({"org_id":"o1"})")));
  EXPECT_FALSE(page_is_public(Json::parse(R"({"org_name":"acme"})")));
  EXPECT_FALSE(page_is_public(Json::parse(R"({"visibility":"Public"})")));

  // The first value wins when present, after trimming and ignoring case, so Private beats public,
  // and internal still counts as public. Without it the second value decides. With neither, a true
  // flag gives not public.
  EXPECT_FALSE(publish_is_public(Opt("  Private "), Opt("public"), false));
  EXPECT_TRUE(publish_is_public(Opt("internal"), Opt("public"), false));
  EXPECT_FALSE(publish_is_public(std::nullopt, std::nullopt, true));
  EXPECT_TRUE(publish_is_public(std::nullopt, Opt("PUBLIC"), false));
  EXPECT_FALSE(publish_is_public(std::nullopt, Opt("private"), false));

  EXPECT_TRUE(is_molecule_kind(Opt(" MOLECULE ")));
  EXPECT_FALSE(is_molecule_kind(std::nullopt));
  std::vector<std::string> files = {"a.txt", "models/Board.GLB"};
  EXPECT_TRUE(has_glb_file(files));
  // Only the end of the name counts, so .glb in the middle is no model, whereas Board.GLB above
  // passes because case is ignored.
  EXPECT_FALSE(has_glb_file(std::vector<std::string>{"a.glb.txt"}));
}

TEST(HardwareGates, HeroPathsHeadsAndPngChecks) {
  // A billboard does not take its picture from image. With both screenshot and path, screenshot
  // wins.
  EXPECT_FALSE(hero_image_path(Json::parse(R"({"type":"billboard","image":"a.png"})")));
  EXPECT_EQ(hero_image_path(Json::parse(R"({"type":"billboard","screenshot":"./s.png","path":"p.png"})")), "s.png");
  EXPECT_EQ(hero_image_path(Json::parse(R"({"path":"./docs/hero.png"})")), "docs/hero.png");
  // An empty path falls through to image, and repeated leading ./ parts are all removed.
  EXPECT_EQ(hero_image_path(Json::parse(R"({"path":"","image":"././i.png"})")), "i.png");
  EXPECT_FALSE(hero_image_path(Json::parse(R"("docs/hero.png")")));

  lint_test::Tree t;
  // The bytes after the head must not come back: the read stops at 24, and a shorter file gives
  // what it has.
  t.write("hero.png", png_head(1920, 1200) + "rest of the file");
  t.write("short.png", "abc");
  EXPECT_EQ(read_file_head(t.at("hero.png")), png_head(1920, 1200));
  EXPECT_EQ(read_file_head(t.at("short.png")), "abc");
  EXPECT_FALSE(read_file_head(t.at("missing.png")));
  t.fifo("fifo.png");
  EXPECT_EQ(read_file_head(t.at("fifo.png")), "");  // read as empty, never waited on

  using K = HeroImageCheck::Kind;
  struct Case {
    std::uint32_t w, h;
    K kind;
    double aspect;
  };
  // Width must reach 1600 and the ratio must lie within 0.03 of 1.6. 1599x999 has a good ratio,
  // about 1.601, and fails on width alone, while 1600x1049 is wide enough and fails at 1.525. The
  // reported ratio is rounded to three decimals, and a height of zero reports 0.
  const Case cases[] = {
      {1600, 1000, K::Ok, 0},         {1599, 999, K::BadDimensions, 1.601}, {1600, 1049, K::BadDimensions, 1.525},
      {1920, 1180, K::Ok, 0},         {1600, 0, K::BadDimensions, 0},       {1700, 1050, K::Ok, 0},
      {1650, 1010, K::BadDimensions, 1.634},
      // 0.03 off 1.6 either way is inside: 1.57 and 1.63 exactly, not a hair beyond.
      {2512, 1600, K::Ok, 0},         {2608, 1600, K::Ok, 0},               {2511, 1600, K::BadDimensions, 1.569},
      {2609, 1600, K::BadDimensions, 1.631},
  };
  for (const auto& c : cases) {
    auto r = check_hero_png(png_head(c.w, c.h));
    EXPECT_EQ(r.kind, c.kind) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.w);
    // Accepted rows hold 0 only as a filler, so the ratio is compared just for refused sizes.
    if (c.kind == K::BadDimensions) {
      EXPECT_DOUBLE_EQ(r.aspect, c.aspect) << c.w << "x" << c.h;
    }
  }
  // Cutting the head to 23 bytes loses the last byte of the height, and an incomplete head is
  // treated as no PNG at all.
  EXPECT_EQ(check_hero_png(png_head(1920, 1200).substr(0, 23)).kind, K::NotPng);
  std::string jpeg = png_head(1920, 1200);
  // Index 1 is the P of the signature; the sizes after it remain valid, so the signature alone
  // causes the refusal.
  jpeg[1] = 'X';
  EXPECT_EQ(check_hero_png(jpeg).kind, K::NotPng);
}

TEST(HardwareGates, MachinePinsAndMoleculeEvidence) {
  // The quoted and the bare spelling name the same pin, which is listed once.
  EXPECT_THAT(find_machine_pins("b.kicad_pcb", "(fp_text reference \"MP1\" x)(fp_text reference MP1)"), ElementsAre("MP1"));
  // Unicode white space counts as \s.
  EXPECT_THAT(find_machine_pins("b.KiCad_PCB", "(property\u00a0\"Reference\" \"MP3\")\n(fp_text reference MP1\u2003"),
              ElementsAre("MP1", "MP3"));
  // MP5 is not taken for a machine pin although its form matches the others.
  EXPECT_THAT(find_machine_pins("b.kicad_pcb", "(fp_text reference MP5)"), IsEmpty());
  EXPECT_THAT(find_machine_pins("b.brd", "<element  name=\"MP2\"/><element\tname=\"MP4\"/>"), ElementsAre("MP2", "MP4"));
  // The same text that counts in a .kicad_pcb file yields nothing under .sch, because the file
  // name selects the search.
  EXPECT_THAT(find_machine_pins("b.sch", "(fp_text reference MP1)(fp_text reference MP2)"), IsEmpty());

  std::vector<GateFile> files = {{"page.json", R"({"tags":["Molecule"]})"},
                                 {"hw/one.kicad_pcb", "(fp_text reference MP1)(fp_text reference MP1)"},
                                 {"hw/two.kicad_pcb", "(fp_text reference MP2)(fp_text reference MP1)"},
                                 {"hw/three.kicad_pcb", "(fp_text reference MP3)(fp_text reference MP4)"}};
  // One file needs two different pins: one.kicad_pcb repeats MP1 and does not qualify. The first
  // file that does is reported, so three.kicad_pcb is not mentioned. Pins also come before the
  // page's tag, even though page.json is listed first.
  EXPECT_EQ(molecule_evidence(files), "two.kicad_pcb has Zorv machine pins (MP1, MP2)");
  // Leaves page.json and one.kicad_pcb; with no file holding two pins, the tag becomes the
  // evidence.
  files.erase(files.begin() + 2, files.end());
  EXPECT_EQ(molecule_evidence(files), "this page carries the tag molecule");
  std::vector<GateFile> spaced = {{"package.json", R"({"tags":[" molecule"]})"}, {"x/page.json", "not json"},
                                  {"b.brd", "\xff<element name=\"MP1\"><element name=\"MP2\">"}};
  // Neither page.json that does not parse nor the stray byte at the start of b.brd stops the
  // search.
  EXPECT_EQ(molecule_evidence(spaced), "b.brd has Zorv machine pins (MP1, MP2)");
  spaced.pop_back();
  // With the board gone, the tag with a leading space is not accepted as evidence.
  EXPECT_FALSE(molecule_evidence(spaced));
}

TEST(HardwareGateHints, ModeLevelsAndMessages) {
  Hint r = gate_hint(GateMode::Refuse, "C", "M.", "push");
  EXPECT_EQ(r.level, HintLevel::error);
  EXPECT_EQ(r.message, "M.");
  // The shared builder leaves these fields empty; the specific hints below supply their own.
  EXPECT_FALSE(r.action || r.cmd || r.data);
  Hint p = gate_hint(GateMode::WarnPrivate, "C", "M.", "publish");
  EXPECT_EQ(p.level, HintLevel::warn);
  EXPECT_EQ(p.message,
            "M. This page is private, so the publish goes through; making it public will refuse until this is fixed.");
  Hint q = gate_hint(GateMode::WarnPublic, "C", "M.", "publish");
  EXPECT_EQ(q.message, "M. A public publish is refused until this is fixed; a private one lands with this warning.");
}

TEST(HardwareGateHints, ModelRequired) {
  // Both a board and a STEP file are listed. The STEP file decides the action, since only its
  // conversion remains to be done.
  std::vector<std::string> files = {"board.kicad_pcb", "part.STEP"};
  Hint h = model_required_hint("team/motor", Opt(" board "), files, GateMode::Refuse, "push");
  EXPECT_EQ(h.code, "HARDWARE_3D_MODEL_REQUIRED");
  EXPECT_EQ(h.level, HintLevel::error);
  EXPECT_EQ(h.message,
            "Every public component, molecule and board page carries a .glb: the page's 3D viewer, the grid card and "
            "the Cloud Library export all read it.");
  EXPECT_EQ(h.action, "The repo already carries a STEP file: convert it, `zorv-tolvane <part>.step -o <slug>.glb` (a "
                      "board: `--board`; a molecule: `--molecule`), then push the .glb.");
  EXPECT_EQ(h.cmd, "zorv-wiki repo push team/motor --files <slug>.glb");
  ASSERT_TRUE(h.data);
  EXPECT_THAT(keys(*h.data), ElementsAre("ref", "kind", "accepted", "local"));
  // The kind is reported as it was given, spaces included.
  EXPECT_EQ(*h.data, Json::parse(R"({"ref":"team/motor","kind":" board ","accepted":[".glb"],"local":true})"));

  // With a board file and no STEP file, the advice starts one stage earlier, at the export from
  // KiCad.
  Hint board = model_required_hint("r", std::nullopt, std::vector<std::string>{"x/b.KICAD_PCB"}, GateMode::WarnPublic, "publish");
  EXPECT_EQ(board.action,
            "Export the board from KiCad, `kicad-cli pcb export step --output <slug>.step <slug>.kicad_pcb` (KiCad 8 "
            "or newer; the tolvane service converts STEP), then `zorv-tolvane <slug>.step --board -o <slug>.glb`, "
            "then push the .glb.");
  EXPECT_EQ((*board.data)["kind"], "component");
  EXPECT_EQ(board.level, HintLevel::warn);
  // A blank kind is reported as component, just like a missing one above.
  Hint none = model_required_hint("r", Opt("  "), {}, GateMode::Refuse, "push");
  EXPECT_EQ(none.action,
            "Export a STEP from your CAD tool, convert it with `zorv-tolvane <part>.step -o <slug>.glb` (a chip: "
            "zorv-chip-thumbnailer renders one from the footprint), then push the .glb.");
  EXPECT_EQ((*none.data)["kind"], "component");
  // A reference that is not a plain word is quoted in the command.
  Hint odd = model_required_hint("o/s x", std::nullopt, {}, GateMode::Refuse, "push");
  EXPECT_EQ(odd.cmd, "zorv-wiki repo push 'o/s x' --files <slug>.glb");
}

TEST(HardwareGateHints, HeroInvalid) {
  // The width of 1600 is enough here, so the hint must complain about shape: 1600 divided by 1049
  // is about 1.525.
  auto bad = check_hero_png(png_head(1600, 1049));
  Hint h = hero_image_hint("team/motor", bad, "docs/hero.png", GateMode::WarnPrivate, "publish");
  EXPECT_EQ(h.code, "HARDWARE_HERO_INVALID");
  EXPECT_EQ(h.level, HintLevel::warn);
  EXPECT_EQ(h.message,
            "docs/hero.png is 1600x1049 (1.525:1); a hero is 16:10 (1.6:1, within 0.03) and at least 1600 px wide. "
            "The hero fills a 16:10 card on the page header, the grid and the homepage; any other shape crops or "
            "letterboxes. This page is private, so the publish goes through; making it public will refuse until "
            "this is fixed.");
  EXPECT_EQ(h.cmd, "zorv-wiki page hero team/motor --image <path>");
  EXPECT_EQ(h.action,
            "Render a 16:10 PNG at least 1600 px wide and point the hero at it (1920x1200 or 4000x2500; "
            "zorv-chip-thumbnailer for a chip, the zorv-wiki-hero-image skill or Luma Forge for a board or a "
            "molecule).");
  ASSERT_TRUE(h.data);
  EXPECT_THAT(keys(*h.data), ElementsAre("ref", "path", "reason", "local", "required", "width", "height", "aspect"));
  EXPECT_THAT(keys((*h.data)["required"]), ElementsAre("min_width", "aspect", "tolerance", "format"));
  // Comparing the compact text also fixes key order and how numbers are printed, such as 1.6 and
  // 0.03 without extra digits.
  EXPECT_EQ(json::compact(*h.data),
            R"({"ref":"team/motor","path":"docs/hero.png","reason":"bad_dimensions","local":true,)"
            R"("required":{"min_width":1600,"aspect":1.6,"tolerance":0.03,"format":"png"},)"
            R"("width":1600,"height":1049,"aspect":1.525})");

  Hint wide = hero_image_hint("r", check_hero_png(png_head(3000, 1500)), "h.png", GateMode::Refuse, "push");
  // A whole ratio is printed without decimals: 3000 by 1500 reads 2:1, not 2.0:1.
  EXPECT_TRUE(wide.message.starts_with("h.png is 3000x1500 (2:1);"));
  EXPECT_EQ(wide.level, HintLevel::error);

  Hint not_png = hero_image_hint("r", check_hero_png("GIF89a"), "h.gif", GateMode::Refuse, "hero change");
  EXPECT_EQ(not_png.message,
            "h.gif is not a PNG. The hero fills a 16:10 card on the page header, the grid and the homepage; any other "
            "shape crops or letterboxes.");
  // No size can be read from a file that is not a PNG, so width, height and aspect are left out
  // rather than sent as zero.
  EXPECT_THAT(keys(*not_png.data), ElementsAre("ref", "path", "reason", "local", "required"));
  EXPECT_EQ((*not_png.data)["reason"], "not_png");
}

TEST(HardwareGateHints, MoleculeWrongKind) {
  // This hint takes no gate mode and is a warning. The kind is trimmed for the message.
  Hint h = molecule_wrong_kind_hint("team/motor-molecule", Opt(" component "), "the slug says molecule");
  EXPECT_EQ(h.level, HintLevel::warn);
  EXPECT_EQ(h.code, "MOLECULE_WRONG_KIND");
  EXPECT_EQ(h.message, "the slug says molecule: this is a molecule, but team/motor-molecule is kind component");
  EXPECT_EQ(h.cmd, "zorv-wiki pkg install zorv/molecule-publish");
  EXPECT_EQ(h.action,
            "publish it as kind molecule with the molecule-publish skill, so the registry builds its model, footprint "
            "and symbol. On any other kind the registry builds nothing and Kestane cannot import it with attach "
            "points");
  EXPECT_FALSE(h.data);
  // With a missing or blank kind there is no name to print, so the sentence says what the page is
  // not.
  EXPECT_EQ(molecule_wrong_kind_hint("r", std::nullopt, "why").message, "why: this is a molecule, but r is not kind molecule");
  EXPECT_EQ(molecule_wrong_kind_hint("r", Opt(" "), "why").message, "why: this is a molecule, but r is not kind molecule");
}

}  // namespace
}  // namespace zw
