// Skill files, the SKILL.md version, discovery fields, the trigger cap and shipped skills folders.
#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests here write files into a Package's tree, pass run one lint rule and a manifest as JSON
// text, and compare the texts that messages takes from the issues. ElementsAre fixes both the
// count and the order, so an extra or reordered message fails a test. Here the tree stays empty,
// and the rule is expected to give a single issue.
TEST(SkillFiles, NoneAnywhere) {
  Package p;
  const std::string tail = " packages must include a SKILL.md (agent definition) at the package root or "
                           "skills/<slug>/SKILL.md.";
  // The manifest's type becomes the first word of the message, so the two types share one expected
  // tail.
  EXPECT_THAT(messages(p.run(lint_skill_files, R"({"type":"skill"})")), ElementsAre("skill" + tail));
  EXPECT_THAT(messages(p.run(lint_skill_files, R"({"type":"app"})")), ElementsAre("app" + tail));
}

// Eight files are judged in one run. Seven give an issue and skills/e, with both fields filled in,
// gives none. The root file comes first, then the folders in name order.
TEST(SkillFiles, EachFileJudged) {
  Package p;
  p.tree.write("SKILL.md", "no front matter");
  p.tree.write("skills/a/SKILL.md", "---\nname: a\n");
  // A key with an empty value counts as missing: name is present here, so the message names
  // description alone.
  p.tree.write("skills/b/SKILL.md", "---\nname: b\ndescription: \"\"\n---\nbody");
  p.tree.write("skills/c/SKILL.md", "---\nfoo: 1\n---\n");
  // The second colon followed by a space is not allowed in a plain YAML scalar, so a strict reader
  // refuses the line. The text can still be recovered, which is why a warning is expected and not
  // an error.
  p.tree.write("skills/d/SKILL.md", "---\nname: d\ndescription: Use when: the user asks\n---\n");
  p.tree.write("skills/e/SKILL.md", "---\nname: e\ndescription: fine\n---\n");
  // The file does not begin with the dashes, and 0xff cannot occur in UTF-8 text. The expected
  // message is the one for absent front matter.
  p.tree.write("skills/f/SKILL.md", "\xff---");
  p.tree.write("skills/g/SKILL.md", "---\ndescription: only\n---\n");
  auto issues = p.run(lint_skill_files, R"({"type":"skill"})");
  // The expected text is the path, zero, the names of the empty fields and zero_tail, so b, c and
  // g differ just in the field names.
  const std::string zero = ": frontmatter would load as 0 bytes (";
  const std::string zero_tail = " not recoverable even by a tolerant parser). Make name and description non-empty.";
  const std::string no_fm = ": must start with YAML frontmatter (--- name: ... description: ... ---) before the "
                            "markdown body.";
  EXPECT_THAT(messages(issues),
              ElementsAre("SKILL.md" + no_fm, "skills/a/SKILL.md: frontmatter not closed (missing terminating ---).",
                          "skills/b/SKILL.md" + zero + "description" + zero_tail,
                          "skills/c/SKILL.md" + zero + "name and description" + zero_tail,
                          "skills/d/SKILL.md: frontmatter is not strict-valid YAML (likely an unquoted value with a "
                          "colon-space). It parses via fallback, but strict readers can still 0-byte it. Run "
                          "`zorv-wiki pkg lint --fix` to rewrite the field as a block scalar without changing the "
                          "text.",
                          "skills/f/SKILL.md" + no_fm, "skills/g/SKILL.md" + zero + "name" + zero_tail));
  // An ASSERT is needed because the next lines index the list, and a shorter list would be read
  // out of range.
  ASSERT_EQ(issues.size(), 7u);
  // Index 4 is skills/d, after the root file, a, b and c at 0 to 3.
  EXPECT_EQ(issues[4].severity, LintSeverity::Warning);
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
}

TEST(SkillVersion, ComparedWithTheManifest) {
  // The skill's version is fixed inside this text, so a row that expects a message must have 1.2.0
  // in its SKILL.md. The manifest's version goes between a and b.
  const std::string a = "SKILL.md version (1.2.0) doesn't match package.json version (";
  const std::string b = "). Bump them together.";
  struct Row {
    std::string skill;
    std::string manifest;
    std::vector<std::string> expect;
  };
  // The first two rows show that double and single quotes are dropped, as are trailing blanks and
  // a carriage return, and that a manifest without a version prints as "?". Equal versions are
  // silent. The last two rows have no front matter fence, one with an indented key and one with a
  // word after the number, and expect silence although the manifest's 9 differs.
  const Row rows[] = {
      {"---\nname: x\nversion: \"1.2.0\"\n---\n", R"({"version":"1.3.0"})", {a + "1.3.0" + b}},
      {"---\nversion: '1.2.0'  \r\n---\n", "{}", {a + "?" + b}},
      {"---\nversion: 1.2.0\n---\n", R"({"version":"1.2.0"})", {}},
      {"  version: 1.2.0\n", R"({"version":"9"})", {}},
      {"version: 1.2.0 beta\n", R"({"version":"9"})", {}},
  };
  for (const auto& row : rows) {
    // The Package is built inside the loop so that no SKILL.md carries over from the row before.
    Package p;
    p.tree.write("SKILL.md", row.skill);
    EXPECT_EQ(messages(p.run(lint_skill_version, row.manifest)), row.expect) << row.skill;
  }
  // Without a SKILL.md there is nothing to compare, even though the manifest has a version.
  Package none;
  EXPECT_THAT(none.run(lint_skill_version, R"({"version":"1"})"), IsEmpty());
}

// Kept at namespace scope because the trigger, pitch and prompt messages below all contain this
// wording and must change together.
const std::string kNote =
    "package.json (the manifest publish reads; page.json is ignored, so leave the field out of page.json: a page.json "
    "push keeps the page's current value)";

// Builds the message for a manifest in which no trigger counts. The opening tells a missing field
// from one whose entries were all discounted. The remark goes directly before the full stop, so it
// must bring its own leading space; it is empty for manifests without a slug.
std::string zero_triggers(std::string_view opening, std::string_view remark) {
  return std::string(opening) +
         ": this app/skill is unfindable. `zorv-wiki discover find` and the discovery prompt hook match only these "
         "phrases, so add 3 or more short everyday phrasings a user would actually say (e.g. \"connect via "
         "rustdesk\", \"remote into my machine\") to " +
         kNote + std::string(remark) +
         ". A live page takes them without a republish: zorv-wiki discover triggers <owner>/<slug> --add \"...\".";
}

TEST(DiscoveryFields, TriggerCounts) {
  // A valid pitch and sample prompt go into each row, so the issues found come from the triggers
  // alone.
  const std::string complete =
      R"("discovery_pitch":"when you need it","sample_prompts":[{"label":"a","prompt":"b"}])";
  struct Row {
    std::string manifest;
    std::vector<std::string> expect;
    std::vector<std::optional<std::string>> codes;
  };
  // Expected in the rows whose manifest has the slug "demo"; the quoted phrase is "use" followed
  // by that slug.
  const std::string remark = " (a bare \"use demo\" does not count: nobody asks for a tool that way)";
  // In the second row a blank, an empty string and a number leave zero triggers. In the third,
  // "use demo" is discounted and "Open The Board" repeats "open the board" in another case, so 2
  // of 4 count, one short of the 3 wanted. In the last, both entries begin with the placeholder
  // text in differing case, which gives one placeholder issue and then the zero-trigger issue.
  const Row rows[] = {
      {"{" + complete + "}", {zero_triggers("no discovery_triggers", "")}, {"DISCOVERY_REQUIRED"}},
      {R"({"discovery_triggers":["  ", "", 5],)" + complete + "}",
       {zero_triggers("no discovery_triggers that count", "")},
       {"DISCOVERY_REQUIRED"}},
      {R"({"slug":"demo","discovery_triggers":["open the board", "use demo", "Open The Board", "flash it"],)" +
           complete + "}",
       {"only 2 discovery trigger(s) that count; add a few more everyday phrasings (3 or more) so more of the ways "
        "people ask find this page" +
        remark + "."},
       {"DISCOVERY_REQUIRED"}},
      {R"({"discovery_triggers":["one phrase","two phrase","three phrase"],)" + complete + "}", {}, {}},
      {R"({"slug":"demo","discovery_triggers":["REPLACE with a few short everyday phrasings a", "replace with a few short everyday phrasings b"],)" +
           complete + "}",
       {"discovery_triggers still holds pkg init's placeholder (\"replace with a few short everyday phrasings ...\"): "
        "replace it with real phrasings a user would say.",
        zero_triggers("no discovery_triggers that count", remark)},
       {"DISCOVERY_PLACEHOLDER", "DISCOVERY_REQUIRED"}},
  };
  for (const auto& row : rows) {
    Package p;
    auto issues = p.run(lint_discovery_fields, row.manifest);
    EXPECT_EQ(messages(issues), row.expect) << row.manifest;
    // The codes are optional values collected in issue order, so a missing code or one on the
    // wrong issue shows up as a difference.
    std::vector<std::optional<std::string>> codes;
    for (const auto& i : issues) codes.push_back(i.code);
    EXPECT_EQ(codes, row.codes) << row.manifest;
    // Having some triggers but too few is a warning. That message is last in its row, and the
    // empty check comes first because back() on an empty list is undefined.
    if (!issues.empty() && issues.back().message.starts_with("only")) {
      EXPECT_EQ(issues.back().severity, LintSeverity::Warning);
    }
  }
}

TEST(DiscoveryFields, PitchAndSamplePrompts) {
  // Three distinct triggers are enough to keep the trigger check silent, which leaves the pitch
  // and prompt messages to compare.
  const std::string triggers = R"("discovery_triggers":["one phrase","two phrase","three phrase"])";
  const std::string no_pitch = "no discovery_pitch: add a one-line \"when to use this\" to " + kNote + ".";
  const std::string pitch_placeholder =
      "discovery_pitch is still pkg init's placeholder (\"One line: when should an agent reach for ...?\"): write the "
      "one line yourself.";
  const std::string no_prompts = "no sample_prompts: add a few { label, prompt } objects to " + kNote +
                                 "; label = short button text, prompt = a real user utterance.";
  const std::string empty_prompts = "sample_prompts is empty: add a few { label, prompt } objects.";
  // The text stops before the index list; a row adds the zero-based positions and the full stop.
  const std::string bad = "sample_prompts entries must be { label, prompt } objects, not bare strings or partial "
                          "objects (a string renders as [object Object] on the page). Fix entries at index: ";
  const std::string prompt_placeholder =
      "sample_prompts still holds pkg init's example (\"a real user utterance that should surface ...\"): replace "
      "it with real prompts a user would type.";
  struct Row {
    std::string fields;
    std::vector<std::string> expect;
  };
  // A blank or numeric pitch counts as missing, and the placeholder is found behind leading
  // blanks. An object in place of the prompt array counts as no prompts, while an empty array has
  // its own message. In the fourth row the bare string at 0 and the blank prompt at 1 are listed
  // and the complete entry at 2 is not. In the last, entry 0 lacks a label, and two prompts that
  // begin with the example give one placeholder message.
  const Row rows[] = {
      {"", {no_pitch, no_prompts}},
      {R"("discovery_pitch":"  One line: when should an agent reach for X?","sample_prompts":{})",
       {pitch_placeholder, no_prompts}},
      {R"("discovery_pitch":"   ","sample_prompts":[])", {no_pitch, empty_prompts}},
      {R"("discovery_pitch":7,"sample_prompts":["bare",{"label":"x","prompt":"  "},{"label":"ok","prompt":"fine"}])",
       {no_pitch, bad + "0, 1."}},
      {R"("discovery_pitch":"p","sample_prompts":[{"prompt":"A real user utterance that should surface it"},
          {"label":"l","prompt":"a real user utterance that should surface again"}])",
       {bad + "0.", prompt_placeholder}},
  };
  for (const auto& row : rows) {
    Package p;
    // The comma depends on the row having fields, because a trailing comma would make the manifest
    // invalid JSON.
    std::string manifest = "{" + triggers + (row.fields.empty() ? "" : "," + row.fields) + "}";
    EXPECT_EQ(messages(p.run(lint_discovery_fields, manifest)), row.expect) << manifest;
  }
}

TEST(TriggerCap, FiftyDistinctAtMost) {
  // Going through Json leaves the quoting and escaping of the phrases to the library.
  auto manifest = [](std::vector<std::string> triggers) {
    Json arr = Json::array();
    for (auto& t : triggers) arr.push_back(t);
    return Json{{"discovery_triggers", arr}}.dump();
  };
  std::vector<std::string> fifty;
  // "phrase 0" to "phrase 49" are distinct, which puts the list exactly on the limit, where no
  // issue is expected.
  for (int i = 0; i < 50; ++i) fifty.push_back("phrase " + std::to_string(i));
  Package p;
  EXPECT_THAT(p.run(lint_trigger_cap, manifest(fifty)), IsEmpty());
  // Case and text after the 120th character do not make a trigger new; blanks do not count.
  auto same = fifty;
  same.push_back("PHRASE 0");
  same.push_back(std::string(120, 'y') + "a");
  // The two leading blanks must go before the text is cut at 120 characters. Cutting first would
  // keep just 118 letters, and this entry would count as a new trigger.
  same.push_back("  " + std::string(120, 'Y') + "b");
  same.push_back("   ");
  auto issues = p.run(lint_trigger_cap, manifest(same));
  // The list has 54 entries but counts as 51: the fifty phrases plus one for the pair of long
  // strings. "PHRASE 0" repeats the first phrase, and the blank entry is dropped.
  EXPECT_THAT(messages(issues),
              ElementsAre("package.json has 51 discovery triggers; the most a page can carry is 50. Keep the phrasings "
                          "a user would actually type and drop near-duplicates and keyword lists."));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "TRIGGERS_CAP");
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
}

TEST(SkillFolders, PublishBeforeDevAndConfirmedNames) {
  Package p;
  // The description speaks of running tests as well as of publishing. One message is expected, and
  // it is the publish one.
  p.tree.write("skills/release/SKILL.md",
               "---\nname: Release\ndescription: Bump the version, run tests and publish.\n---\n");
  p.tree.write("skills/tester/SKILL.md", "---\nname: tester\ndescription: Runs PYTEST on it\n---\n");
  p.tree.write("skills/user/SKILL.md", "---\nname: helper\ndescription: Helps users wire boards\n---\n");
  p.tree.write("skills/open/SKILL.md", "---\nname: open: changelog\n");  // not closed: skipped
  // A plain file directly under skills/ is not a skill folder, so its text gives no message.
  p.tree.write("skills/plain.md", "changelog");
  // A separate tree makes the link below lead out of the package. The skill behind it is expected
  // to give no message.
  Tree outside;
  outside.write("SKILL.md", "---\nname: x\ndescription: changelog\n---\n");
  p.tree.link(outside.root().native(), "skills/linked");
  // Builds the ending shared by the publish and dev messages. The name passed in is the folder's,
  // as the expected "release" shows where the front matter says "Release".
  auto confirm = [](std::string_view n) {
    return "If it really is a user skill, confirm it by adding \"" + std::string(n) +
           "\" to `confirmed_user_skills` in package.json (or publish with --skip-lint).";
  };
  EXPECT_THAT(messages(p.run(lint_skill_folders, R"({"type":"app"})")),
              ElementsAre("skills/release reads like a PUBLISH skill (its description mentions \"bump the version\"), "
                          "but skills/ SHIPS in the install tarball to every user. Move it to publish-skills/ (it "
                          "stays on the page as source but never installs). " +
                              confirm("release"),
                          "skills/tester reads like a DEV skill (its description mentions \"pytest\"), but skills/ "
                          "SHIPS in the install tarball to every user. Move it to dev-skills/ (it stays on the page "
                          "as source but never installs). " +
                              confirm("tester")));
  // A confirmation must match the folder name in case: "release" silences its folder, "Tester"
  // does not silence tester, and the number is passed over. The start of the message is enough
  // here, as its full text is compared above.
  EXPECT_THAT(messages(p.run(lint_skill_folders, R"({"confirmed_user_skills":["release", "Tester", 3]})")),
              ElementsAre(::testing::StartsWith("skills/tester reads like a DEV skill")));
  Package none;
  EXPECT_THAT(none.run(lint_skill_folders), IsEmpty());
}

}  // namespace
}  // namespace zw::lint_test
