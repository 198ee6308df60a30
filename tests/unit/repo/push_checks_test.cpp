// The checks before a push's first upload, against a fake wiki's page, files and triggers.
#include <gtest/gtest.h>

#include "commands/repo/push_checks.h"
#include "support/fake_wiki.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::repo {
namespace {

using namespace zw::test;

// Names the same page that the fixture's routes serve, so the requests reach them.
PathSegment widget() { return PathSegment::of_page_ref("acme/widget", "POST").value(); }

// Builds just the first 24 bytes of a PNG: signature, IHDR length and type, then width and height,
// with no pixel data. The length 16 is given because the literal holds zero bytes, which would
// otherwise end it early.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // PNG stores these numbers with the high byte first, so 1200 is written as 00 00 04 B0.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  return s;
}

// Members are built in declaration order, and the client needs both home and wiki, so it has to
// stay last.
struct Checks : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  ApiClient client = *build_test_client(config_for(wiki.base_url()), sources_in_home({}, home));

  // Calling this again replaces the earlier reply, which lets one test walk through several page
  // states.
  void page(const std::string& body) { wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, body)); }
  void files(const std::string& listing) {
    wiki.route("GET", "/api/pages/acme/widget/files", Reply::json(200, R"({"files": [)" + listing + "]}"));
  }
  // Returns the codes of the hints raised. Without a precheck value the variable is left unset,
  // which differs from setting it to an empty string.
  std::vector<std::string> gates(const std::vector<PushFile>& pushed, std::optional<std::string> precheck = {}) {
    MapEnv env;
    if (precheck) env.vars["ZORV_WIKI_HARDWARE_PRECHECK"] = *precheck;
    std::vector<std::string> codes;
    for (const Hint& h : hardware_precheck(client, "acme/widget", widget(), pushed, env.lookup()))
      codes.push_back(h.code);
    return codes;
  }
};

constexpr const char* kPublicComponent = R"({"page": {"type": "component", "visibility": "public"}})";

TEST_F(Checks, ModelRequiredOnPublicHardwarePages) {
  page(kPublicComponent);
  files(R"({"path": "README.md"})");
  const std::vector<PushFile> pushed{{"a.txt", "x"}};
  EXPECT_EQ(gates(pushed), (std::vector<std::string>{"HARDWARE_3D_MODEL_REQUIRED"}));
  // Just the exact value "0" turns the check off; "00", "false" and an empty value leave it on.
  for (const char* value : {"00", "false", ""}) EXPECT_EQ(gates(pushed, value).size(), 1u) << value;
  EXPECT_TRUE(gates(pushed, "0").empty());
  // A model in the push itself meets the requirement, although the wiki lists none.
  EXPECT_TRUE(gates({{"m/widget.glb", "glTF"}}).empty());

  // No model is demanded of a private page or of a group. The last two replies carry their fields
  // at the top level, without the page wrapper or a visibility.
  for (const char* other : {R"({"page": {"type": "component", "visibility": "private"}})",
                            R"({"page": {"type": "component", "kind": "group", "visibility": "public"}})",
                            R"({"type": "component", "kind": "equipment"})", R"({"type": "component", "kind": "project"})"}) {
    page(other);
    EXPECT_TRUE(gates(pushed).empty()) << other;
  }
  // The pushed page.json's kind wins: a molecule skips the model test (and its listing).
  page(kPublicComponent);
  // Forgets the earlier reads, so the listing check below sees just those of the next call.
  wiki.clear_requests();
  EXPECT_TRUE(gates({{"page.json", R"({"kind": "molecule"})"}}).empty());
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget/files").empty());
  // A page.json that does not parse overrides nothing.
  page(R"({"type": "component", "kind": "molecule"})");
  // The unreadable manifest is ignored, so the kind stored on the page, molecule, still applies.
  EXPECT_EQ(gates({{"page.json", "{nope"}}), (std::vector<std::string>{}));
  // A failed page read lets the push go.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(500, "{}"));
  EXPECT_TRUE(gates(pushed).empty());
}

TEST_F(Checks, HeroImageOfThePush) {
  page(kPublicComponent);
  // A model already on the wiki meets the model rule, so the hints that remain concern the hero
  // image.
  files(R"({"path": "widget.glb"})");
  const PushFile manifest{"page.json", R"({"hero": {"path": "./img/hero.png"}})"};
  // The declared "./img/hero.png" matches the pushed "img/hero.png". Both test images have a ratio
  // of 1.6, so it is the size that makes 1200 by 750 fail and 1600 by 1000 pass.
  EXPECT_EQ(gates({manifest, {"img/hero.png", png(1200, 750)}}), (std::vector<std::string>{"HARDWARE_HERO_INVALID"}));
  EXPECT_TRUE(gates({manifest, {"img/hero.png", png(1600, 1000)}}).empty());
  EXPECT_TRUE(gates({manifest}).empty());  // declared, not pushed: nothing tested
  // The page's own hero, pushed again.
  page(R"({"page": {"type": "component", "visibility": "public", "hero_path": "./h.png"}})");
  // With no page.json in the push, the hero path comes from the page itself, and the pushed bytes
  // must be a PNG.
  EXPECT_EQ(gates({{"h.png", "not a png"}}), (std::vector<std::string>{"HARDWARE_HERO_INVALID"}));
  EXPECT_TRUE(gates({{"other.png", "not a png"}}).empty());
}

TEST_F(Checks, DiscoveryTriggers) {
  wiki.route("GET", "/api/pages/acme/widget/triggers", Reply::json(200, R"({"triggers": ["a", "b", "c"]})"));
  // An empty list in the push would wipe the three triggers stored on the wiki.
  auto cleared = trigger_check(client, "acme/widget", widget(), {{{"page.json", R"({"discovery_triggers": []})"}}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->code, "DISCOVERY_TRIGGERS_REDUCED");
  EXPECT_NE(cleared->message.find("clears all 3 discovery triggers"), std::string::npos);
  // Five triggers against three is no reduction, so there is no hint.
  EXPECT_FALSE(trigger_check(client, "acme/widget", widget(),
                             {{{"page.json", R"({"discovery_triggers": [1, 2, 3, 4, 5]})"}}}));
  EXPECT_FALSE(trigger_check(client, "acme/widget", widget(), {{{"page.json", "not json"}}}));
  EXPECT_FALSE(trigger_check(client, "acme/widget", widget(), {{{"a.txt", "x"}}}));
  wiki.route("GET", "/api/pages/acme/widget/triggers", Reply::json(404, "{}"));
  // Without a stored list to compare with, even an empty one raises nothing.
  EXPECT_FALSE(trigger_check(client, "acme/widget", widget(), {{{"page.json", R"({"discovery_triggers": []})"}}}));
}

TEST_F(Checks, MoleculeKind) {
  // The two references, MP1 and MP2, are the evidence in the board file that makes the check look
  // at the page's kind.
  const PushFile board{"hw/board.kicad_pcb", "(footprint x (fp_text reference MP1 ) (fp_text reference MP2 ))"};
  page(R"({"page": {"type": "component", "kind": "part"}})");
  auto hint = molecule_check(client, "acme/widget", widget(), {{board}});
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "MOLECULE_WRONG_KIND");
  page(R"({"page": {"type": "component", "kind": "molecule"}})");
  EXPECT_FALSE(molecule_check(client, "acme/widget", widget(), {{board}}));
  wiki.clear_requests();
  EXPECT_FALSE(molecule_check(client, "acme/widget", widget(), {{{"a.txt", "x"}}}));
  EXPECT_EQ(wiki.request_count(), 0u);  // no evidence, no read
}

}  // namespace
}  // namespace zw::repo
