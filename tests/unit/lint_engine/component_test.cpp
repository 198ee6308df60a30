// Component and molecule sources, 3D viewer settings, schematic sheets and heavy GLB models.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Paths = std::vector<std::string>;

// Cuts each message to its first n bytes so that tests can match openings without the full
// wording. An expected string must then be exactly n long, trailing blank included, unless the
// message itself is shorter. "component has a STEP model but no .glb: " is 40, the default.
std::vector<std::string> heads(const std::vector<LintIssue>& issues, std::size_t n = 40) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message.substr(0, n));
  return out;
}

TEST(ComponentSources, PlainChecks) {
  // A lone readme sets off all six checks. Their order is part of what is tested, since the
  // severities below are read by index: the missing 3D source at index 2 is an error, the missing
  // symbol at index 0 a warning.
  auto all = plain_component_checks(Paths{"readme.md"});
  EXPECT_THAT(heads(all, 34), ElementsAre("component has no schematic symbol ", "component has no PCB footprint (.k",
                                          "component has no 3D source (.glb o", "component has no board/layout (.ki",
                                          "component has no schematic (.kicad", "component has no footprint/symbol "));
  EXPECT_EQ(all[2].severity, LintSeverity::Error);
  EXPECT_EQ(all[0].severity, LintSeverity::Warning);
  // One file per check is enough to silence them all. The older .brd and .sch stand in for a
  // layout and a schematic, and a name ending in _symbol.json settles the last check, as
  // _footprint.json does below.
  EXPECT_THAT(plain_component_checks(Paths{"a.kicad_sym", "a.kicad_mod", "m/a.glb", "a.brd", "a.sch",
                                           "a_symbol.json"}),
              IsEmpty());
  // With a STEP model in place of the .glb, the general "no 3D source" message gives way to a more
  // exact one, so the two are not reported together.
  auto step = plain_component_checks(Paths{"a.kicad_sym", "a.kicad_mod", "m/a.stp", "a.kicad_pcb", "a.kicad_sch",
                                           "a_footprint.json"});
  ASSERT_EQ(step.size(), 1u);
  EXPECT_THAT(step[0].message, StartsWith("component has a STEP model but no .glb"));
}

TEST(ComponentSources, KindsAndLowerCasedPaths) {
  Package p;
  // The names are upper case throughout, so the package run has to lower-case paths before it
  // matches them. Otherwise this would give the six "has no" messages and not the single STEP one.
  p.tree.write("A.KICAD_SYM");
  p.tree.write("A.KICAD_MOD");
  p.tree.write("3D/PART.STP");
  p.tree.write("A.BRD");
  p.tree.write("A.SCH");
  p.tree.write("A_SYMBOL.JSON");
  EXPECT_THAT(heads(p.run(lint_component_sources, R"({"type":"component"})")),
              ElementsAre("component has a STEP model but no .glb: "));
  // The tree still has a STEP model and no .glb, so the silence comes from the kind alone.
  EXPECT_THAT(p.run(lint_component_sources, R"({"type":"component","kind":"group"})"), IsEmpty());
  EXPECT_THAT(p.run(lint_component_sources, R"({"type":"component","confirmed_partial_component":true})"), IsEmpty());
  // Only the JSON boolean true counts as confirmation. The string "true" leaves the STEP finding
  // in place.
  EXPECT_THAT(p.run(lint_component_sources, R"({"type":"component","confirmed_partial_component":"true"})"),
              ::testing::SizeIs(1));
}

TEST(ComponentSources, MoleculeBranches) {
  const std::optional<std::string> slug = "amp";
  // Each row is a file list and the start of the one message it should give. A STEP or board under
  // libs/, render/ or a .3dshapes folder does not count as the molecule's own. An export.json
  // under render/ does not count either, while one under out/ does. A fab zip needs only the
  // -fab.zip ending: x-fab.zip passes although the slug is amp. A circuit.json under node_modules/
  // matters only while there is no STEP and board to judge instead.
  struct Case {
    Paths paths;
    const char* head;  // nullptr: nothing
  } cases[] = {
      {{"readme.md"}, "molecule has no source the registry builds from"},
      {{"m.glb"}, "molecule has a .glb but no source"},
      {{"libs/part.step", "b.kicad_pcb"}, "molecule's STEP sits only under lib/"},
      {{"x/y.3dshapes/part.step"}, "molecule's STEP sits only under lib/"},
      {{"render/part.step"}, "molecule's STEP sits only under lib/"},
      {{"part.step"}, "molecule has a STEP but no board file"},
      {{"part.step", "libs/b.kicad_pcb"}, "molecule has a STEP but no board file"},
      {{"part.step", "b.pcbdoc"}, "molecule has a board, but amp-fab.zip and export.json are both missing"},
      {{"part.step", "b.brd", "render/export.json"}, "molecule has a board, but amp-fab.zip and export.json"},
      {{"cad/part.step", "cad/b.fbrd", "out/export.json"}, "molecule has a board, but amp-fab.zip is missing beside"},
      {{"part.step", "b.brd", "x-fab.zip"}, "molecule has a board, but export.json is missing beside the fab zip"},
      {{"part.step", "b.brd", "x-fab.zip", "export.json"}, nullptr},
      {{"circuit.json"}, "molecule ships circuit.json and no .step"},
      {{"src/amp.circuit.json", "m.glb"}, nullptr},
      {{"node_modules/x/circuit.json"}, "molecule's circuit.json sits only under node_modules/"},
      {{"node_modules/x/circuit.json", "part.step", "b.brd"}, "molecule has a board, but amp-fab.zip and export"},
  };
  for (const auto& c : cases) {
    auto issues = molecule_checks(c.paths, slug);
    // A null head means that no issue is expected, so the row must leave the loop before issues[0]
    // is read.
    if (!c.head) {
      EXPECT_THAT(issues, IsEmpty()) << c.paths[0];
      continue;
    }
    // A molecule gets one finding, for the nearest missing step, and not a list. The assertion
    // also guards the index on the next line.
    ASSERT_EQ(issues.size(), 1u) << c.paths[0];
    EXPECT_THAT(issues[0].message, StartsWith(c.head)) << c.paths[0];
  }
  auto circuit_only = molecule_checks(Paths{"circuit.json"}, slug);
  EXPECT_EQ(circuit_only[0].code, "MOLECULE_CIRCUIT_ONLY");
  // An empty file list is still reported, as an error, so reading element 0 is valid here.
  EXPECT_EQ(molecule_checks(Paths{}, slug)[0].severity, LintSeverity::Error);
  // An absent slug and an empty one both print the placeholder <slug>, so the message never names
  // a file as a bare "-fab.zip".
  EXPECT_THAT(molecule_checks(Paths{"part.step", "b.brd"}, std::nullopt)[0].message,
              StartsWith("molecule has a board, but <slug>-fab.zip and export.json are both missing"));
  EXPECT_THAT(molecule_checks(Paths{"part.step", "b.brd"}, std::string(""))[0].message, HasSubstr("<slug>-fab.zip"));
  // In a package run the kind decides, ASCII case and blanks aside.
  Package p;
  p.tree.write("circuit.json", "{}");
  EXPECT_THAT(heads(p.run(lint_component_sources, R"({"type":"component","kind":" Molecule "})")),
              ElementsAre("molecule ships circuit.json and no .step"));
}

TEST(ComponentSources, WorkcellLayouts) {
  Package p;
  // A file is taken for a layout by its place or name, or by its keys. cell.json fails because
  // molecules is an array, broken-layout.json is reported on its name although it cannot be
  // parsed, and half.json is caught by its wires key alone. other.json is just as broken, but
  // nothing marks it as a layout, so it is passed over, as is the plain array in data.json.
  p.tree.write("layouts/cell.json", R"({"molecules":[{"a":1}],"wires":[]})");
  p.tree.write("layouts/broken-layout.json", "{not json");
  p.tree.write("other.json", "{not json");
  p.tree.write("data.json", R"([1,2])");
  p.tree.write("half.json", R"({"wires":[]})");
  auto issues = messages(p.run(lint_component_sources, R"({"type":"component","kind":"project"})"));
  // The three failures share one issue, joined by semicolons in path order.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0],
            "found layout-like file(s) that failed shape validation: half.json: a layout needs BOTH molecules (object "
            "keyed by instance name) and wires (array); layouts/broken-layout.json: unparseable JSON; "
            "layouts/cell.json: molecules must be a JSON object keyed by instance name (the 3D editor format), not an "
            "array -- the server will warn PROJECT_MISSING_LAYOUT with the same diagnosis; re-export from the 3D "
            "editor");
  // The three bad files are still in the tree. With a valid layout beside them and the kind set to
  // board, nothing is reported.
  p.tree.write("layouts/good.json", R"({"molecules":{"a":{}},"wires":[]})");
  EXPECT_THAT(p.run(lint_component_sources, R"({"type":"component","kind":"board"})"), IsEmpty());

  Package w;
  w.tree.write("README.md", "# w\n");
  // No file here looks like a layout, and a plain project may ship none. The workcell tag, in
  // whatever case, turns the same tree into a finding.
  EXPECT_THAT(w.run(lint_component_sources, R"({"type":"component","kind":"project"})"), IsEmpty());
  EXPECT_THAT(messages(w.run(lint_component_sources, R"({"type":"component","kind":"project","tags":["WorkCell"]})")),
              ElementsAre(StartsWith("workcell project ships no layout JSON")));
}

TEST(ViewerSettings, TheViewerTable) {
  Package p;
  // The argument is pasted in as raw JSON, so a caller who wants a string value has to supply the
  // quotes as well.
  auto run = [&](std::string_view viewer) {
    return messages(p.run(lint_viewer_settings, std::string(R"({"type":"component","component":{"viewer_3d":)") +
                                                    std::string(viewer) + "}}"));
  };
  // "shadow" is an unknown key, and the string "false" would act as true. ground as a real false
  // and repeat as 0 are valid, so four settings give two messages.
  EXPECT_THAT(run(R"({"shadow":true,"shadows":"false","ground":false,"repeat":0})"),
              ElementsAre(StartsWith("component.viewer_3d.shadow is not a supported key"),
                          "component.viewer_3d.shadows is the string \"false\", not a boolean -- a non-empty string "
                          "is truthy, so this silently does the opposite of \"false\". Use a real JSON boolean."));
  // The values sit just outside the range or have the wrong type. 2.0 fails although it equals a
  // whole number, so the check looks at the JSON type and not only at the value. The accepted
  // ends, 0 and 10, are tested above and below.
  for (const char* bad : {"11", "-1", "2.5", "2.0", "\"3\"", "null"})
    EXPECT_THAT(run(std::string(R"({"repeat":)") + bad + "}"),
                ElementsAre("component.viewer_3d.repeat must be an integer 0-10 (0 means loop forever); anything else "
                            "is ignored."))
        << bad;
  EXPECT_THAT(run(R"({"repeat":10,"loop":true})"), IsEmpty());
  // The group runs only on an object.
  auto all = messages(p.lint(R"({"type":"component","component":{"viewer_3d":"shadow"}})"));
  // This goes through the full lint, which may report other things about the package, so only
  // messages about the viewer are ruled out.
  for (const auto& s : all) EXPECT_FALSE(s.starts_with("component.viewer_3d")) << s;
}

TEST(SchematicSheets, GapsExtrasAndDamage) {
  Package p;
  // Entry 0 pairs with sheet-000. Entry 1 has no sheet-001, and being an object it has no name to
  // print, hence the "?". sheet-002 would need a third entry, so it is reported as an extra.
  p.tree.write("render/manifest.json", R"({"sheets":["main",{"x":1}]})");
  p.tree.write("render/sheet-000.svg");
  p.tree.write("render/sheet-002.svg");
  EXPECT_THAT(messages(p.run(lint_schematic_sheets)),
              ElementsAre("SHEETS_MANIFEST_MISMATCH: render/manifest.json sheets[1] (\"?\") has no matching "
                          "render/sheet-001.svg; the Schematics section will render a gap there.",
                          "SHEETS_MANIFEST_MISMATCH: render/sheet-002.svg exists but sheets[] has only 2 entries; it "
                          "will not be labeled or shown."));
  // Unreadable JSON ends the check with one message. The gap and the extra sheet are not reported,
  // as there is no list to compare them with.
  p.tree.write("render/manifest.json", "{\"sheets\":");
  EXPECT_THAT(messages(p.run(lint_schematic_sheets)),
              ElementsAre("SHEETS_MANIFEST_MISMATCH: render/manifest.json is not valid JSON; the schematic viewer "
                          "cannot read it."));
  // An empty list, a list of the wrong type and a top level that is not an object are all quiet,
  // even with two sheet files still in render/.
  for (const char* quiet : {R"({"sheets":[]})", R"({"sheets":"a"})", R"([1])"}) {
    p.tree.write("render/manifest.json", quiet);
    EXPECT_THAT(p.run(lint_schematic_sheets), IsEmpty()) << quiet;
  }
}

// A GLB header with a JSON chunk of `length` bytes, followed by `chunk`.
std::string glb_head(std::uint32_t length, std::string_view chunk) {
  std::string b = "glTF";
  // GLB integers are little-endian. Shifting by 0, 8, 16 and 24 writes the lowest byte first on
  // any host: 2 becomes 02 00 00 00.
  auto le = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le(2);
  // This is the total length field, left at 0. The findings below still come out, so the lint does
  // not lean on it. The chunk length that follows is the caller's and may disagree with the bytes
  // really there.
  le(0);
  le(length);
  b += "JSON";
  b += chunk;
  return b;
}

// A sparse file of `size` bytes starting with `head`.
void sparse(const Tree& t, std::string_view rel, std::string_view head, off_t size) {
  auto full = t.write(rel, head);
  // A gtest ASSERT may only stand in a function returning void. On failure it leaves this helper,
  // not the test that called it.
  ASSERT_EQ(::truncate(full.c_str(), size), 0);
}

TEST(HeavyGlb, SizeAndDeclaredVertices) {
  Package p;
  // Three primitives point at accessors 0, 1 and 9. The first two add 4,000,000 + 1, and 9 does
  // not exist and adds nothing, so the sum is 4,000,001, one over the budget.
  std::string doc = R"({"accessors":[{"count":4000000},{"count":1}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":1}},{"attributes":{"POSITION":9}}]}]})";
  // At 5,000,000 bytes this file is within the size budget and is reported for its vertices alone.
  // Sizes are divided by 1,048,576, which gives the 4.8 in the message.
  sparse(p.tree, "models/Dense.GLB", glb_head(static_cast<std::uint32_t>(doc.size()), doc), 5'000'000);
  sparse(p.tree, "models/big.glb", glb_head(10, "{not json!"), 9'000'000);
  // The chunk claims 100,000,000 bytes in a file of 9,000,000. Such a length cannot be honoured,
  // so the count is unknown and the size alone triggers the report.
  sparse(p.tree, "past-end.glb", glb_head(100'000'000, "{}"), 9'000'000);
  std::string light = R"({"accessors":[{"count":3}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
  p.tree.write("small.glb", glb_head(static_cast<std::uint32_t>(light.size()), light));
  // Far over the budget, yet absent from the expected list because it lies under node_modules/.
  sparse(p.tree, "node_modules/x/huge.glb", "", 20'000'000);
  auto issues = messages(p.run(lint_heavy_glb));
  auto msg = [](std::string_view path, std::string_view mb, std::string_view count) {
    return "HEAVY_GLB: " + std::string(path) + " is " + std::string(mb) + " MB with " + std::string(count) +
           " declared vertices, over the web budget (8 MB / 4M vertices); the page will render it click-to-load "
           "instead of inline. Decimate or compress it for an inline viewer.";
  };
  EXPECT_THAT(issues, ElementsAre(msg("models/Dense.GLB", "4.8", "4000001"), msg("models/big.glb", "8.6", "unknown"),
                                  msg("past-end.glb", "8.6", "unknown")));
}

TEST(HeavyGlb, DeclaredVerticesOfDamagedChunks) {
  EXPECT_EQ(glb_declared_vertices("{"), std::nullopt);
  EXPECT_EQ(glb_declared_vertices(R"({"accessors":[],"meshes":{}})"), std::nullopt);
  // Damage inside well-formed lists is skipped piece by piece: the count 2.0 is not an integer and
  // the mesh 7 is not an object. The result is a known 0, which differs from the nullopt of a
  // document that cannot be used at all.
  EXPECT_EQ(glb_declared_vertices(R"({"accessors":[{"count":2.0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]},7]})"), 0u);
  // The count is 2^64 - 1 and is used twice, so the sum does not fit in 64 bits. The answer must
  // be "unknown" and not a wrapped number.
  EXPECT_EQ(glb_declared_vertices(
                R"({"accessors":[{"count":18446744073709551615}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":0}}]}]})"),
            std::nullopt);
}

TEST(HeavyGlb, AHugeModelCostsAHeaderRead) {
  Package p;
  // The LL suffix keeps the product out of 32-bit int, which 3,221,225,472 would overflow. The
  // chunk is declared as 16 bytes but only "{" is written. The rest reads as zeros, so the JSON
  // fails and the count is unknown.
  sparse(p.tree, "huge.glb", glb_head(16, "{"), 3LL * 1024 * 1024 * 1024);
  // In a child, so its peak resident size is this lint alone.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto issues = p.run(lint_heavy_glb);
    // Linux reports ru_maxrss in KiB, so the limit of 512 * 1024 means 512 MiB, well below the 3
    // GiB that a full read would need.
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    bool ok = issues.size() == 1 && issues[0].message.find("3072.0 MB with unknown") != std::string::npos;
    // Only the header and a 16-byte chunk are read, never the 3 GiB.
    ::_exit(ok && ru.ru_maxrss < 512 * 1024 ? 0 : 1);
  }
  // The child cannot report through gtest, so its exit code carries the verdict. A child killed by
  // a signal fails WIFEXITED and so fails the test too.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zw::lint_test
