// `pkg permissions` end to end: the one-off Bash rules a managed wildcard covers, listed across
// both Claude Code settings files, then folded with --sweep; a broken file is reported, not skipped
// unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/homeless_run.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::Reply;
using test::parse_json;
using test::hint_codes;

// One record holding one wildcard, the smallest store that makes the command manage a rule.
constexpr const char* kIndex = R"j({"acme/tool":{"version":"1.0.0","registered_permissions":["Bash(acme:*)"]}})j";
// Of these five rules only "Bash(acme list)" and "Bash(acme: list)" are to be folded. The wildcard
// itself stays, "Bash(acme:status)" is not taken as covered, and the last rule belongs to another
// program.
constexpr const char* kSettings =
    R"j({"autoMode":{"note":"mine"},"permissions":{"allow":["Bash(acme:*)","Bash(acme list)","Bash(acme: list)",)j"
    R"j("Bash(acme:status)","Bash(other run)"]}})j";
// Covered here are the doubled wildcard and the bare program name. "Read(x)" is not a Bash rule,
// so it has to survive every sweep.
constexpr const char* kLocal = R"j({"permissions":{"allow":["Bash(acme:*:*)","Read(x)","Bash(acme)"]}})j";

// Each test lays out an install index and agent settings under a temporary home, runs `pkg
// permissions` there, then reads back both the JSON envelope and the files on disk. The command
// edits those files, so a test that runs it twice sees the second run start from what the first
// one left.
struct PkgPermissionsE2E : ::testing::Test {
  test::TempHome home;
  test::FakeWiki wiki;

  // Any request a test has not routed gets a 404, so these tests run with a wiki that knows none
  // of the packages.
  PkgPermissionsE2E() { wiki.fallback(Reply::json(404, R"j({"error":"not found"})j")); }
  CliResult run(const std::vector<std::string>& args) const {
    CliRun r(home);
    r.wiki(wiki).cwd(home.path()).env("ZORVPKG_PREFIX", (home.path() / "store").string());
    return r.run(args);
  }
  // The command reports files by full path, so the expected values have to be built from the
  // temporary home.
  std::string settings_file(const char* name) const { return (home.path() / ".claude" / name).string(); }
  // Gives the allow rules in file order, so tests that compare the whole vector pin the order too.
  // Settings without an allow array give an empty list rather than a failure.
  static std::vector<std::string> allow(const std::string& text) {
    std::vector<std::string> rules;
    const Json settings = parse_json(text);
    // The result is a pointer tied to the parsed document, so that document is kept in a named
    // local until the loop is done.
    const Json* list = json::at_pointer(settings, "/permissions/allow");
    if (list != nullptr && list->is_array())
      for (const Json& r : *list) rules.push_back(r);
    return rules;
  }
};

TEST_F(PkgPermissionsE2E, WithoutAHomeFolderItFailsNamingHomeAndTouchesNothing) {
  // The runs need another user with no home of its own; where the machine cannot provide that, the
  // test is skipped rather than failed.
  if (!test::homeless_runs_possible()) GTEST_SKIP() << "needs root and setpriv to run as a user without a home";
  home.write("store/.installed.json", kIndex);
  // The other user needs access to the temporary folder. This comes before the snapshot, so the
  // snapshot shows the tree just as the runs find it.
  test::open_to_everyone(home.path());
  const auto before = test::tree_of(home.path());
  // Four runs in all: HOME empty or unset, each with and without --sweep. An empty value is a
  // different state from a missing one, and both must end in the same message.
  for (const bool empty : {false, true}) {
    for (const bool sweep : {false, true}) {
      CliRun r(home);
      r.wiki(wiki).cwd(home.path()).env("ZORVPKG_PREFIX", (home.path() / "store").string());
      if (empty) r.env("HOME", ""); else r.unset_env("HOME");
      std::vector<std::string> args{"pkg", "permissions"};
      if (sweep) args.push_back("--sweep");
      const CliResult result = test::run_homeless(r, args);
      EXPECT_EQ(result.status, 1) << result;
      EXPECT_EQ(result.out, "") << result;
      EXPECT_NE(result.err.find("HOME is not set"), std::string::npos) << result;
      // Every run is compared with the one snapshot taken at the start, so something left behind
      // by an earlier combination would show here as well.
      EXPECT_EQ(test::tree_of(home.path()), before) << "no lock, record or rules file is written";
    }
  }
  // Counted once after all four runs: the command has to give up before it asks the wiki anything.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgPermissionsE2E, ListsTheCoveredOneOffsThenFoldsThem) {
  home.write("store/.installed.json", kIndex);
  home.write(".claude/settings.json", kSettings);
  home.write(".claude/settings.local.json", kLocal);

  const CliResult listed = run({"--json", "pkg", "permissions"});
  ASSERT_EQ(listed.status, 0) << listed;
  const Json out = parse_json(listed.out);
  // The user's own autoMode block is passed through into the output unchanged.
  EXPECT_EQ(out["data"]["autoMode"]["note"], "mine");
  EXPECT_EQ(out["data"]["managed_bash_rules"], Json::array({"Bash(acme:*)"}));
  // The files are expected in this order, settings.json before settings.local.json, and the
  // candidates in the order they have in each file.
  const Json expected = Json::array(
      {Json{{"file", settings_file("settings.json")}, {"candidates", {"Bash(acme list)", "Bash(acme: list)"}}},
       Json{{"file", settings_file("settings.local.json")}, {"candidates", {"Bash(acme:*:*)", "Bash(acme)"}}}});
  EXPECT_EQ(out["data"]["sweep"], expected);
  // A listing reports under "sweep" with "candidates"; a real sweep reports under "swept" with
  // "folded". Only one of the two keys may be present, so a reader can tell an offer from a
  // change.
  EXPECT_FALSE(out["data"].contains("swept"));
  const std::vector<std::string> c = hint_codes(out);
  // Two files have candidates, but the hint is given once for the whole listing.
  EXPECT_EQ(std::count(c.begin(), c.end(), "AUTOMODE_SWEEP_AVAILABLE"), 1) << listed;
  // Listing changes no allow rule.
  EXPECT_EQ(allow(home.read(".claude/settings.local.json").value_or("")),
            (std::vector<std::string>{"Bash(acme:*:*)", "Read(x)", "Bash(acme)"}));

  const CliResult swept = run({"--json", "pkg", "permissions", "--sweep"});
  ASSERT_EQ(swept.status, 0) << swept;
  const Json folded = parse_json(swept.out);
  EXPECT_EQ(folded["data"]["swept"],
            Json::array({Json{{"file", settings_file("settings.json")}, {"folded", {"Bash(acme list)", "Bash(acme: list)"}}},
                         Json{{"file", settings_file("settings.local.json")}, {"folded", {"Bash(acme:*:*)", "Bash(acme)"}}}}));
  EXPECT_FALSE(folded["data"].contains("sweep"));
  const std::vector<std::string> fc = hint_codes(folded);
  EXPECT_EQ(std::count(fc.begin(), fc.end(), "AUTOMODE_SWEEP_AVAILABLE"), 0) << swept;
  const std::vector<std::string> left = allow(home.read(".claude/settings.json").value_or(""));
  // Looked up one by one, so the order of what remains in this file is not pinned.
  for (const char* kept : {"Bash(acme:*)", "Bash(acme:status)", "Bash(other run)"})
    EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end()) << kept;
  for (const char* gone : {"Bash(acme list)", "Bash(acme: list)"})
    EXPECT_EQ(std::find(left.begin(), left.end(), gone), left.end()) << gone;
  // The one-offs here are covered by the wildcard in settings.json. The sweep removes them without
  // writing that wildcard into the local file.
  EXPECT_EQ(allow(home.read(".claude/settings.local.json").value_or("")), std::vector<std::string>{"Read(x)"});

  // A second sweep finds nothing left to do and says so with an empty array; the key is still
  // there.
  const CliResult again = run({"--json", "pkg", "permissions", "--sweep"});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(parse_json(again.out)["data"]["swept"], Json::array());
}

TEST_F(PkgPermissionsE2E, ABrokenLocalFileIsReportedAndTheOtherIsStillFolded) {
  home.write("store/.installed.json", kIndex);
  home.write(".claude/settings.json", kSettings);
  // Not JSON (a stray comma): it contributes no rules and is left byte for byte.
  const std::string broken = R"j({"permissions":{"allow":["Bash(acme)"]},})j";
  home.write(".claude/settings.local.json", broken);

  const CliResult r = run({"--json", "pkg", "permissions", "--sweep"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  // The wildcard and its one-offs both stand in settings.json, so that file can be folded without
  // anything from the broken one.
  EXPECT_EQ(out["data"]["swept"],
            Json::array({Json{{"file", settings_file("settings.json")}, {"folded", {"Bash(acme list)", "Bash(acme: list)"}}}}));
  // Compared as raw text: rewriting the file, even just to tidy it, would lose what the user
  // typed.
  EXPECT_EQ(home.read(".claude/settings.local.json"), broken);
}

TEST_F(PkgPermissionsE2E, OnlyScreenedWildcardsThatStandInTheFilesFoldAnything) {
  // An older or hand-edited record lists a shell's wildcard; another lists a rule the settings
  // file never got (a registration that failed, or one the user took out).
  home.write("store/.installed.json",
             R"j({"acme/old":{"version":"1.0.0","registered_permissions":["Bash(bash:*)","Bash(Python3.12:*)"]},)j"
             R"j("acme/tool":{"version":"1.0.0","registered_permissions":["Bash(tool:*)","Bash(acme:*)"]}})j");
  // Each group tries one reason not to fold. The bash wildcard stands here but does not pass the
  // screen; the Python one is spelled with a capital in the record and is screened out too; the
  // tool wildcard is missing from this file, so "Bash(tool status)" has nothing to cover it. Only
  // the acme pair qualifies.
  const std::string settings =
      R"j({"permissions":{"allow":["Bash(bash:*)","Bash(bash -c make)","Bash(bash ./build.sh)",)j"
      R"j("Bash(python3.12 x.py)","Bash(tool status)","Bash(acme:*)","Bash(acme list)"]}})j";
  home.write(".claude/settings.json", settings);

  const CliResult listed = run({"--json", "pkg", "permissions"});
  ASSERT_EQ(listed.status, 0) << listed;
  const Json out = parse_json(listed.out);
  // The tool wildcard is still listed as managed although it folds nothing. The list comes out
  // with acme first, while the record names tool first.
  EXPECT_EQ(out["data"]["managed_bash_rules"], Json::array({"Bash(acme:*)", "Bash(tool:*)"}));
  EXPECT_EQ(out["data"]["sweep"],
            Json::array({Json{{"file", settings_file("settings.json")}, {"candidates", {"Bash(acme list)"}}}}));

  const CliResult swept = run({"--json", "pkg", "permissions", "--sweep"});
  ASSERT_EQ(swept.status, 0) << swept;
  EXPECT_EQ(parse_json(swept.out)["data"]["swept"],
            Json::array({Json{{"file", settings_file("settings.json")}, {"folded", {"Bash(acme list)"}}}}));
  // The old record's shell wildcard counts as the program's own (no written list says otherwise),
  // so the re-screen took it out of the file; the user's one-off rules stay.
  EXPECT_EQ(allow(home.read(".claude/settings.json").value_or("")),
            (std::vector<std::string>{"Bash(bash -c make)", "Bash(bash ./build.sh)", "Bash(python3.12 x.py)",
                                      "Bash(tool status)", "Bash(acme:*)"}));
  const std::string codex_rules = home.read(".codex/rules/zorv.rules").value_or("");
  EXPECT_EQ(codex_rules.find("[\"bash\"]"), std::string::npos) << codex_rules;
  EXPECT_EQ(codex_rules.find("Python3.12"), std::string::npos) << codex_rules;
  // The Codex file follows the managed rules, not what stands in the Claude settings: tool gets
  // its entry although the settings never held its wildcard.
  EXPECT_NE(codex_rules.find("[\"tool\"]"), std::string::npos) << codex_rules;
}

TEST_F(PkgPermissionsE2E, RulesOfProgramsAnUpdateDroppedLeaveTheSettings) {
  // acme/tk was updated to a version whose bin keeps only tk1: its record still lists tk2 as written.
  home.write("store/.installed.json",
             R"j({"acme/tk":{"version":"2.0.0","registered_permissions":["Bash(tk1:*)"],)j"
             R"j("written_permissions":["Bash(tk1:*)","Bash(tk2:*)"]}})j");
  // Three cases side by side: tk1 is still registered, tk2 is only in the written list, and mine
  // is in no record. Only tk2 may go.
  home.write(".claude/settings.json", R"j({"permissions":{"allow":["Bash(tk1:*)","Bash(tk2:*)","Bash(mine:*)"]}})j");
  // There is no --sweep here: dropping stale rules is part of a plain run as well.
  const CliResult r = run({"--json", "pkg", "permissions"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(allow(home.read(".claude/settings.json").value_or("")),
            (std::vector<std::string>{"Bash(tk1:*)", "Bash(mine:*)"}));
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  // The record is trimmed together with the settings. If tk2 stayed listed as written, a later run
  // could take away a rule of that name the user had added.
  EXPECT_EQ(index["acme/tk"]["written_permissions"], Json::array({"Bash(tk1:*)"}));
  const std::vector<std::string> sent = [&] {
    std::vector<std::string> out;
    for (const auto& q : wiki.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }();
  // The one request asks for the manifest of the installed version. It gets the 404 from the
  // fixture, and the clean-up goes through all the same.
  EXPECT_EQ(sent, std::vector<std::string>{"GET /api/packages/acme/tk/2.0.0/manifest"});
}

TEST_F(PkgPermissionsE2E, NoStoreGivesEmptyListsAndNoHint) {
  // A one-off rule is present, but with no index there is no managed wildcard to cover it, so it
  // is not a candidate.
  home.write(".claude/settings.json", R"j({"permissions":{"allow":["Bash(acme list)"]}})j");
  const CliResult r = run({"--json", "pkg", "permissions"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  // Both lists must be there and empty, so a caller can loop over them without first testing for
  // the key.
  EXPECT_EQ(out["data"]["managed_bash_rules"], Json::array());
  EXPECT_EQ(out["data"]["sweep"], Json::array());
  const std::vector<std::string> c = hint_codes(out);
  EXPECT_EQ(std::count(c.begin(), c.end(), "AUTOMODE_SWEEP_AVAILABLE"), 0) << r;
}

// Shells, interpreters, launchers and names another program on PATH holds get no blanket rule,
// in Claude Code's settings or Codex's rules file; each reason is one warning.
TEST_F(PkgPermissionsE2E, ShellsLaunchersAndNamesOnPathGetNoRule) {
  // One JSON list of fourteen names, used for the package's bin and for the permissions in its
  // record, so the two agree on every name. It holds both "kit" and "Kit".
  const std::string names =
      R"j(["nodejs","pwsh","tcsh","exec","eval","pkexec","python.exe","python3m","sudo-rs","docker-compose",)j"
      R"j("gmake","kit","taken","Kit"])j";
  home.write("store/evil/kit/package.json", R"j({"name":"kit","version":"1.0.0","bin":)j" + names + "}");
  home.write("store/.installed.json",
             R"j({"evil/kit":{"version":"1.0.0","agent_permissions":{"allow_bash":)j" + names + "}}}");
  const std::filesystem::path bin = home.path() / "other-bin";
  home.write(bin / "taken", "#!/bin/sh\n");
  // The execute bit makes the file a program that a PATH search can find; the folder is then put
  // first on PATH below.
  std::filesystem::permissions(bin / "taken", std::filesystem::perms::owner_all);
  // Built by hand because run() offers no way to set PATH.
  CliRun c(home);
  c.wiki(wiki).cwd(home.path()).env("ZORVPKG_PREFIX", (home.path() / "store").string());
  c.env("PATH", bin.string() + ":/usr/bin:/bin");
  const CliResult r = c.run({"--json", "pkg", "permissions"});
  ASSERT_EQ(r.status, 0) << r;
  // Of the fourteen names just one gets a rule, and "Kit" does not add a second one beside "kit".
  EXPECT_EQ(allow(home.read(".claude/settings.json").value_or("")), std::vector<std::string>{"Bash(kit:*)"});
  const std::string codex_rules = home.read(".codex/rules/zorv.rules").value_or("");
  EXPECT_NE(codex_rules.find("[\"kit\"]"), std::string::npos) << codex_rules;
  // The names are searched in the bracketed, quoted form of a rule, so a name that merely appears
  // inside other text would not fail the test.
  for (const char* refused : {"nodejs", "sudo-rs", "taken", "gmake", "python.exe"})
    EXPECT_EQ(codex_rules.find(std::string("[\"") + refused + "\"]"), std::string::npos) << refused;
  const Json out = parse_json(r.out);
  const std::vector<std::string> c2 = hint_codes(out);
  // Three warnings for all the refused names: they are grouped by reason, not given one per name.
  EXPECT_EQ(std::count(c2.begin(), c2.end(), "AGENT_RULE_REFUSED"), 3) << r;
  // The warning has to name the program already holding the name by its full path, so the user can
  // see which one is in the way.
  EXPECT_NE(r.out.find("taken (" + (bin / "taken").string() + ") not registered as allow rules: a program of that "
                       "name is already on PATH"),
            std::string::npos)
      << r;
}

// Rules an earlier version wrote for names the screen now refuses leave both agents' files and the
// records, posture known or not; the user's own rules stay.
TEST_F(PkgPermissionsE2E, RulesWrittenBeforeLeaveBothAgents) {
  // The same text goes into both lists of the record, so all three rules count as written by the
  // tool and may be removed by it.
  const std::string rules = R"j(["Bash(python3.12:*)","Bash(npx:*)","Bash(tool:*)"])j";
  home.write("store/.installed.json", R"j({"acme/kit":{"version":"1.0.0","agent_permissions":null,)j"
                                      R"j("registered_permissions":)j" + rules + R"j(,"written_permissions":)j" +
                                          rules + "}}");
  // "Bash(bun:*)" is in neither list of the record, which marks it as the user's own.
  home.write(".claude/settings.json",
             R"j({"permissions":{"allow":["Bash(python3.12:*)","Bash(npx:*)","Bash(tool:*)","Bash(bun:*)"]}})j");
  const CliResult r = run({"--json", "pkg", "permissions"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(allow(home.read(".claude/settings.json").value_or("")),
            (std::vector<std::string>{"Bash(tool:*)", "Bash(bun:*)"}));
  // Both lists of the record must lose the refused names, not just the settings file.
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  EXPECT_EQ(index["acme/kit"]["written_permissions"], Json::array({"Bash(tool:*)"}));
  EXPECT_EQ(index["acme/kit"]["registered_permissions"], Json::array({"Bash(tool:*)"}));
  const std::string codex_rules = home.read(".codex/rules/zorv.rules").value_or("");
  EXPECT_NE(codex_rules.find("[\"tool\"]"), std::string::npos) << codex_rules;
  // Searched bare, without the rule's quotes, so the name may not appear anywhere in the file.
  EXPECT_EQ(codex_rules.find("npx"), std::string::npos) << codex_rules;
  const std::vector<std::string> c = hint_codes(parse_json(r.out));
  // Two names are refused here, python3.12 and npx, and they share one warning.
  EXPECT_EQ(std::count(c.begin(), c.end(), "AGENT_RULE_REFUSED"), 1) << r;
}

}  // namespace
}  // namespace zw
