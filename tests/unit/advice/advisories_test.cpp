// The advisory builders: advice the program volunteers after successful commands.
#include <gtest/gtest.h>

#include "hints/advisories.h"
#include "hints/hints.h"

namespace zw::hints {
namespace {

// Feeds small replies and arguments to the advisory builders and checks the hints that come back.
// J turns literal text into the builders' input and js turns a hint into compact text, so most
// checks compare two dumps. The expected text goes through J as well, which drops its line breaks
// and indentation and leaves the content to compare. Where only one part of a hint matters, the
// test reads that field directly. The tests share no state and can run in any order.
Json J(std::string_view text) { return Json::parse(text); }

std::string js(const Hint& h) { return serialize_hint(h).dump(); }
// A missing hint becomes a word that no expected JSON equals, so the comparison fails with
// readable output instead of reading an empty optional.
std::string js(const std::optional<Hint>& h) { return h ? js(*h) : std::string("nothing"); }

// The builder decides by whether it was handed a files value, not by how many entries that value
// holds.
TEST(Advisories, EmptyRepo) {
  Json files = Json::array();
  // The array is empty, yet there is no hint: a non-null pointer is enough to silence it.
  EXPECT_EQ(make_empty_repo_hint("acme/widget", &files), std::nullopt) << "any files value means files are known";
  EXPECT_EQ(js(make_empty_repo_hint("acme/widget", nullptr)),
            J(R"js({"level":"info","code":"NEXT_STEP","message":"acme/widget has no files yet (empty repo)",
                  "action":"add your first file and push it",
                  "cmd":"zorv-wiki repo push acme/widget --files README.md -m \"initial commit\""})js")
                .dump());
  // The placeholder goes into the command as it stands. Its angle brackets must not bring on shell
  // quoting, or the suggested command would look wrong to the reader.
  EXPECT_EQ(make_empty_repo_hint("<owner>/<slug>", nullptr)->cmd,
            "zorv-wiki repo push <owner>/<slug> --files README.md -m \"initial commit\"");
  // A space in the reference makes the builder quote the whole reference as one shell argument;
  // the slash stays inside the quotes.
  EXPECT_EQ(make_empty_repo_hint("a b/c", nullptr)->cmd, "zorv-wiki repo push 'a b/c' --files README.md -m \"initial commit\"");
}

// Covers which manifests count as declaring nothing and which package kinds get told about it.
TEST(Advisories, EmptyDeps) {
  const std::string message =
      "dependencies is empty {}. If this package needs other wiki packages, declare each as an owner-qualified "
      "\"<owner>/<slug>\": \"<version>\" -- the deps linter only catches code imports (not tool/runtime or "
      "wiki-package deps), and this is the field AIs forget most. If it is genuinely standalone, {} is correct.";
  // A missing member, an empty object, an empty array and a plain text all lead to the same hint.
  // A wrongly typed dependencies value is thus handled like an absent one.
  for (const char* manifest : {"{}", R"js({"dependencies":{}})js", R"js({"dependencies":[]})js", R"js({"dependencies":"x"})js"}) {
    auto h = make_empty_deps_hint(J(manifest), "app");
    ASSERT_TRUE(h) << manifest;
    EXPECT_EQ(h->code, "DECLARE_DEPS");
    EXPECT_EQ(h->level, HintLevel::info);
    EXPECT_EQ(h->message, message);
    EXPECT_EQ(h->action, "fill in dependencies in package.json (owner-qualified), or confirm it's standalone");
    // Filling in the field is an edit by hand, so the hint has an action but no command.
    EXPECT_FALSE(h->cmd);
  }
  EXPECT_TRUE(make_empty_deps_hint(J("{}"), "bootstrap"));
  // One declared dependency is enough to drop the hint.
  EXPECT_FALSE(make_empty_deps_hint(J(R"js({"dependencies":{"a/b":"^1"}})js"), "app"));
  EXPECT_FALSE(make_empty_deps_hint(J("{}"), "skill"));
  // The kind is matched by exact case: "app" gets the hint above, "App" does not.
  EXPECT_FALSE(make_empty_deps_hint(J("{}"), "App"));
}

// One reply can yield up to three hints, in a fixed order: the page's source, its forks, then the
// caller's own fork. The table runs them alone and together, because the comparison covers the
// whole array.
TEST(Advisories, ForkHints) {
  // The rows fix the choice of command. Being behind wins: ahead 2 and behind 3 suggests a sync,
  // while ahead 2 and behind 0 suggests a pull request. The counts enter the message when both are
  // usable, so a lone ahead or behind still picks a command but leaves the message short. Negative
  // or fractional counts are treated as absent, and a fork_count of 0 or -2 gives no hint.
  struct Case {
    const char* reply;
    std::string expected;  // the hints as a JSON array
  } cases[] = {
      {R"js({"page":{"owner":"me","slug":"w"},"forked_from":{"owner":"acme","slug":"widget","ahead":2,"behind":3}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"me/w is a fork of acme/widget: 2 commit(s) ahead, 3 behind",
            "action":"take the source's new commits","cmd":"zorv-wiki repo sync me/w"}])js"},
      {R"js({"page":{"owner":"me","slug":"w"},"forked_from":{"owner":"acme","slug":"widget","ahead":2,"behind":0}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"me/w is a fork of acme/widget: 2 commit(s) ahead, 0 behind",
            "action":"propose the fork's commits back",
            "cmd":"zorv-wiki pr create me/w --to-source --title \"<what changed>\""}])js"},
      // Only ahead: no counts, but the pull-request command still comes.
      {R"js({"forked_from":{"owner":"acme","slug":"widget","ahead":2}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"ref/x is a fork of acme/widget",
            "action":"propose the fork's commits back",
            "cmd":"zorv-wiki pr create ref/x --to-source --title \"<what changed>\""}])js"},
      // Even and counted: neither action nor command; missing source parts are empty.
      {R"js({"forked_from":{"ahead":0,"behind":0}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"ref/x is a fork of /: 0 commit(s) ahead, 0 behind"}])js"},
      {R"js({"page":{"owner":"","slug":"w"},"fork_count":4,"my_fork":{"owner":"me","slug":"w2"}})js",
       R"js([{"level":"info","code":"HAS_FORKS","message":"ref/x has 4 fork(s)","cmd":"zorv-wiki repo forks ref/x"},
           {"level":"info","code":"MY_FORK","message":"you have a fork of this page: me/w2"}])js"},
      {R"js({"forked_from":{"owner":"acme","slug":"widget","behind":1},"fork_count":1,"my_fork":{}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"ref/x is a fork of acme/widget",
            "action":"take the source's new commits","cmd":"zorv-wiki repo sync ref/x"},
           {"level":"info","code":"HAS_FORKS","message":"ref/x has 1 fork(s)","cmd":"zorv-wiki repo forks ref/x"},
           {"level":"info","code":"MY_FORK","message":"you have a fork of this page: /"}])js"},
      {R"js({"fork_count":0,"forked_from":null,"my_fork":"me/w"})js", "[]"},
      {R"js({"fork_count":-2,"forked_from":{"behind":-1,"ahead":1.5}})js",
       R"js([{"level":"info","code":"FORKED_FROM","message":"ref/x is a fork of /"}])js"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    Json got = Json::array();
    // "ref/x" is the fallback name. It appears in the expected text of rows whose reply has no
    // page to name.
    for (const Hint& h : make_fork_hints(J(c.reply), "ref/x")) got.push_back(serialize_hint(h));
    EXPECT_EQ(got.dump(), J(c.expected).dump()) << c.reply;
  }
  // A page name from the reply is quoted in the commands, not in the message.
  Hints h = make_fork_hints(J(R"js({"page":{"owner":"me","slug":"a b"},"fork_count":1})js"), "ref/x");
  // Stops the test here if the size is wrong, since the next lines index the first element.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].message, "me/a b has 1 fork(s)");
  // Owner and slug are quoted one by one, so only the part with the space gets quotes, unlike the
  // whole reference in EmptyRepo.
  EXPECT_EQ(h[0].cmd, "zorv-wiki repo forks me/'a b'");
}

// The three numbers are the user, dev and publish skill counts, in the order shown by the data
// member. Dev or publish skills change both the message and the action.
TEST(Advisories, SkillLayout) {
  EXPECT_FALSE(make_skill_layout_hint(0, 0, 0, "acme/x"));
  // With user skills alone the hint explains where other skills belong, and has no command because
  // there is nothing to push.
  EXPECT_EQ(js(make_skill_layout_hint(3, 0, 0, "acme/x")),
            J(R"js({"level":"info","code":"SKILL_LAYOUT","message":"shipped 3 user skill(s) in the install tarball",
                  "action":"build/debug/test skills go in dev-skills/, app->wiki publish skills in publish-skills/ -- both are auto-excluded from the tarball and belong in the source repo (repo push), so you don't ship them to every install",
                  "data":{"user":3,"dev":0,"publish":0}})js")
                .dump());
  const std::string action =
      "dev-skills/ + publish-skills/ are SOURCE: they reach the wiki only via a source push (the git repo / Files "
      "tab), never the tarball, and publish does not push them. Push them so the page's Skills tab shows them:";
  // Without a reference the command falls back to the <owner>/<slug> placeholder, so the reader
  // can still complete it.
  auto h = make_skill_layout_hint(0, 0, 2, std::nullopt);
  ASSERT_TRUE(h);
  // The action text is spliced between two raw literals to form one JSON document. This works
  // because the text contains no quote or backslash that would need escaping.
  EXPECT_EQ(js(h), J(R"js({"level":"info","code":"SKILL_LAYOUT",
                         "message":"shipped 0 user skill(s); kept 0 dev + 2 publish skill(s) out of the install tarball (source-only)",
                         "action":")js" + action + R"js(","data":{"user":0,"dev":0,"publish":2},
                         "cmd":"zorv-wiki repo push <owner>/<slug> --files publish-skills -m \"add dev/publish skills\""})js")
                       .dump());
  // The --files list names just the folders whose count is above zero: 2 dev and 3 publish skills
  // give both, while 2 and 0 below give dev-skills alone.
  EXPECT_EQ(make_skill_layout_hint(1, 2, 3, "acme/x")->cmd,
            "zorv-wiki repo push acme/x --files dev-skills publish-skills -m \"add dev/publish skills\"");
  EXPECT_EQ(make_skill_layout_hint(1, 2, 0, "acme/x")->cmd,
            "zorv-wiki repo push acme/x --files dev-skills -m \"add dev/publish skills\"");
}

// A hint needs a list that can be counted and a larger total. The first checks cover the boundary,
// the table covers which members supply the two numbers.
TEST(Advisories, Truncation) {
  Json rows50 = Json::array();
  for (int i = 0; i < 50; ++i) rows50.push_back(i);
  // 50 shown of 50 is complete, so equality gives no hint.
  EXPECT_FALSE(make_truncation_hint(Json{{"results", rows50}, {"total", 50}}, "zorv-wiki discover search -q x"));
  // A total below the number of rows is no sign of a cut list either.
  EXPECT_FALSE(make_truncation_hint(Json{{"results", rows50}, {"total", 49}}, "c"));
  // The caller's command is extended, not replaced: the total of 120 becomes the new --limit, and
  // --json is added after it.
  EXPECT_EQ(js(make_truncation_hint(Json{{"results", rows50}, {"total_count", 120}}, "zorv-wiki discover search -q x")),
            J(R"js({"level":"info","code":"TRUNCATED_LIST","message":"showing 50 of 120",
                  "action":"re-run with a higher --limit and --json to get the full set",
                  "data":{"shown":50,"total":120},
                  "cmd":"zorv-wiki discover search -q x --limit 120 --json"})js")
                .dump());
  // Rows with two candidates fix the order of choice: results before items, and discussions before
  // versions. A member of the wrong type is passed over, so a text results gives way to pages, and
  // a total of "7" or -1 gives way to count or matched. A total of 2.5 with nothing else to use
  // yields no hint.
  struct Case {
    const char* reply;
    const char* message;  // nullptr: no hint
  } cases[] = {
      {R"js({"results":[1],"items":[1,2,3],"total":5})js", "showing 1 of 5"},
      {R"js({"items":[1,2],"count":9})js", "showing 2 of 9"},
      {R"js({"results":"x","pages":[1],"matched":3})js", "showing 1 of 3"},
      {R"js({"versions":[1],"discussions":[1,2],"total":4})js", "showing 2 of 4"},
      {R"js({"prs":[],"total":"7","count":7})js", "showing 0 of 7"},
      {R"js({"results":[1],"total":-1,"matched":2})js", "showing 1 of 2"},
      {R"js({"results":[1],"total":2.5})js", nullptr},
      {R"js({"total":9})js", nullptr},
      {"[1,2]", nullptr},
  };
  for (const auto& c : cases) {
    auto h = make_truncation_hint(J(c.reply), "cmd");
    // A null message marks the rows that must stay silent; they have no text to compare.
    if (c.message == nullptr) {
      EXPECT_FALSE(h) << c.reply;
    } else {
      // The hint is dereferenced next, so a missing one has to end the test here.
      ASSERT_TRUE(h) << c.reply;
      EXPECT_EQ(h->message, c.message) << c.reply;
    }
  }
}

// Organisation entries may be plain texts or objects, and the builder gathers one name from each
// usable entry.
TEST(Advisories, Whoami) {
  // A name that is not text, such as 3, lets the handle "gamma" step in, and an entry with just a
  // slug gives "delta". The number 7 and the empty object give nothing. The stated 4 therefore
  // counts the names kept, not the eight entries received.
  EXPECT_EQ(js(make_whoami_hint("ann", J(R"js(["acme","",{"name":"beta"},{"name":"","handle":"skipped"},
                                             {"name":3,"handle":"gamma"},{"slug":"delta"},7,{}])js"))),
            J(R"js({"level":"info","code":"WHOAMI_CONTEXT",
                  "message":"authenticated as ann; member of 4 org(s): acme, beta, gamma, delta",
                  "action":"publish or own pages under one with --org <name>",
                  "data":{"orgs":["acme","beta","gamma","delta"]}})js")
                .dump());
  // An object instead of an array is read as no memberships, even though it holds a list inside.
  // The user name falls back to "you", and the action is left out because there is no organisation
  // to publish under.
  EXPECT_EQ(js(make_whoami_hint(std::nullopt, J(R"js({"orgs":["x"]})js"))),
            J(R"js({"level":"info","code":"WHOAMI_CONTEXT","message":"authenticated as you; no org memberships",
                  "data":{"orgs":[]}})js")
                .dump());
}

// The hint is meant for a first discussion: it comes when the number found is 1 or lower, or when
// no number is found at all.
TEST(Advisories, Affordance) {
  struct Case {
    const char* reply;
    bool hint;
  } cases[] = {
      {R"js({"discussion":{"number":1}})js", true},
      {R"js({"discussion":{"number":2}})js", false},
      {"{}", true},
      {R"js({"discussion":{"seq":"5"},"count":3})js", false},
      {R"js({"discussion":{"number":-3,"index":1},"total":9})js", true},
      {R"js({"number":4})js", false},
      {R"js({"discussion":{},"page_discussion_count":0,"total":7})js", true},
      {R"js({"discussion":"x","number":9})js", false},
  };
  // The discussion's own number is looked for first, then counts on the reply. In {"seq":"5"} the
  // text is not a number, so the count of 3 decides and the hint stays away. A number of -3 is
  // skipped and the index of 1 is used before the total of 9 is reached. A page_discussion_count
  // of 0 is usable and likewise wins over the total of 7.
  for (const auto& c : cases) EXPECT_EQ(make_affordance_hint(J(c.reply)).has_value(), c.hint) << c.reply;
  EXPECT_EQ(js(make_affordance_hint(J("{}"))),
            J(R"js({"level":"info","code":"AFFORDANCE_REVEAL",
                  "message":"you can attach a screenshot to an issue or reply with --image",
                  "action":"screenshots make a report land; add one when it helps",
                  "cmd":"zorv-wiki issue comment <id> -b \"...\" --image <path>"})js")
                .dump());
}

// The second argument has three states: unknown, private and public. Each has its own message,
// action and command.
TEST(Advisories, EmailVisibility) {
  // With the setting unknown, the command reads it and the action explains how to switch it
  // afterwards.
  EXPECT_EQ(js(make_email_hint("ann", std::nullopt, std::nullopt)),
            J(R"js({"level":"info","code":"EMAIL_VISIBILITY",
                  "message":"the commits the wiki makes for you carry this email only when it is public in your Zorv profile; otherwise they use ann@users.noreply.zorv.wiki",
                  "action":"see the setting (is_email_public), then switch with zorv-cli ostrel user update --email-public true|false",
                  "cmd":"zorv-cli ostrel user get"})js")
                .dump());
  // Without a handle, the <handle> placeholder stands in the no-reply address.
  EXPECT_EQ(js(make_email_hint(std::nullopt, false, "")),
            J(R"js({"level":"info","code":"EMAIL_VISIBILITY",
                  "message":"your email is private: the commits the wiki makes for you use <handle>@users.noreply.zorv.wiki, and pages show no email",
                  "action":"to show your email instead","cmd":"zorv-cli ostrel user update --email-public true"})js")
                .dump());
  // When a commit address is passed in for a private profile, the message shows that address
  // instead of one built from the handle.
  EXPECT_EQ(make_email_hint("ann", false, "ann@corp.example").message,
            "your email is private: the commits the wiki makes for you use ann@corp.example, and pages show no email");
  // For a public profile the message does not print the address passed in, and the action offers
  // the no-reply form as the alternative.
  EXPECT_EQ(js(make_email_hint("ann", true, "ann@corp.example")),
            J(R"js({"level":"info","code":"EMAIL_VISIBILITY",
                  "message":"your email is public: the commits the wiki makes for you carry it",
                  "action":"to use ann@users.noreply.zorv.wiki instead",
                  "cmd":"zorv-cli ostrel user update --email-public false"})js")
                .dump());
}

// Both builders are gated by flags, so the silent combinations are checked before the full text.
TEST(Advisories, OwnershipAndAppSkill) {
  EXPECT_FALSE(make_ownership_hint("ann", "w", false, false));
  EXPECT_FALSE(make_ownership_hint("ann", "w", true, true));
  // Of the flag pairs tried here, only true followed by false brings the hint. Owner and slug are
  // joined into the transfer command, while the target organisation stays a placeholder.
  EXPECT_EQ(js(make_ownership_hint("ann", "w", true, false)),
            J(R"js({"level":"info","code":"OWNERSHIP_CONTEXT","message":"created under ann/ (personal): only you can edit it",
                  "action":"if others will collaborate, create or transfer it under an org",
                  "cmd":"zorv-wiki repo transfer ann/w --to-org <org>"})js")
                .dump());

  EXPECT_FALSE(make_app_skill_hint("tool", "skill", false));
  EXPECT_FALSE(make_app_skill_hint("tool", "app", true));
  // The kind must be exactly "skill"; a capital letter is enough to silence the hint.
  EXPECT_FALSE(make_app_skill_hint("tool", "Skill", true));
  EXPECT_EQ(js(make_app_skill_hint("tool", "skill", true)),
            J(R"js({"level":"info","code":"APP_SKILL_LOCATION",
                  "message":"published a STANDALONE skill package. If 'tool' is a skill FOR a specific app you're building, it belongs in that app's repo as skills/tool/SKILL.md (it ships with the app) -- not as its own package. Standalone skill packages are only for reusable, cross-app skills (e.g. zorv/google).",
                  "action":"app skill -> add it to <app>/skills/<name>/SKILL.md and remove this package; reusable cross-app skill -> keep this"})js")
                .dump());
}

// The advice is about re-ordering, so it needs at least three rows and a false second argument.
TEST(Advisories, Sort) {
  EXPECT_EQ(js(make_sort_hint(J(R"js({"results":[1,2,3]})js"), false)),
            J(R"js({"level":"info","code":"SORT_OPTIONS",
                  "message":"ranked by relevance (best text match); you can re-order the results",
                  "action":"--sort installs = most-adopted first (popularity/trust; rows show installs_30d); --sort recent = newest / last-updated first. Compose with --limit for a top-N.",
                  "cmd":"zorv-wiki discover search -q <q> --sort installs"})js")
                .dump());
  EXPECT_FALSE(make_sort_hint(J(R"js({"results":[1,2,3]})js"), true));
  // Two rows are one short of the limit that the first check meets with three.
  EXPECT_FALSE(make_sort_hint(J(R"js({"results":[1,2]})js"), false));
  EXPECT_FALSE(make_sort_hint(J(R"js({"total":9})js"), false));
  // A bare array is accepted as the list itself, with no wrapping object.
  EXPECT_TRUE(make_sort_hint(J("[1,2,3]"), false));
  EXPECT_TRUE(make_sort_hint(J(R"js({"items":[1,2,3]})js"), false));
  // The first array wins, even when it is short.
  EXPECT_FALSE(make_sort_hint(J(R"js({"pages":[1],"items":[1,2,3]})js"), false));
}

// Covers the count, the cap on listed names, and how names and notes are picked from uneven rows.
TEST(Advisories, DeprecatedResults) {
  Json rows = Json::array();
  // Nine deprecated rows are one more than the message lists, which shows that the count of 9 and
  // the eight names p1 to p8 are worked out separately.
  for (int i = 1; i <= 9; ++i) rows.push_back({{"owner", "o"}, {"slug", "p" + std::to_string(i)}, {"latest_deprecated", "old"}});
  // A note made of blanks does not mark a deprecation. If it did, the message would say 10.
  rows.push_back({{"slug", "fine"}, {"latest_deprecated", "  \t"}});
  auto h = make_deprecated_results_hint(Json{{"results", rows}});
  ASSERT_TRUE(h);
  EXPECT_EQ(js(h), J(R"js({"level":"warn","code":"DEPRECATED_IN_RESULTS",
                         "message":"9 result(s) have a DEPRECATED latest release: o/p1 (old); o/p2 (old); o/p3 (old); o/p4 (old); o/p5 (old); o/p6 (old); o/p7 (old); o/p8 (old)",
                         "action":"prefer a maintained alternative; `zorv-wiki pkg info <ref>` shows the deprecation + version history"})js")
                       .dump());

  // Names: slug beats name; a slug key that is not text gives "?"; no owner text leaves the name alone.
  // Notes: cut at 60 characters (not bytes), untrimmed.
  std::string long_note = " " + std::string(59, 'x') + "yz";
  // Each of these letters takes two bytes in UTF-8, so cutting by bytes would keep 30 of them
  // where cutting by characters keeps 60.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "é";
  Json mixed = Json::array({
      Json{{"name", "n1"}, {"latest_deprecated", long_note}},
      Json{{"owner", "o"}, {"slug", 5}, {"name", "n2"}, {"latest_deprecated", "use b"}},
      Json{{"owner", 7}, {"latest_deprecated", accents}},
      Json{{"owner", "o"}, {"slug", "s"}, {"latest_deprecated", 3}},
  });
  // The rows are passed as a bare array this time. The last row's note is the number 3, not text,
  // so three of the four rows count.
  h = make_deprecated_results_hint(mixed);
  ASSERT_TRUE(h);
  // The long note has 62 characters: a space, 59 x, then y and z. The cut at 60 removes y and z
  // and keeps the leading space. The accented note keeps 60 letters, hence 60 * 2 bytes.
  EXPECT_EQ(h->message, "3 result(s) have a DEPRECATED latest release: n1 ( " + std::string(59, 'x') + "); o/? (use b); ? (" +
                            accents.substr(0, 60 * 2) + ")");
  EXPECT_FALSE(make_deprecated_results_hint(J(R"js({"results":[{"slug":"a"}]})js")));
  EXPECT_FALSE(make_deprecated_results_hint(J(R"js({"total":3})js")));
}

// Uses the same code as the search results hint, but reads the versions list of one package.
TEST(Advisories, DeprecatedVersions) {
  // Of four rows two count: the version without a note and the one with a blank note are left out.
  // A row without a version is shown as "?", and its note keeps the spaces round it.
  auto h = make_deprecated_versions_hint(
      J(R"js({"versions":[{"version":"1.0.0","deprecated":"broken"},{"version":"1.1.0"},{"deprecated":" x "},
                       {"version":"2.0.0","deprecated":" "}]})js"));
  ASSERT_TRUE(h);
  EXPECT_EQ(js(h), J(R"js({"level":"warn","code":"DEPRECATED_IN_RESULTS",
                         "message":"2 listed version(s) are DEPRECATED: 1.0.0 (broken); ? ( x )"})js")
                       .dump());
  EXPECT_FALSE(make_deprecated_versions_hint(J(R"js({"versions":[{"version":"1.0.0"}]})js")));
  // An object keyed by version is not a list and gives no hint.
  EXPECT_FALSE(make_deprecated_versions_hint(J(R"js({"versions":{"1.0.0":{"deprecated":"x"}}})js")));
  // A bare array is not accepted here, unlike in make_deprecated_results_hint.
  EXPECT_FALSE(make_deprecated_versions_hint(J(R"js([{"version":"1.0.0","deprecated":"x"}])js")));
}

}  // namespace
}  // namespace zw::hints
