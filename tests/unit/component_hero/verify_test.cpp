// Checking a page's hero against the hero standard.
#include "core/component_hero/hero.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/component_hero/glb.h"
#include "hero_page.h"

namespace zw::hero {
namespace {

using namespace test_page;
namespace fs = std::filesystem;
using Findings = std::vector<std::string>;

// Checks which findings verify_hero reports for a page. Each test starts from a hero made by the
// real build step, so it begins without findings, then changes one thing and compares the complete
// list, which also shows that no unrelated finding appears. The edit helpers read a file, change
// its JSON and write it back. Numbered findings come in rising order, and the stale finding, when
// there is one, comes last.
const std::string kStale = "stale: the footprint, the board-use GLB or the pinout changed since the hero was built";

// A page whose hero was built and declared.
std::unique_ptr<HeroPage> hero_page() {
  auto page = std::make_unique<HeroPage>();
  // The empty lookup keeps the machine's own environment from switching the build off.
  auto r = update_component_hero(page->dir(), kVersion, [](const char*) { return std::optional<std::string>(); });
  EXPECT_TRUE(r && r->placement);
  return page;
}

// Only the JSON changes; the rest of the parsed file is written back with it. On the hero this
// leaves it current unless the metadata that the check relies on is touched, while on r1.glb it
// changes an input and so makes the hero stale.
void edit_glb(const HeroPage& page, const std::string& name, const std::function<void(Json&)>& edit) {
  GlbFile glb = read_glb(page.read(name)).value();
  edit(glb.json);
  page.file(name, write_glb(glb).value());
}

void edit_meta(const HeroPage& page, const std::function<void(Json&)>& edit) {
  edit_glb(page, "r1-hero.glb", [&](Json& doc) { edit(doc["asset"]["extras"]["zorvHero"]); });
}

void edit_page(const HeroPage& page, const std::function<void(Json&)>& edit) {
  Json doc = page.json("page.json");
  edit(doc);
  page.write_page(doc);
}

// Returns the first match, as a reference into doc, so edits land in the document. With no match
// the test is marked failed and doc itself is returned, just to have something to refer to.
Json& material(Json& doc, std::string_view name) {
  for (Json& m : doc["materials"])
    if (m["name"] == name) return m;
  ADD_FAILURE() << "no material " << name;
  return doc;
}

// Looks the root up by name instead of taking the last node, since that name is also what
// verify_hero counts.
Json& root_node(Json& doc) {
  for (Json& n : doc["nodes"])
    if (n["name"] == "Zorv reference artwork (nonphysical)") return n;
  ADD_FAILURE() << "no artwork root";
  return doc;
}

TEST(HeroVerify, Preconditions) {
  {
    auto page = hero_page();
    edit_page(*page, [](Json& d) { d["kind"] = "board"; });
    EXPECT_EQ(verify_hero(page->dir()),
              Findings{"not a part: this page's kind is board; the hero standard covers component pages"});
  }
  {
    auto page = hero_page();
    // The page is still of the component kind, but without a footprint there is nothing to check
    // the hero against.
    fs::remove(page->path("r1.kicad_mod"));
    EXPECT_EQ(verify_hero(page->dir()), Findings{"not a component page with a footprint and a GLB"});
  }
  {
    auto page = hero_page();
    edit_page(*page, [](Json& d) { d["component"]["parts"].erase("model_3d"); });
    // The parentheses hold the declared name and are empty when none is declared.
    EXPECT_EQ(verify_hero(page->dir()), Findings{"model_3d () is not a readable GLB"});
  }
  {
    // A hero declared outside the folder is not read.
    auto page = hero_page();
    // The copy is a good hero, so it is the path that gets it refused, not the content.
    fs::copy_file(page->path("r1-hero.glb"), page->outside() / "h.glb");
    edit_page(*page, [](Json& d) { d["component"]["parts"]["model_3d"] = "../h.glb"; });
    EXPECT_EQ(verify_hero(page->dir()), Findings{"model_3d (../h.glb) is not a readable GLB"});
  }
  {
    auto page = hero_page();
    edit_page(*page, [](Json& d) { d["slug"] = "../x"; });
    const auto findings = verify_hero(page->dir());
    ASSERT_EQ(findings.size(), 1u);
    // An error from finding the inputs is passed on as the only finding.
    EXPECT_EQ(findings[0], find_hero_inputs(page->dir()).error().text());
  }
}

TEST(HeroVerify, Findings) {
  const std::string pads = "Footprint pads - teal dashed outlines - 50 percent opacity";
  const std::string labels = "Signal names - 50 percent opacity";
  struct Case {
    const char* name;
    // Gets a finished page and changes it; want is then the complete list of findings, in order.
    std::function<void(const HeroPage&)> change;
    Findings want;
  };
  // "1.9x" passes finding 1, which accepts any text after "zorv-hero 1.", but it is still stale
  // because the recorded spec differs from the one being built. Setting board_use to 0 fails
  // because the value has to be a JSON false, not merely something that converts to it.
  const Case cases[] = {
      {"as built", [](const HeroPage&) {}, {}},
      {"spec 2.0",
       [](const HeroPage& p) { edit_meta(p, [](Json& m) { m["spec"] = "zorv-hero 2.0"; }); },
       {"1: model_3d carries no zorv-hero 1.x metadata", kStale}},
      {"spec 1.9x", [](const HeroPage& p) { edit_meta(p, [](Json& m) { m["spec"] = "zorv-hero 1.9x"; }); }, {kStale}},
      {"no metadata",
       [](const HeroPage& p) { edit_glb(p, "r1-hero.glb", [](Json& d) { d["asset"].erase("extras"); }); },
       {"1: model_3d carries no zorv-hero 1.x metadata", "2: zorvHero.board_use is not false",
        "8: alignment guard did not pass", "10: no signal names and no recorded reason", kStale}},
      {"board use", [](const HeroPage& p) { edit_meta(p, [](Json& m) { m["board_use"] = 0; }); },
       {"2: zorvHero.board_use is not false"}},
      {"plain is the hero",
       [](const HeroPage& p) { edit_page(p, [](Json& d) { d["component"]["parts"]["model_3d_plain"] = "r1-hero.glb"; }); },
       {"3: model_3d_plain is missing or the same file as model_3d"}},
      {"plain missing",
       [](const HeroPage& p) { edit_page(p, [](Json& d) { d["component"]["parts"]["model_3d_plain"] = "gone.glb"; }); },
       {"3: model_3d_plain is missing or the same file as model_3d"}},
      {"plain with a layer material",
       [labels](const HeroPage& p) {
         // A layer's material name is enough to mark the plain model as artwork. The hero was
         // built from the earlier r1.glb, so it is stale as well.
         edit_glb(p, "r1.glb", [&](Json& d) { d["materials"] = Json::array({{{"name", labels}}}); });
       },
       {"3: model_3d_plain carries reference artwork", kStale}},
      {"two roots",
       [](const HeroPage& p) {
         // The copy carries the same name, so the count rises to two.
         edit_glb(p, "r1-hero.glb", [](Json& d) { d["nodes"].push_back(root_node(d)); });
       },
       {"4: 2 nodes named Zorv reference artwork (nonphysical) (want 1)"}},
      {"a foreign child",
       [](const HeroPage& p) {
         // Node 0 is no layer, and it replaces the whole list, so the pad layer is missing too.
         // The signal names bring no finding, because that check reads the label count from the
         // metadata.
         edit_glb(p, "r1-hero.glb", [](Json& d) { root_node(d)["children"] = Json::array({0}); });
       },
       {"4: the artwork root has a child that is not one of the three layers", "5: no pad-outline layer"}},
      {"alpha 0.5005",
       [pads](const HeroPage& p) {
         // Index 3 is alpha. Being 0.0005 away from 0.5 is tolerated, while 0.002 away in the next
         // case is not.
         edit_glb(p, "r1-hero.glb",
                  [&](Json& d) { material(d, pads)["pbrMetallicRoughness"]["baseColorFactor"][3] = 0.5005; });
       },
       {}},
      {"alpha 0.502",
       [pads](const HeroPage& p) {
         edit_glb(p, "r1-hero.glb",
                  [&](Json& d) { material(d, pads)["pbrMetallicRoughness"]["baseColorFactor"][3] = 0.502; });
       },
       {"6: material Footprint pads - teal dashed outlines - 50 percent opacity is off the standard"}},
      {"double-sided signal names",
       [labels](const HeroPage& p) {
         // The labels are drawn as two copies facing opposite ways, so double-sided material would
         // show both from either side.
         edit_glb(p, "r1-hero.glb", [&](Json& d) { material(d, labels)["doubleSided"] = true; });
       },
       {"6: material Signal names - 50 percent opacity is off the standard"}},
      {"only the first of a name is looked at",
       [labels](const HeroPage& p) {
         // The added material has a name and nothing else, so it would be off the standard if it
         // were checked.
         edit_glb(p, "r1-hero.glb", [&](Json& d) { d["materials"].push_back({{"name", labels}}); });
       },
       {}},
      {"no align", [](const HeroPage& p) { edit_meta(p, [](Json& m) { m.erase("align"); }); },
       {"8: alignment guard did not pass"}},
      {"2 pads, no pin 1",
       [](const HeroPage& p) {
         edit_meta(p, [](Json& m) {
           // The count comes from the metadata, not from the footprint, which still has eight
           // pads. Two is below the limit of three, so the missing pin-1 entry is accepted.
           m["layers"]["pad_outlines"]["pads"] = 2;
           m["layers"]["silkscreen"].erase("pin1");
         });
       },
       {}},
      {"3 pads, null pin 1",
       [](const HeroPage& p) {
         edit_meta(p, [](Json& m) {
           m["layers"]["pad_outlines"]["pads"] = 3;
           // A null entry counts the same as a missing one.
           m["layers"]["silkscreen"]["pin1"] = nullptr;
         });
       },
       {"9: no pin-1 indicator on a part with 3+ pads"}},
      {"3.0 pads is no count",
       [](const HeroPage& p) {
         edit_meta(p, [](Json& m) {
           // A number written as a float is not taken as a count, so the pin-1 rule is not applied
           // despite the null below.
           m["layers"]["pad_outlines"]["pads"] = 3.0;
           m["layers"]["silkscreen"]["pin1"] = nullptr;
         });
       },
       {}},
      {"0 labels with a reason",
       [](const HeroPage& p) {
         edit_meta(p, [](Json& m) {
           m["layers"]["signal_names"]["labels"] = 0;
           // The key being present is enough; even null counts as a recorded reason.
           m["layers"]["signal_names"]["omitted"] = nullptr;
         });
       },
       {}},
      {"0 labels without one",
       [](const HeroPage& p) { edit_meta(p, [](Json& m) { m["layers"]["signal_names"]["labels"] = 0; }); },
       {"10: no signal names and no recorded reason"}},
      {"edited footprint",
       [](const HeroPage& p) { p.file("r1.kicad_mod", p.read("r1.kicad_mod") + " "); },
       {kStale}},
  };
  for (const auto& c : cases) {
    // A new page for each case, so changes never add up.
    auto page = hero_page();
    c.change(*page);
    EXPECT_EQ(verify_hero(page->dir()), c.want) << c.name;
  }
}

// A footprint of three or more pads without a pad "1" or "A1" gets no pin-1 marker from the
// builder, and the check asks for none; one with such a pad still must carry it.
TEST(HeroVerify, PinOneIsAskedForOnlyWhereTheBuilderFindsOne) {
  for (const bool renumbered : {true, false}) {
    SCOPED_TRACE(renumbered ? "pads a1 to a8" : "pads 1 to 8");
    HeroPage page;
    std::string footprint = page.read("r1.kicad_mod");
    if (renumbered)
      for (char n = '1'; n <= '8'; ++n) {
        // The closing quote is part of the text searched for, so "1" could not match the start of
        // a longer number such as "10". Pad "1" becomes "a1", which in lower case is not taken for
        // "A1".
        const std::string from = std::string("(pad \"") + n + "\"";
        footprint.replace(footprint.find(from), from.size(), std::string("(pad \"a") + n + "\"");
      }
    // Written before the build, so the hero matches this footprint and is not stale.
    page.file("r1.kicad_mod", footprint);
    auto built = update_component_hero(page.dir(), kVersion, [](const char*) { return std::optional<std::string>(); });
    // The build can succeed without a placement, and then there is no error to read; hence the
    // test on built.
    ASSERT_TRUE(built && built->placement) << (built ? "" : built.error().text());
    // A copy, not a reference, because the parsed file is a temporary that ends with this
    // statement.
    const Json meta = read_glb(page.read("r1-hero.glb")).value().json["asset"]["extras"]["zorvHero"];
    EXPECT_EQ(meta["layers"]["silkscreen"]["pin1"].is_null(), renumbered);
    EXPECT_EQ(verify_hero(page.dir()), Findings{});
    if (!renumbered) {
      // The same null that was accepted for the renumbered pads is a finding here, so the check
      // must look at the footprint's pads too.
      edit_meta(page, [](Json& m) { m["layers"]["silkscreen"]["pin1"] = nullptr; });
      EXPECT_EQ(verify_hero(page.dir()), Findings{"9: no pin-1 indicator on a part with 3+ pads"});
    }
  }
}

// A footprint and a page.json that start with a byte-order mark read as without it.
TEST(HeroVerify, ByteOrderMarksBeforeTheFootprintAndThePage) {
  HeroPage page;
  // These three bytes are the UTF-8 byte-order mark.
  page.file("r1.kicad_mod", "\xEF\xBB\xBF" + page.read("r1.kicad_mod"));
  page.file("page.json", "\xEF\xBB\xBF" + page.read("page.json"));
  auto built = update_component_hero(page.dir(), kVersion, [](const char*) { return std::optional<std::string>(); });
  ASSERT_TRUE(built && built->placement) << (built ? "" : built.error().text());
  EXPECT_EQ(verify_hero(page.dir()), Findings{});
  // Placement also had to parse the marked page.json in order to declare the hero in it.
  EXPECT_EQ(page.json("page.json")["component"]["parts"]["model_3d"], "r1-hero.glb");
}

TEST(HeroVerify, Helpers) {
  // The raw string needs its J delimiter, because the name ends in )" and would otherwise close
  // the literal. The number 5 as a name and the bare 7 must both be passed over.
  const Json nodes = Json::parse(R"J([{"name":"a"},{"name":5},{"name":"Zorv reference artwork (nonphysical)"},7])J");
  EXPECT_EQ(json_names(nodes), (std::vector<std::string>{"a", "Zorv reference artwork (nonphysical)"}));
  // Only 0 and 2 lead to names. Nodes 1 and 3 have no text name, 4 is past the end, and -1, 1.0
  // and "0" add nothing either.
  EXPECT_EQ(child_node_names(Json::parse(R"([0, 1, 2, 3, 4, -1, 1.0, "0"])"), nodes),
            (std::vector<std::string>{"a", "Zorv reference artwork (nonphysical)"}));
  // Called without a name it looks for the artwork root, found at position 2.
  EXPECT_EQ(nodes_named(nodes), (std::vector<std::size_t>{2}));
  // An object in place of an array gives an empty list, not an error.
  EXPECT_TRUE(json_names(Json::object()).empty());
}

}  // namespace
}  // namespace zw::hero
