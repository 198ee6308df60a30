// The page reply printers and the layouts, bounds and stats texts.
#include <gtest/gtest.h>

#include "commands/common/pick_readme.h"
#include "commands/page/page_layouts.h"
#include "commands/page/page_printers.h"
#include "support/json_util.h"

namespace zw::page {
namespace {

using Lines = std::vector<std::string>;

// Malformed JSON throws here, so a typo in a fixture ends its test with an exception instead of
// passing an empty value on to the printer.
Json parse(std::string_view text) { return Json::parse(text); }

// The arguments are the wiki's reply, the page's ref, the requested type and the dry-run flag. The
// printer picks one of three hints: unchanged, dry run or changed.
TEST(PageTypeChange, ArticlesMissingFieldsAndDryRuns) {
  // The article follows the type, "an app" but "a skill", so the cases use types from both groups.
  Hint to_app = print_page_type_change(parse(R"({"from": "skill", "to": "app"})"), "o/s", "app", false);
  EXPECT_EQ(to_app.code, "PAGE_TYPE_CHANGED");
  EXPECT_EQ(to_app.level, HintLevel::info);
  EXPECT_EQ(to_app.message,
            "o/s is now an app (was skill); it kept its id, stars, installs, issues, releases, hero and history. "
            "Listings, search and badges follow on the next load");
  EXPECT_EQ(to_app.action,
            "set \"type\": \"app\" in your local package.json and page.json too (or `repo pull` the page), or the next "
            "publish warns PAGE_TYPE_MISMATCH. To reverse it: zorv-wiki page edit o/s --type skill");
  // A finished change has nothing left to run, so the command that reverses it sits inside the
  // action text and `cmd` stays empty. A dry run does the opposite: it fills `cmd` and leaves
  // `action` unset.
  EXPECT_FALSE(to_app.cmd);
  EXPECT_FALSE(to_app.data);

  // No `to`: the requested type; no `from`: nothing after "was", '' in the reverse command.
  Hint bare = print_page_type_change(parse("{}"), "o/s", "skill", false);
  EXPECT_TRUE(bare.message.starts_with("o/s is now a skill (was );"));
  // The empty type has to be printed as '' because a shell would otherwise see `--type` with no
  // value after it.
  EXPECT_TRUE(bare.action->ends_with("zorv-wiki page edit o/s --type ''"));

  // A reply value that is not a plain word is quoted in the command.
  Hint odd = print_page_type_change(parse(R"({"from": "a b", "to": "x;y"})"), "o/s", "app", true);
  // The reply's `to` wins over the requested type: "app" was asked for, yet both the message and
  // the command name "x;y".
  EXPECT_EQ(odd.code, "PAGE_TYPE_DRY_RUN");
  EXPECT_EQ(odd.message,
            "dry run: o/s would change from a b to x;y, keeping its id, stars, installs, issues, releases, hero and "
            "history. Nothing changed");
  // Without the quotes a shell would end the command at the semicolon and run `y` as a second one.
  EXPECT_EQ(odd.cmd, "zorv-wiki page edit o/s --type 'x;y'");
  EXPECT_FALSE(odd.action);

  // The dry-run flag is true here and the code is still PAGE_TYPE_UNCHANGED, so `unchanged` is
  // decided before the flag is looked at.
  Hint same = print_page_type_change(parse(R"({"unchanged": true, "to": "bootstrap"})"), "o/s", "bootstrap", true);
  EXPECT_EQ(same.code, "PAGE_TYPE_UNCHANGED");
  EXPECT_EQ(same.message, "o/s is already a bootstrap; nothing changed");
  // With no `to` and an empty request there is no type to name; the sentence keeps its article and
  // a gap.
  Hint empty_to = print_page_type_change(parse(R"({"unchanged": true})"), "o/s", "", false);
  EXPECT_EQ(empty_to.message, "o/s is already a ; nothing changed");
}

TEST(MergedFromNote, ListsRefsAndPartNumbers) {
  const Json reply = parse(R"({"merged_from": [{"ref": "a/old"}, {"ref": "b/dup", "mpn": "LM317"}, {"mpn": ""}]})");
  auto h = print_merged_from_note(reply);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, "MERGED_FROM");
  // A part number goes first with the ref in brackets after it, and a ref without one stands
  // alone. The third entry has neither a ref nor a usable part number, yet it still takes its
  // place in the list, hence the trailing comma and blank.
  EXPECT_EQ(h->message, "Also listed as a/old, LM317 (b/dup), ");
  // The data holds the list as it was received, including the entry that printed as nothing.
  EXPECT_EQ(h->data, (Json{{"merged_from", reply["merged_from"]}}));
  EXPECT_EQ(print_merged_from_note(parse(R"({"merged_from": []})")), std::nullopt);
  // A value that is not an array counts as no list, the same as an empty one.
  EXPECT_EQ(print_merged_from_note(parse(R"({"merged_from": "a/b"})")), std::nullopt);
}

TEST(WorkspaceTree, NestedSplitsRatiosAndTabs) {
  // The three panes cover the active tab: index 1 marks the second tab, a missing index marks the
  // first, and index 5 is past the end and marks none. The labels cover the fallbacks: a
  // `displayName` that is text, then `app`, then the panel's name. The number 7 is not text, so
  // that tab reads "[web] web".
  const Json tree = parse(R"({"type": "split", "direction": "row", "ratio": 1,
    "first": {"type": "split", "ratio": 0.3333333333333333,
              "first": {"type": "leaf", "activeTabIndex": 1,
                        "tabs": [{"panel": "editor", "displayName": "Main"}, {"panel": "term", "app": "bash"}]},
              "second": {"type": "leaf", "tabs": [{"displayName": 7, "url": "https://x", "panel": "web"}, {}]}},
    "second": {"type": "leaf", "activeTabIndex": 5, "tabs": [{"panel": "a"}, {"panel": "b"}]}})");
  std::string out;
  print_workspace_tree(tree, 0, out);
  // A tab line: the pane's indent, a space, the marker, a space, then "[panel] label".
  EXPECT_EQ(out, std::string("split row (ratio 1)\n") +
                     "  split ? (ratio 0.3333333333333333)\n" +
                     "    pane\n" +
                     "    " + "   " + "[editor] Main\n" +
                     "    " + " * " + "[term] bash\n" +
                     "    pane\n" +
                     "    " + " * " + "[web] web\n" +
                     "    " + "   " + "[?] \n" +
                     "  pane\n" +
                     "  " + "   " + "[a] a\n" +
                     "  " + "   " + "[b] b\n");

  std::string other;
  // Depth 1 indents by two blanks. The missing direction prints as "?", the missing ratio as 0.5,
  // and the absent children add no lines.
  print_workspace_tree(parse(R"({"type": "split"})"), 1, other);
  EXPECT_EQ(other, "  split ? (ratio 0.5)\n");
  std::string fractional;
  print_workspace_tree(parse(R"({"type": "leaf", "activeTabIndex": 1.0, "tabs": [{"panel": "p"}, {"panel": "q"}]})"),
                       0, fractional);
  // 1.0 is not accepted as an index, so the marker falls back to the first tab instead of moving
  // to the second.
  EXPECT_EQ(fractional, "pane\n * [p] p\n   [q] q\n");
  std::string none;
  // A node that is neither a split nor a leaf adds nothing, not even an error line.
  print_workspace_tree(parse(R"({"type": "tabs"})"), 0, none);
  EXPECT_EQ(none, "");
}

TEST(PageReplyHints, ServerHintsThenTheHintText) {
  Hints h = page_reply_hints(parse(R"({"hints": [{"level": "warn", "code": "X", "message": "m"}], "hint": "read me"})"));
  ASSERT_EQ(h.size(), 2U);
  EXPECT_EQ(h[0].code, "X");
  EXPECT_EQ(h[1].code, "SERVER_HINT");
  EXPECT_EQ(h[1].message, "read me");
  // An empty hint text adds no entry, so the list stays empty.
  EXPECT_TRUE(page_reply_hints(parse(R"({"hint": ""})")).empty());
}

TEST(PageLayouts, Lines) {
  const Json one = parse(R"({"layouts": [{"name": "main", "status": "ok", "primary": true, "path": "layout.json",
    "counts": {"molecules": 1, "types": 1, "wires": 1},
    "issues": [{"level": "warn", "message": "loose wire"}, {"level": "error", "code": "E1", "at": "/w/0", "message": "m"}],
    "molecules": [{"ref": "a/m", "count": 2}, {"hidden": true, "count": 0}, {"id": "mol_1"}]}]})");
  // With a single layout the primary mark is left out, since there is nothing to tell it apart
  // from. An issue without `at` points to "/", and one without a code drops the brackets. A
  // molecule's missing count and a count of 0 both print as x1, and a hidden one gets a fixed
  // phrase in place of its ref.
  EXPECT_EQ(print_page_layouts(one), (Lines{"main  ok  1 molecule (1 type), 1 wire  layout.json",
                                            "    warn /  loose wire", "    error [E1] /w/0  m", "    a/m x2",
                                            "    a molecule you don't have access to x1", "    mol_1 x1"}));

  const Json two = parse(R"({"layouts": [{"name": "a", "status": "warnings", "primary": true, "path": "a.json"},
                                         {"name": "b", "path": "b.json", "counts": {"molecules": 5.0}}]})");
  // With two layouts the primary one is marked. The second has no status, which leaves four blanks
  // in a row, and its count of 5.0 is not taken as a whole number, so it prints 0.
  EXPECT_EQ(print_page_layouts(two), (Lines{"a  warnings  0 molecules (0 types), 0 wires  a.json  (primary)",
                                            "b    0 molecules (0 types), 0 wires  b.json"}));

  const Json used = parse(R"({"page": "a/m", "layouts": [], "used_in": [
    {"ref": "x/board", "layouts": [{"name": "top", "count": 2}, {"name": "alt"}]}, {"id": "pg_9", "layouts": []}]})");
  // An empty `layouts` gives way to the pages that use this one. A missing count is x0 here,
  // unlike the x1 of a molecule line, and the id stands in for a missing ref.
  EXPECT_EQ(print_page_layouts(used), (Lines{"used in:", "  x/board  top x2, alt x0", "  pg_9  "}));
  EXPECT_EQ(print_page_layouts(parse(R"({"page": "a/m"})")), (Lines{"a/m: no layouts"}));
}

TEST(PageBounds, Lines) {
  // The error cases strip a leading "no bounding box" in whatever case, then colons, blanks and
  // trailing dots, so "No bounding box." leaves an empty reason. The size cases need three
  // numbers: [1, 2] gives "no box". The x, y and z ranges need both `min` and `max`; with `min`
  // alone they are left out. The unit defaults to mm.
  const struct {
    const char* entry;
    const char* line;
  } cases[] = {
      {R"({"error": "No bounding box: the model has no mesh."})", "ref  no box: the model has no mesh"},
      {R"({"error": "No bounding box."})", "ref  no box: "},
      {R"({"error": "no BOUNDING box::  x"})", "ref  no box: x"},
      {R"({"error": "Model missing..."})", "ref  no box: Model missing"},
      {R"({"page": "a/b", "size": [1, 2]})", "a/b  no box"},
      {R"({"size": [12.5, 10, 0]})", "ref  12.5 x 10 x 0 mm"},
      {R"({"size": [12.5, 10, 0], "unitSource": "inferred", "unit": "in"})", "ref  12.5 x 10 x 0 in (unit inferred)"},
      {R"({"size": [1.23456, 1, 1], "upAxis": "y"})", "ref  1.235 x 1 x 1 mm  (Y up)"},
      {R"({"size": [1, 2, 3], "min": [0, -1, 0], "max": [1, 1, 3], "upAxis": "z"})",
       "ref  1 x 2 x 3 mm  (x 0..1, y -1..1, z 0..3, Z up)"},
      {R"({"size": [1, 2, 3], "min": [0, 0, 0]})", "ref  1 x 2 x 3 mm"},
  };
  // "ref" names the line only where the entry carries no `page` of its own, as the a/b case shows.
  for (const auto& c : cases) EXPECT_EQ(print_page_bounds(parse(c.entry), "ref"), c.line) << c.entry;
}

TEST(PageStats, LayoutSummaryAndReadme) {
  // The layout without a status is the one counted as unchecked, and "old-format" loses its hyphen
  // in the text: 2 + 1 + 1 + 1 = 5.
  EXPECT_EQ(summarize_layout_statuses(parse(
                R"({"layouts": [{"status": "ok"}, {"status": "warnings"}, {"status": "ok"}, {}, {"status": "old-format"}]})")),
            "5 (2 ok, 1 with warnings, 1 unchecked, 1 old format)");
  EXPECT_EQ(summarize_layout_statuses(parse(R"({"layouts": []})")), std::nullopt);
  EXPECT_EQ(status_count_texts({{"ok", 1}}), (std::vector<std::string>{"1 ok"}));

  Json reply = {{"page",
                 {{"title", "T"}, {"readme", nullptr}, {"readme_md", std::string(1200, 'm')},
                  {"readme_html", std::string(2997, 'h') + "\xc3\xbc\xc3\xbc\xc3\xbc"}, {"a", 1}, {"b", 2}, {"c", 3}}}};
  // The reply is changed in place, so the key check further down sees the page after the README
  // fields were taken out.
  auto h = pick_readme(reply, "o/s");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, "README_OMITTED");
  // The count adds up both texts in characters, not bytes: 1200 + 2997 + 3 = 4200. Each ü is two
  // bytes, so a byte count would give 4203.
  EXPECT_EQ(h->message, "the README (4200 characters) is left out of this output; read it on purpose with repo show");
  EXPECT_EQ(h->cmd, "zorv-wiki repo show o/s README.md");
  // Swap-removal: each removed key takes the last member into its place.
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply["page"].items()) keys.push_back(k);
  // From title, readme, readme_md, readme_html, a, b, c: removing readme puts c second, removing
  // readme_md puts b third, and removing readme_html puts a fourth.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "c", "b", "a"}));

  Json nulls = {{"page", {{"readme", nullptr}, {"readme_md", nullptr}, {"x", 1}}}, {"readme_source_path", "doc/R.md"}};
  // Null README fields are removed as well, but with no text left out there is nothing to report.
  EXPECT_EQ(pick_readme(nulls, "o/s"), std::nullopt);
  EXPECT_EQ(nulls["page"], (Json{{"x", 1}}));

  Json odd_path = {{"page", {{"readme", "hi"}}}, {"readme_source_path", "docs/read me.md"}};
  // The blank in the source path forces quotes; otherwise the command would pass two arguments.
  EXPECT_EQ(pick_readme(odd_path, "o/s")->cmd, "zorv-wiki repo show o/s 'docs/read me.md'");
  Json no_page = {{"page", "x"}};
  EXPECT_EQ(pick_readme(no_page, "o/s"), std::nullopt);
  EXPECT_EQ(format_model_size(parse(R"({"size": [1, 2, 3], "unit": "cm"})")), "1 x 2 x 3 cm");
}

}  // namespace
}  // namespace zw::page
