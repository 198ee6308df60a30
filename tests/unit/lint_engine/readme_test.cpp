// README presence and length, images, video, raw render links and HTML shadowing.
#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kRequired =
    "README.md is required to publish: add one describing the package. It renders under any readme.html and is "
    "what search indexing and non-HTML contexts read.";
const std::string kEmpty = "README.md is empty: it must describe the package to publish.";
const std::string kPrivate =
    "A readme.private.* only renders for authorized viewers (owner/org members), like private source. The public "
    "Overview shows the public/bare readme.";
const std::string kNoShots =
    "README.md has no inline screenshots. Visual context dramatically improves discoverability.";
// Expected text for a README below the 200 character minimum, where n is the trimmed count in
// characters.
std::string too_short(std::size_t n) {
  return "README.md is only " + std::to_string(n) + " chars; aim for at least 200 with a real description and examples.";
}

TEST(Readme, PresenceLengthAndScreenshots) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> files;
    std::string manifest;
    std::vector<std::string> expect;
  };
  // "é" is two bytes: counts are characters. Blank lines around do not count.
  const std::string c199 = "\n\n  " + repeat("é", 199) + "  \n\n";
  // Exactly at the minimum, so it passes. The 199 row is the sharper one: it takes 398 bytes, so a
  // byte count would wrongly let it through.
  const std::string c200 = "\n\n" + repeat("é", 200) + "\n";
  const std::string long_text = std::string(250, 'x');
  // An empty or unreadable README gives one message and skips the screenshot advice, which skills
  // and apps otherwise get. The wide space U+3000 counts as blank. Two private readmes give one
  // message, and neither a private readme nor an HTML one stands in for README.md.
  const Row rows[] = {
      {{}, "{}", {kRequired}},
      {{{"readme.html", "<p>hi</p>"}}, "{}", {kRequired}},
      {{{"README.md", c199}}, "{}", {too_short(199)}},
      {{{"README.md", c200}}, "{}", {}},
      {{{"README.md", " \n\t\u3000\n"}}, R"({"type":"app"})", {kEmpty}},
      {{{"README.md", "\xff\xfe not utf-8"}}, "{}", {kEmpty}},
      // Lower-case readme.md counts, and is read from its own name.
      {{{"readme.md", long_text}}, "{}", {}},
      {{{"README.md", long_text}, {"README.private.md", "p"}, {"readme.private.html", "p"}}, "{}", {kPrivate}},
      {{{"README.private.md", "p"}}, "{}", {kRequired}},
      {{{"README.md", long_text}}, R"({"type":"skill"})", {kNoShots}},
      {{{"README.md", long_text + "![shot](a.png)"}}, R"({"type":"app"})", {}},
      {{{"README.md", "tiny"}}, R"({"type":"app"})", {too_short(4), kNoShots}},
  };
  for (const auto& row : rows) {
    // Each row gets a new tree, or files of an earlier row would count towards the next one.
    Package p;
    for (const auto& [name, text] : row.files) p.tree.write(name, text);
    EXPECT_EQ(messages(p.run(lint_readme, row.manifest)), row.expect) << ::testing::PrintToString(row.files);
  }
}

TEST(Readme, SeveritiesAndUnsafePlaces) {
  Package p;
  p.tree.write("README.md", "");
  auto issues = p.run(lint_readme);
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
  // A README.md that is a link never ships (outside the package or inside it), so the lint says
  // so rather than reading through it; a FIFO never blocks.
  const std::vector<std::string> kLink = {
      "README.md is a link, and links never ship: the tarball would have no README.md. Replace the link with the "
      "file itself."};
  Tree outside;
  // With 300 characters the target would pass the length check, so reading through the link would
  // give no message at all and the test would fail.
  outside.write("secret.md", std::string(300, 's'));
  Package linked;
  linked.tree.link(outside.at("secret.md").native(), "README.md");
  EXPECT_EQ(messages(linked.run(lint_readme)), kLink);
  Package linked_inside;
  linked_inside.tree.write("docs/README.txt", std::string(300, 'r'));
  linked_inside.tree.link("docs/README.txt", "README.md");
  EXPECT_EQ(messages(linked_inside.run(lint_readme)), kLink);
  Package fifo;
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A lint that
  // did so would hang instead of failing.
  fifo.tree.fifo("README.md");
  EXPECT_EQ(messages(fifo.run(lint_readme)), std::vector<std::string>{kEmpty});
  Package big;
  // Over the read limit: read as empty.
  {
    std::string path = big.tree.write("README.md", "").native();
    // Extends the file to one byte over the limit without writing the data, so the test stays
    // cheap whatever the limit is.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kLintReadLimit) + 1), 0);
  }
  EXPECT_EQ(messages(big.run(lint_readme)), std::vector<std::string>{kEmpty});
}

// Each text goes through both groups, since they read the same README but must judge it
// independently.
TEST(Readme, ImagesAndVideo) {
  auto images = [](std::size_t n) {
    return "README has only " + std::to_string(n) +
           " inline image(s). Add 2+ screenshots of the tool in action (empty/loaded/error states), sized to 760px.";
  };
  const std::string no_video =
      "README has no video. A walkthrough with voiceover and chapters dramatically improves a listing; record one "
      "and embed it.";
  struct Row {
    std::string text;
    std::vector<std::string> image_msgs;
    std::vector<std::string> video_msgs;
  };
  // Markdown images and img tags are added together, and two are enough. For video, a video tag, a
  // YouTube address or a bare .mp4 name each suffice. Upper-case spellings are there because all
  // of these are matched without regard to case.
  const Row rows[] = {
      {"plain", {images(0)}, {no_video}},
      {"![a](a.png) and <img src=b>", {}, {no_video}},
      {"![a](a.png) <IMG src=b>", {images(1)}, {no_video}},
      {"<VIDEO src=x>", {images(0)}, {}},
      {"see https://YouTube.com/x ![a](b) ![c](d)", {}, {}},
      {"demo.MP4", {images(0)}, {}},
  };
  for (const auto& row : rows) {
    Package p;
    p.tree.write("README.md", row.text);
    EXPECT_EQ(messages(p.run(lint_readme_images)), row.image_msgs) << row.text;
    EXPECT_EQ(messages(p.run(lint_readme_video)), row.video_msgs) << row.text;
  }
  // Without a README both groups stay silent: its absence is reported by the presence rule, and
  // advice on images would only repeat it.
  Package none;
  EXPECT_THAT(none.run(lint_readme_images), IsEmpty());
  EXPECT_THAT(none.run(lint_readme_video), IsEmpty());
}

// Builds the expected warning. The flag picks the singular or plural wording, tail is the mark for
// a shortened list, and first is the link used in the suggested fix.
std::string raw_message(std::string_view file, bool one, std::string_view listed, std::string_view tail,
                        std::string_view first, std::string_view owner, std::string_view slug) {
  return std::string(file) + " links " + (one ? "a Markdown document" : "Markdown documents") +
         " through the raw route, which opens as raw text: " + std::string(listed) + std::string(tail) + ". Link " +
         (one ? "it" : "them") + " by repo path instead (" + std::string(first) +
         "); the renderer rewrites that to the Files-tab viewer, which renders it. Fix: replace /" +
         std::string(owner) + "/" + std::string(slug) + "/render/" + std::string(first) + " with the relative path " +
         std::string(first) + " in " + std::string(file) + ".";
}

TEST(Readme, RawRenderLinks) {
  Package p;
  // The guide is linked twice, once with the host and once without, and is listed once. The
  // .markdown ending counts as well, while the link under another slug is ignored.
  p.tree.write("README.md",
               "See https://zorv.wiki/acme/tool/render/docs/guide.md and /acme/tool/render/docs/guide.md, then "
               "(/acme/tool/render/notes.markdown) and /acme/other/render/x.md.\n");
  // The .MD extension and the slug TOOL match without regard to case. The fix quotes the owner as
  // the link spells it but the slug as the manifest does, and the "#part" anchor is dropped.
  p.tree.write("docs/one.MD", "[x](/Someone/TOOL/render/a.md#part)");
  // Holds a matching link, but in a file that is not Markdown, so it must not appear in the
  // result.
  p.tree.write("docs/plain.txt", "/acme/tool/render/ignored.md");
  // Nine links are one more than the message lists: p1.md to p8.md are named and the ninth becomes
  // ", ...".
  p.tree.write("docs/nine.md", [] {
    std::string s;
    for (int i = 1; i <= 9; ++i) s += "/acme/tool/render/p" + std::to_string(i) + ".md\n";
    return s;
  }());
  // The manifest names no org or owner, so links of different owners match (acme and Someone) and
  // each message takes the owner from the link itself.
  auto issues = p.run(lint_raw_render_links, R"({"slug":"tool"})");
  EXPECT_THAT(messages(issues),
              ElementsAre(raw_message("README.md", false, "docs/guide.md, notes.markdown", "", "docs/guide.md", "acme",
                                      "tool"),
                          raw_message("docs/nine.md", false,
                                      "p1.md, p2.md, p3.md, p4.md, p5.md, p6.md, p7.md, p8.md", ", ...", "p1.md",
                                      "acme", "tool"),
                          raw_message("docs/one.MD", true, "a.md", "", "a.md", "Someone", "tool")));
  // Stops the test here if nothing was found, since the lines below index the first issue.
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues[0].code, "README_RAW_RENDER_LINK");
  EXPECT_EQ(issues[0].severity, LintSeverity::Warning);
}

TEST(Readme, RawRenderOwnerIsEscaped) {
  Package p;
  // An org holding regex specials matches only itself.
  p.tree.write("README.md", "/a.b+c/tool/render/x.md /aXbbc/tool/render/y.md");
  auto issues = p.run(lint_raw_render_links, R"({"slug":"tool","org":"a.b+c","owner":"someone"})");
  EXPECT_THAT(messages(issues), ElementsAre(raw_message("README.md", true, "x.md", "", "x.md", "a.b+c", "tool")));
  // An org that is not text is ignored, and the owner takes its place.
  p.tree.write("README.md", "/someone/tool/render/z.md");
  EXPECT_THAT(messages(p.run(lint_raw_render_links, R"({"slug":"tool","org":7,"owner":"someone"})")),
              ElementsAre(raw_message("README.md", true, "z.md", "", "z.md", "someone", "tool")));
}

TEST(Readme, Shadowed) {
  // Expected text for a README.md hidden by the HTML file n, which the message names three times.
  auto msg = [](std::string_view n) {
    std::string s(n);
    return "README_SHADOWED: both README.md and " + s + " are in the publish tree. " + s +
           " is what renders on the page, so edits to README.md will not be visible. Edit " + s +
           ", or remove it to fall back to README.md.";
  };
  Package p;
  p.tree.write("README.md", "x");
  // README.md alone hides nothing; the rule needs an HTML readme beside it.
  EXPECT_THAT(p.run(lint_readme_shadowed), IsEmpty());
  p.tree.write("README.HTML", "x");
  // A second HTML readme does not add a second issue: the first one listed is reported, with its
  // name in lower case.
  p.tree.write("readme.public.html", "x");
  // Listing order is byte order: README.HTML comes first.
  EXPECT_THAT(messages(p.run(lint_readme_shadowed)), ElementsAre(msg("readme.html")));
  // The reverse case: with no README.md there is nothing to shadow, so the HTML file alone is not
  // flagged by this rule.
  Package only_html;
  only_html.tree.write("readme.html", "x");
  EXPECT_THAT(only_html.run(lint_readme_shadowed), IsEmpty());
}

}  // namespace
}  // namespace zw::lint_test
