/*
 * Pins the text produced for scaffold listings: number and point formatting, the contacts cell,
 * the list request path, lookup by reference, file kinds and names, the table and the detail page.
 * Most tests parse small JSON literals, hand them to one formatter and compare the exact string or
 * lines, so a change in spacing, rounding or fallback marks shows up here. No test shares state
 * with another. Nothing is fetched: paths and URLs are compared as text.
 */
#include "commands/scaffolds/scaffold_list.h"

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw::scaffolds {
namespace {

// value() unwraps the parse result, so the literals passed here must be valid JSON; malformed
// input cannot be tested through this helper.
Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(ScaffoldText, Numbers) {
  // Numbers keep at most three decimals and lose trailing zeros, so 0.1234 gives 0.123 and 3.0
  // gives 3. The sign survives rounding to zero (-0.0004 gives -0), a large whole number is
  // written out without an exponent, and a JSON string is not a number even when it holds digits.
  const std::pair<const char*, const char*> cases[] = {
      {"3.0", "3"},      {"2.5", "2.5"}, {"0.1234", "0.123"},         {"0.0004", "0"},
      {"-0.0004", "-0"}, {"-3", "-3"},   {"1e15", "1000000000000000"}, {"\"7\"", "?"},
  };
  for (auto [in, out] : cases) {
    const Json v = parse(in);
    EXPECT_EQ(format_scaffold_number(&v), out) << in;
  }
  // A null pointer stands for an absent member. A number then shows as a question mark, while a
  // whole point shows as a dash.
  EXPECT_EQ(format_scaffold_number(nullptr), "?");
  const Json point = parse(R"({"x": 10, "y": 2.5})");
  EXPECT_EQ(format_scaffold_point(&point), "10 x 2.5");
  EXPECT_EQ(format_scaffold_point(nullptr), "-");
}

TEST(ScaffoldText, ContactsCell) {
  // Count and pitch are independent halves of the cell. A null pitch drops the "@" part, a missing
  // count leaves a question mark before it, and contacts that are not an object collapse to a
  // dash.
  EXPECT_EQ(format_scaffold_contacts(parse(R"({"contacts":{"count":24,"grid":{"pitchMm":2.54}}})")), "24 @ 2.54 mm");
  EXPECT_EQ(format_scaffold_contacts(parse(R"({"contacts":{"count":24,"grid":{"pitchMm":null}}})")), "24");
  EXPECT_EQ(format_scaffold_contacts(parse(R"({"contacts":{"grid":{"pitchMm":2.54}}})")), "? @ 2.54 mm");
  EXPECT_EQ(format_scaffold_contacts(parse(R"({"contacts":[1]})")), "-");
}

TEST(ScaffoldText, ListPaths) {
  const auto scaffold_list_path = [](const std::optional<std::string>& line, bool all) {
    return "/api/scaffolds" + scaffold_list_query(line, all).text();
  };
  EXPECT_EQ(scaffold_list_path(std::nullopt, false), "/api/scaffolds?supported=1");
  // The line filter is trimmed but keeps its case. An inner space is percent-encoded, and a value
  // of nothing but spaces counts as no filter.
  EXPECT_EQ(scaffold_list_path("  LrgMed ", false), "/api/scaffolds?supported=1&line=LrgMed");
  EXPECT_EQ(scaffold_list_path("Lrg Med", false), "/api/scaffolds?supported=1&line=Lrg%20Med");
  EXPECT_EQ(scaffold_list_path("   ", false), "/api/scaffolds?supported=1");
  // Asking for all scaffolds removes supported=1 and leaves the line filter in force, so with
  // neither setting the path has no query and no question mark.
  EXPECT_EQ(scaffold_list_path(std::nullopt, true), "/api/scaffolds");
  EXPECT_EQ(scaffold_list_path("LrgMed", true), "/api/scaffolds?line=LrgMed");
}

TEST(ScaffoldText, FindScaffold) {
  // Two refs share the slug medmed so that a bare slug can be ambiguous, and the third entry has
  // no id, which the id lookup must tolerate.
  const std::vector<Json> entries = {parse(R"({"ref":"acme/lrgmed","id":"pg_abc"})"),
                                     parse(R"({"ref":"acme/medmed","id":"pg_def"})"),
                                     parse(R"({"ref":"other/medmed"})")};
  auto ref_of = [&](std::string_view reference) {
    auto found = find_scaffold(entries, reference);
    return found ? (*found)["ref"].get<std::string>() : std::string("<none>");
  };
  // Matching ignores case and a trailing slash. From a full URL just the first two path segments
  // count, so /layouts, the query and the fragment fall away and acme/lrgmed is left.
  EXPECT_EQ(ref_of("ACME/LrgMed/"), "acme/lrgmed");
  EXPECT_EQ(ref_of("https://zorv.wiki/acme/lrgmed/layouts?tab=1#x"), "acme/lrgmed");
  // A bare slug is accepted when exactly one ref ends in it; an ambiguous one finds nothing rather
  // than the first hit.
  EXPECT_EQ(ref_of("lrgmed"), "acme/lrgmed");
  EXPECT_EQ(ref_of("medmed"), "<none>");  // two refs end in /medmed
  EXPECT_EQ(ref_of("pg_AbC"), "acme/lrgmed");
  // References that hold no name once slashes and host are removed must find nothing, not the
  // first entry.
  EXPECT_EQ(ref_of("/"), "<none>");
  EXPECT_EQ(ref_of(""), "<none>");
  EXPECT_EQ(ref_of("https://zorv.wiki"), "<none>");
}

TEST(ScaffoldText, FileKindsAndNames) {
  using Kinds = std::vector<std::string>;
  // The result is a variant: the list of kinds on success, or the unknown word as a plain string.
  // std::get on the wrong alternative throws, which fails the test.
  auto kinds = [](std::optional<std::string> v) { return parse_scaffold_file_kinds(v); };
  EXPECT_EQ(std::get<Kinds>(kinds(std::nullopt)), (Kinds{"web", "model", "footprint"}));
  EXPECT_EQ(std::get<Kinds>(kinds("  ")), (Kinds{"web", "model", "footprint"}));
  // Words are trimmed and lower-cased, and repeats are dropped while the order of first mention
  // stays: "CAD, web,cad" gives cad, then web.
  EXPECT_EQ(std::get<Kinds>(kinds("CAD, web,cad")), (Kinds{"cad", "web"}));
  // Words are taken left to right and "all" settles the answer at once, so the bogus word after it
  // is not reported. On the next line the unknown word comes first and wins.
  EXPECT_EQ(std::get<Kinds>(kinds("web,all,bogus")), (Kinds{"web", "model", "footprint", "symbol", "cad"}));
  EXPECT_EQ(std::get<std::string>(kinds("Bogus,all")), "bogus");
  // A lone comma is not blank input: it names no kinds and yields an empty list instead of the
  // three defaults.
  EXPECT_TRUE(std::get<Kinds>(kinds(",")).empty());

  EXPECT_EQ(join_with_or({}), "");
  EXPECT_EQ(join_with_or({"web"}), "web");
  EXPECT_EQ(join_with_or({"web", "model", "footprint"}), "web, model or footprint");

  // The name is the last component after a slash or a backslash, trimmed. An empty component, ".."
  // or the name scaffold.json is replaced by scaffold.<kind>, here scaffold.model.
  const std::pair<const char*, const char*> names[] = {
      {"models/board.glb", "board.glb"}, {"a\\b\\c.step", "c.step"}, {"dir/", "scaffold.model"},
      {"..", "scaffold.model"},          {"", "scaffold.model"},     {"a/../b", "b"},
      {"x/scaffold.json", "scaffold.model"}, {" spaced.glb ", "spaced.glb"},
  };
  for (auto [path, name] : names) EXPECT_EQ(scaffold_file_name(path, "model"), name) << path;
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a". Control bytes and a name of 256 characters also lead to the fallback name.
  EXPECT_EQ(scaffold_file_name(std::string("a\0b", 3), "web"), "scaffold.web");
  EXPECT_EQ(scaffold_file_name("bad\x1b[2K.glb", "web"), "scaffold.web");
  EXPECT_EQ(scaffold_file_name(std::string(256, 'n'), "cad"), "scaffold.cad");
}

TEST(ScaffoldText, TablePadsByCharacters) {
  // The × takes two bytes in UTF-8 but one column. Counted in characters, "a/×" is 3 wide like
  // REF; counted in bytes it would be 4 and push the header out by one. Columns are two spaces
  // apart and the last one gets no trailing padding.
  const auto lines = scaffold_table_widths({{"REF", "LINE", "SPAN (mm)", "OUTLINE (mm)", "CONTACTS", "SUPPORTED"},
                                            {"a/×", "L", "1 x 2", "-", "4", "no"}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "REF  LINE  SPAN (mm)  OUTLINE (mm)  CONTACTS  SUPPORTED");
  EXPECT_EQ(lines[1], "a/×  L     1 x 2      -             4         no");
}

TEST(ScaffoldText, DetailLines) {
  // The entry mixes complete and damaged members. modelBounds lacks y, so it is printed as raw
  // JSON; there is no outline, so a dash appears; cad stands first among the models yet is listed
  // last, because the output has its own order.
  const Json entry = parse(R"({
    "ref":"acme/lrgmed","title":"Large","version":"2","brief":"The big one","line":"LrgMed","supported":true,
    "spanMm":{"x":100,"y":50.5},
    "machinePins":{"count":4,"types":{"MP":4},"positions":[{"name":"MP1","x":0,"y":0},{"name":"MP2","x":100,"y":0}]},
    "contacts":{"count":24,"types":{"pad":20,"pin":4},"grid":{"columns":6,"rows":4,"pitchMm":2.54,"originMm":{"x":1,"y":2}}},
    "holeSet":"M3","modelBounds":{"x":1},
    "models":{"cad":{"path":"c.step","size":-1},"web":{"url":"/files/w.glb","path":"m/w.glb","size":1600},
              "model":{"url":"https://cdn.example/m.glb","path":"m.glb","size":2560},
              "footprint":{"path":"f.kicad_mod","size":1048576},"symbol":{"size":512,"url":""}},
    "url":"https://zorv.wiki/acme/lrgmed"})");
  // Sizes step by 1024: 1600 bytes is 1.56 KB and shows as 2 KB, 2560 is exactly 2.5 and also
  // shows as 2 KB, 512 stays in bytes, and -1 leaves the column blank. A URL starting with a slash
  // gets the base in front, an absolute one is kept, and a missing one leaves the trailing spaces.
  const std::vector<std::string> expected = {
      "acme/lrgmed  Large  v2  (supported: the launch scaffold)",
      "  The big one",
      "  line          LrgMed",
      "  span          100 x 50.5 mm (between the corner machine pins)",
      "  outline       - mm (the board)",
      "  machine pins  4 (MP x4)",
      "                MP1 (0, 0), MP2 (100, 0)",
      "  contacts      24 (pad x20, pin x4)",
      "                grid 6 x 4 (columns x rows) at 2.54 mm pitch, origin (1, 2)",
      "  hole set      M3",
      "  model bounds  {\"x\":1}",
      "  files",
      "    web        m/w.glb  2 KB  http://wiki/files/w.glb",
      "    model      m.glb  2 KB  https://cdn.example/m.glb",
      "    footprint  f.kicad_mod  1.0 MB  ",
      "    symbol       512 B  ",
      "    cad        c.step    ",
      "  page          https://zorv.wiki/acme/lrgmed",
  };
  EXPECT_EQ(print_scaffold(entry, "http://wiki"), expected);

  // With nearly everything missing the fixed lines stay and the optional ones (brief, hole set,
  // model bounds, page) vanish. The numeric ref is treated as empty, so the first line begins with
  // the two separators around an empty title, four spaces in all.
  const std::vector<std::string> bare = {"    (not supported)",       "  line          ",
                                         "  span          - mm (between the corner machine pins)",
                                         "  outline       - mm (the board)", "  machine pins  -", "  contacts      -",
                                         "  files"};
  EXPECT_EQ(print_scaffold(parse(R"({"ref":5,"models":{}})"), "http://wiki"), bare);
}

}  // namespace
}  // namespace zw::scaffolds
