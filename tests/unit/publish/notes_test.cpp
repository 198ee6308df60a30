// The publish notes, the prose check run, the hero-rejection test and the list operations.
#include "commands/pkg/publish/notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hints/hints.h"
#include "platform/temp.h"
#include "support/json_util.h"

namespace zw::publish {
namespace {

namespace fs = std::filesystem;

// Calls the functions that build publish hints and filter lists, then compares codes, levels and
// message text word for word, so a change of wording there has to be made here too. JSON cases
// pass literal text through body() and manifest(); cases that read files build a Folder, whose
// package is a subfolder of the temporary root so that other things can lie beside it. The prose
// check runs as a real process on a stub shell script, whose argument log read_all() brings back.
// Tests share no state, since a Folder is built inside the test that uses it.
Json body(std::string_view text) { return json::parse(text).value(); }
Manifest manifest(std::string_view text) { return Manifest{"package.json", body(text)}; }

class Folder {
 public:
  Folder() : root_(platform::TempFolder::create("zorv-publish-notes-").value()) {
    // file() makes its own parent folders, but create_symlink and mkfifo do not, so the package
    // folder has to exist from the start.
    fs::create_directories(dir());
  }
  fs::path dir() const { return root_.path() / "pkg"; }
  fs::path outside() const { return root_.path(); }
  // An ofstream does not create folders, hence the call before it. The stream is a temporary that
  // closes at the end of its statement, so the bytes can be read back as soon as this returns.
  void file(const fs::path& path, std::string_view bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  void file(const std::string& name, std::size_t size) const { file(dir() / name, std::string(size, 'x')); }

 private:
  platform::TempFolder root_;
};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PublishNotes, MediaKeptOut) {
  Folder f;
  f.file("a.png", 700);
  f.file("media/b.mp4", 900);
  f.file("c.png", 511);
  f.file("d.png", 512);
  // The link's own size would be the 5 bytes of its target text, which rounds to 0 KB; the "1"
  // expected below therefore needs the 700 bytes of a.png.
  fs::create_symlink("a.png", f.dir() / "link.png");
  struct Case {
    std::vector<std::string> paths;
    const char* kb;
  };
  // Sizes are summed first and then rounded to the nearest KB, halves up: 700 + 900 = 1600 bytes
  // is 1.56 KB, shown as 2, while 511 bytes gives 0 and 512 gives 1. A missing file adds no bytes
  // but is still counted and named.
  const Case cases[] = {{{"a.png", "media/b.mp4"}, "2"},
                        {{"c.png"}, "0"},
                        {{"d.png"}, "1"},
                        {{"d.png", "missing.png"}, "1"},
                        {{"link.png"}, "1"}};
  for (const auto& c : cases) {
    auto h = media_kept_out_note(f.dir(), c.paths);
    ASSERT_TRUE(h);
    std::string list;
    for (const auto& p : c.paths) list += (list.empty() ? "" : ", ") + p;
    EXPECT_EQ(h->message, fmt::format("kept {} page-asset media file(s) ({} KB) out of the tarball: {}", c.paths.size(),
                                      c.kb, list));
  }
  auto h = media_kept_out_note(f.dir(), std::vector<std::string>{"a.png"});
  EXPECT_EQ(h->level, HintLevel::info);
  EXPECT_EQ(h->code, "MEDIA_EXCLUDED");
  EXPECT_EQ(h->action, std::optional<std::string>(
                           "hero/screenshots/videos are page assets served from the page, not install payload; pass "
                           "--include-media if a package genuinely needs one at runtime"));
  EXPECT_FALSE(media_kept_out_note(f.dir(), std::vector<std::string>{}));
}

TEST(PublishNotes, ProseStyleHint) {
  // The error count is worded as em-dashes, warn as AI-tells and info as filler. A zero count is
  // left out of the sentence, and the first two take a plural from 2 on, while "filler" stays the
  // same.
  auto h = prose_style_hint("README.md", R"({"data":{"counts":{"error":1,"warn":2,"info":0}}})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->level, HintLevel::warn);
  EXPECT_EQ(h->code, "PROSE_STYLE");
  EXPECT_EQ(h->message,
            "README.md: 1 em-dash, 2 AI-tells. This reads AI-written; rewrite per the prose-style skill (no em-dashes, "
            "no AI-tells). See line:col with the command below.");
  EXPECT_EQ(h->cmd, std::optional<std::string>("prose-lint README.md"));
  EXPECT_FALSE(h->action);

  h = prose_style_hint("SKILL.md", R"({"data":{"counts":{"error":2,"warn":1,"info":3}},"other":[]})");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->message.starts_with("SKILL.md: 2 em-dashes, 1 AI-tell, 3 filler. This reads"));
  // A count of the wrong type is ignored without losing the rest: the string "2" is skipped and
  // the one info finding is still reported.
  h = prose_style_hint("README.md", R"({"data":{"counts":{"info":1,"error":"2"}}})");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->message.starts_with("README.md: 1 filler. "));

  // Output without a positive whole-number count under data.counts gives no hint. Negative,
  // fractional and string counts fall out, as does 1.0 because it is written as a fraction, and so
  // does a counts object at the top level.
  for (const char* out : {R"({"data":{"counts":{"error":0,"warn":0,"info":0}}})", "not json", "",
                          R"({"data":{"counts":{"error":-1}}})", R"({"data":{"counts":{"error":1.5,"warn":1.0}}})",
                          R"({"data":{"counts":{"warn":"2"}}})", R"({"counts":{"error":3}})", R"([1,2])"})
    EXPECT_FALSE(prose_style_hint("README.md", out)) << out;
}

TEST(PublishNotes, ProseLintRunsTheChecker) {
  Folder f;
  const fs::path tool = f.outside() / "prose-lint";
  // The stub logs its arguments beside itself, one per line, and picks its answer by the file name
  // in the second one. The line on stderr and the exit status 3 are there to show that neither
  // keeps the JSON on stdout from being used.
  f.file(tool,
         "#!/bin/sh\n"
         "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/args.txt\"\n"
         "echo noise >&2\n"
         "case \"$2\" in\n"
         "  */README.md) echo '{\"data\":{\"counts\":{\"error\":1,\"warn\":0,\"info\":0}}}' ;;\n"
         "  */SKILL.md) echo '{\"data\":{\"counts\":{\"error\":0,\"warn\":0,\"info\":2}}}' ;;\n"
         "esac\n"
         "exit 3\n");
  // A file written through ofstream has no execute bit, so without this the stub could not be
  // started.
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);

  f.file(f.dir() / "SKILL.md", "skill");
  auto only_skill = prose_lint_readme(f.dir(), tool.string());
  ASSERT_EQ(only_skill.size(), 1u);
  EXPECT_TRUE(only_skill[0].message.starts_with("SKILL.md: 2 filler."));

  // The stub appends to its log, so the lines of the first run have to go before the exact
  // comparison below.
  fs::remove(f.outside() / "args.txt");
  f.file(f.dir() / "README.md", "readme");
  auto both = prose_lint_readme(f.dir(), tool.string());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[0].message.starts_with("README.md: 1 em-dash."));
  // The checker is given an absolute path, but the command shown to the user keeps the bare file
  // name.
  EXPECT_EQ(both[0].cmd, std::optional<std::string>("prose-lint README.md"));
  EXPECT_TRUE(both[1].message.starts_with("SKILL.md: 2 filler."));
  // Two arguments each time: the switch and the file's absolute path.
  EXPECT_EQ(read_all(f.outside() / "args.txt"), fmt::format("--json\n{}\n--json\n{}\n", (f.dir() / "README.md").string(),
                                                            (f.dir() / "SKILL.md").string()));
  EXPECT_TRUE(fs::path((f.dir() / "README.md").string()).is_absolute());

  // A checker that cannot be started: nothing at all, README.md's hint included.
  EXPECT_TRUE(prose_lint_readme(f.dir(), (f.outside() / "no-such-tool").string()).empty());
  // Nothing to check.
  fs::remove(f.dir() / "README.md");
  fs::remove(f.dir() / "SKILL.md");
  EXPECT_TRUE(prose_lint_readme(f.dir(), tool.string()).empty());
}

// "hero" has to stand as a word of its own in any letter case. A neighbouring letter or digit,
// non-ASCII ones included, rules it out, while an underscore, a full stop or a dash does not. The
// slug is taken out first and leaves a gap: with slug "x", "heroxhero" becomes two separate words
// and matches, and with slug "hero" the text "hero" has nothing left to match.
TEST(PublishNotes, RejectionMentionsHero) {
  struct Case {
    const char* body;
    const char* slug;
    bool mentions;
  };
  // A reply that already carries help is not a mention: a non-empty hints array or a non-blank
  // hint string turns the answer to false, while an empty array or blank string does not. Both
  // error and the strings inside an errors array are searched; the number 3 is skipped, and errors
  // given as a plain string is not read. An empty slug removes nothing.
  const Case cases[] = {
      {R"({"error":"Hero image missing"})", "tool", true},
      {R"({"error":"Hero image missing","hints":[{"code":"X"}]})", "tool", false},
      {R"({"error":"Hero image missing","hints":[]})", "tool", true},
      {R"({"error":"Hero image missing","hint":" x "})", "tool", false},
      {R"({"error":"Hero image missing","hint":"  "})", "tool", true},
      {R"({"error":"hero-kit failed"})", "hero-kit", false},
      {R"({"error":"hero-kit has no hero"})", "hero-kit", true},
      {R"({"error":"hero"})", "hero", false},
      {R"({"error":"heroxhero"})", "x", true},
      {R"({"error":"heroes"})", "tool", false},
      {R"({"error":"Héro"})", "tool", false},
      {R"({"error":"2hero"})", "tool", false},
      {R"({"error":"éhero"})", "tool", false},
      {R"({"error":"٣hero"})", "tool", false},
      {R"({"error":"HERO."})", "tool", true},
      {R"({"error":"hero_x"})", "tool", true},
      {R"({"error":"need a—hero"})", "tool", true},
      {R"({"errors":[3,"no hero"]})", "tool", true},
      {R"({"errors":["no image"],"error":"the hero"})", "tool", true},
      {R"({"errors":"hero"})", "tool", false},
      {R"({"error":"no image"})", "", false},
      {R"({"error":"hero"})", "", true},
      {R"(["hero"])", "tool", false},
      {R"("hero")", "tool", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection_mentions_hero(body(c.body), c.slug), c.mentions) << c.body;
}

TEST(PublishNotes, ReportNotes) {
  auto g = generated_skipped_note(std::vector<std::string>{"board.glb", "gen/bom.csv"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->level, HintLevel::info);
  EXPECT_EQ(g->code, "PUBLISH_GENERATED_SKIPPED");
  EXPECT_EQ(g->message,
            "left out of the tarball 2 file(s) the registry generates for this molecule page, which it refuses in a "
            "publish: board.glb, gen/bom.csv");
  EXPECT_EQ(g->action, std::optional<std::string>("the registry builds them from the sources this release carries; "
                                                  "remove them from the package folder (or list them in .pkgignore) "
                                                  "to stop seeing this"));
  EXPECT_FALSE(generated_skipped_note(std::vector<std::string>{}));

  // This one manifest has both an assets array and a discovery trigger, so it also serves the
  // discover_tab_note() cases further down.
  const Manifest assets = manifest(R"({"assets":[{"name":"x"}],"discovery_triggers":["a"]})");
  // The space in the reference makes the printed command quote it for the shell; acme/tool below
  // needs no quotes and gets none.
  auto r = release_assets_note(assets, "a b/tool", "1.2.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, HintLevel::info);
  EXPECT_EQ(r->code, "RELEASE_ASSETS_NOT_UPLOADED");
  EXPECT_EQ(r->message, "this manifest declares release assets, but this build does not auto-upload them on publish");
  EXPECT_EQ(r->cmd, std::optional<std::string>("zorv-wiki release upload 'a b/tool' 1.2.0 <file> --platform <p>"));
  EXPECT_EQ(release_assets_note(assets, "acme/tool", "1.2.0")->cmd,
            std::optional<std::string>("zorv-wiki release upload acme/tool 1.2.0 <file> --platform <p>"));
  for (const char* m : {R"({})", R"({"assets":[]})", R"({"assets":{"a":1}})"})
    EXPECT_FALSE(release_assets_note(manifest(m), "acme/tool", "1")) << m;

  const Hint layers = publish_layers_note();
  EXPECT_EQ(layers.level, HintLevel::info);
  EXPECT_EQ(layers.code, "PUBLISH_LAYERS");
  EXPECT_EQ(layers.message,
            "published the package, and the wiki committed its files into the page repo (Files tab): files are added "
            "or updated, never removed, and page.json is merged (a hero the page already has is kept)");
  EXPECT_EQ(layers.action,
            std::optional<std::string>(
                "push what the package leaves out (screenshots, videos, source outside files[]) with `zorv-wiki repo "
                "push`; change a hero with `zorv-wiki page hero`; ship per-platform binaries with `zorv-wiki release "
                "upload <ref> <ver> <file> --platform <os>`"));

  const std::string prefix =
      "verify discovery ranking: the Discover tab self-tests each sample_prompt against live search (rank + "
      "competitors). Open ";
  // The url from the publish answer comes first, and its trailing slash is dropped before
  // /discover is added. When url is not a string, as with 5 below, the address is put together
  // from the wiki base and the page reference instead.
  auto d = discover_tab_note(assets, body(R"({"url":"https://w/x/"})"), "https://wiki.test", "acme/tool");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->level, HintLevel::info);
  EXPECT_EQ(d->code, "DISCOVER_TAB");
  EXPECT_EQ(d->message, prefix + "https://w/x/discover");
  d = discover_tab_note(assets, body(R"({"url":5})"), "https://wiki.test/", "acme/tool");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->message, prefix + "https://wiki.test/acme/tool/discover");
  EXPECT_FALSE(discover_tab_note(manifest(R"({"discovery_triggers":[]})"), body("{}"), "https://w", "t"));
  EXPECT_FALSE(discover_tab_note(manifest(R"({"discovery_triggers":"a"})"), body("{}"), "https://w", "t"));
}

std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const auto& h : hints) out.push_back(h.code);
  return out;
}

TEST(PublishNotes, ListOperations) {
  // The texts kept begin with "No hero." or "hero."; "a hero. missing" has the phrase too late and
  // "No hero" lacks the full stop.
  const std::vector<std::string> errors{"No hero. Add one", "a hero. missing", "hero. too small", "No hero", "x"};
  const auto hero = hero_lint_messages(errors);
  EXPECT_EQ(hero, (std::vector<std::string>{"No hero. Add one", "hero. too small"}));
  const Hints required = hero_required_hints(hero);
  ASSERT_EQ(required.size(), 2u);
  EXPECT_EQ(required[1].level, HintLevel::error);
  EXPECT_EQ(required[1].code, "HERO_REQUIRED");
  EXPECT_EQ(required[1].message, "hero. too small");

  // Only an explicit null type drops an entry. An object without the key and the bare number 7
  // both stay, in their order.
  const auto kept = entries_with_non_null_type(body(R"([{"type":null,"v":1},{"v":2},{"type":"cli","v":3},7])"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(json::compact(kept[0]), R"({"v":2})");
  EXPECT_EQ(json::compact(kept[2]), "7");
  EXPECT_TRUE(entries_with_non_null_type(body(R"({"type":"cli"})")).empty());

  // Matching goes by code alone: "d" is dropped although its severity differs from that of "a",
  // and "b", which has no code, stays.
  std::vector<LintIssue> findings{{"a", "MOLECULE_CIRCUIT_ONLY"}, {"b", std::nullopt}, {"c", "X"},
                                  {"d", "MOLECULE_CIRCUIT_ONLY", LintSeverity::Warning}, {"e", "Y"}};
  drop_molecule_circuit_only(findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(findings[0].message + findings[1].message + findings[2].message, "bce");

  const auto hint = [](const char* code) { return hints::make_info_hint(code, "m"); };
  // The repeated code stands in two separate places to show that both go. Each drop edits the list
  // in place, so the second call works on what the first one left.
  Hints list{hint("A"), hint("HARDWARE_HERO_REQUIRED"), hint("SKILL_LAYOUT"), hint("B"), hint("HARDWARE_HERO_REQUIRED")};
  drop_hardware_hero_required(list);
  EXPECT_EQ(codes(list), (std::vector<std::string>{"A", "SKILL_LAYOUT", "B"}));
  drop_skill_layout_codes(list);
  EXPECT_EQ(codes(list), (std::vector<std::string>{"A", "B"}));

  EXPECT_EQ(pre_read_text_or_failed(std::nullopt), "pre_read_failed");
  EXPECT_EQ(pre_read_text_or_failed(std::string("registry_off")), "registry_off");
}

TEST(PublishNotes, ReadPackageFile) {
  Folder f;
  f.file(f.dir() / "board.kicad_pcb", "pcb");
  f.file(f.dir() / "sub" / "page.json", "{}");
  f.file(f.outside() / "x", "secret");
  fs::create_symlink(f.outside() / "x", f.dir() / "out-link");
  fs::create_symlink("board.kicad_pcb", f.dir() / "in-link");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // turn it away would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((f.dir() / "fifo").c_str(), 0600), 0);
  fs::create_directories(f.dir() / "folder");

  auto r = read_package_file(f.dir(), "board.kicad_pcb");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "board.kicad_pcb");
  EXPECT_EQ(r->content, "pcb");
  EXPECT_EQ(read_package_file(f.dir(), "sub/page.json")->content, "{}");
  EXPECT_EQ(read_package_file(f.dir(), "in-link")->content, "pcb");
  // The file behind ../x and out-link does exist, so those two are refused for where they lead,
  // not for being absent. in-link above shows that a link staying inside the package is followed.
  for (const char* path : {"../x", "out-link", "fifo", "folder", "missing", "/etc/hostname"})
    EXPECT_FALSE(read_package_file(f.dir(), path)) << path;
}

}  // namespace
}  // namespace zw::publish
