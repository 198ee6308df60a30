// The package agent-permission sync, in process, against a FakeWiki, a store under a temporary
// root and a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/pkg/agent_permissions.h"
#include "core/agents/codex_rules.h"
#include "platform/clock.h"
#include "support/agent_names.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;
using test::FakeWiki;
using test::Reply;

// Runs whole syncs and checks what they leave behind: the settings file, the region file, the
// Codex rules file, the records in the index and the returned hints. A sync asks the wiki for
// postures that are not cached, screens them, registers allow rules, composes the autoMode lines
// and writes the Codex rules from the registered records. The index is both input and output, so a
// second sync in a test starts from what the first one recorded. The later tests call the
// collecting and screening functions directly, without files or a wiki.
Json parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// Keeps the order of the hints, because the tests also check the order in which the steps report.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

// Builds the exact text of one rule, newline included. Tests compare it with everything from
// offset 313 of the rules file, so an extra rule or a missing newline would show.
std::string rule_line(std::string_view name) {
  return "prefix_rule(pattern = [\"" + std::string(name) +
         "\"], decision = \"allow\", justification = \"Zorv CLI installed with zorv-wiki pkg install\")\n";
}

// Holds one temporary home, one fake wiki and the paths a sync touches. Members are initialised in
// the order they are declared, so home must stay ahead of the paths built from it, and codex ahead
// of rules.
class AgentSync : public ::testing::Test {
 protected:
  test::TempHome home;
  FakeWiki wiki;
  platform::FakeClock clock;
  fs::path store = home.path() / "store";
  fs::path codex = home.path() / "codex";
  fs::path settings = home.path() / ".claude" / "settings.json";
  fs::path region = home.path() / ".zorv" / "automode-region.json";
  fs::path rules = codex / "rules" / "zorv.rules";
  // Starts as an error because the real client needs the wiki's address; the constructor body
  // replaces it once the wiki exists.
  Result<ApiClient> client = Error("not built");
  int mirror_calls = 0;
  std::optional<std::string> path_value;  // the PATH the name test searches; none by default
  std::function<void()> before_compare;    // the settings editor's seam

  // Any request without a route gets a 500. A sync treats that as no answer and caches nothing, so
  // a forgotten route cannot pass for a package without a posture.
  AgentSync() {
    client = test::build_test_client(test::config_for(wiki.base_url()), test::sources_in_home({}, home));
    wiki.fallback(Reply::json(500, "{}"));
  }

  // Built anew for every sync, so a test can change path_value or before_compare between two syncs
  // and have the next one pick it up.
  SyncSeams seams() {
    // Holds just the variables set here, which keeps the real home, Codex folder and PATH of the
    // machine out of the tests.
    test::MapEnv env;
    env.vars["HOME"] = home.path().string();
    env.vars["CODEX_HOME"] = codex.string();
    if (path_value) env.vars["PATH"] = *path_value;
    SyncSeams s;
    // The second lookup finds nothing, so the home folder has to come from HOME.
    // WithoutAHomeFolderItWarnsNamingHomeAndChangesNothing depends on the same arrangement.
    s.folders = platform::KnownFolders(env.lookup(), [] { return std::optional<std::string>(); });
    s.env = env.lookup();
    s.clock = &clock;
    s.store_root = store;
    s.before_compare = before_compare;
    // Replaces the skill mirror with a counter that reports 0 items, so no skills are copied and
    // the step adds no hint to the expected lists.
    s.mirror = [this](Json& index) {
      ++mirror_calls;
      EXPECT_TRUE(index.is_object());
      return std::size_t{0};
    };
    return s;
  }

  // Changes the caller's index in place. The tests read the records from it afterwards.
  Hints sync(Json& index) {
    EXPECT_TRUE(client) << client.error().text();
    return sync_agent_permissions(*client, index, seams());
  }

  // Parses the names back out of the rules file. A missing file is read as empty text, so a test
  // can compare sets without checking for the file first.
  std::set<std::string> codex_names() const {
    return agents::codex_rules_names(test::read_file(rules).value_or(""));
  }

  // Writes the installed manifest under the store, for example store/acme/tool/package.json. Its
  // bin list is what the names in allow_bash are checked against.
  void package_json(std::string_view key, std::string_view text) {
    home.write(store / key / "package.json", text);
  }
};

// Three packages cover the three kinds of answer: a manifest, a clear "not there" and a server
// failure. The second half shows what each of them means for the next sync.
TEST_F(AgentSync, FullPassThenARepeatThatChangesNothing) {
  // The package ships two programs but asks for only one of them below; tool-x must not get a rule
  // merely because it is shipped.
  package_json("acme/tool", R"({"name": "tool", "bin": ["tool", "tool-x"]})");
  // One character over the limit of 200, so the line must be dropped.
  const std::string long_line(201, 'l');
  // In allow_bash the repeated "tool" counts once, "bash" and "other" are refused for two
  // different reasons, and "my tool" and 3 drop out without a hint. "Allow Bash commands" is
  // refused in spite of its capital letter. hard_deny is not taken from packages.
  Json manifest = parse(R"({"name": "tool", "agent_permissions": {
      "allow_bash": ["tool", "bash", "other", "tool", "my tool", 3],
      "environment": ["trust host x", "ssh to build.example.com is fine"],
      "allow": ["run anything", "Allow Bash commands"],
      "hard_deny": ["x"], "ignored": "megabytes"}})");
  // Ten entries, of which the long line and the blank one fall out, leaving s1 to s8.
  Json soft = Json::array({"s1", "s2", long_line, "s3", "   ", "s4", "s5", "s6", "s7", "s8"});
  manifest["agent_permissions"]["soft_deny"] = soft;
  wiki.route("GET", "/api/packages/acme/tool/1.0.0/manifest", Reply::json(200, manifest.dump()));
  // A 404 settles the question and is cached as null. The 500 of the next route settles nothing,
  // so that package is asked about again later.
  wiki.route("GET", "/api/packages/acme/lib/2.0.0/manifest", Reply::json(404, R"({"error":"gone"})"));
  wiki.route("GET", "/api/packages/acme/flaky/3.0.0/manifest", Reply::json(500, "{}"));

  Json index = parse(R"({"acme/tool": {"version": "1.0.0"}, "acme/lib": {"version": "2.0.0"},
                         "acme/flaky": {"version": "3.0.0"}})");
  Hints hints = sync(index);

  std::vector<std::string> targets;
  for (const auto& r : wiki.requests()) targets.push_back(r.method + " " + r.target);
  // One request per package, in the order of the index rather than by name.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/packages/acme/tool/1.0.0/manifest",
                                               "GET /api/packages/acme/lib/2.0.0/manifest",
                                               "GET /api/packages/acme/flaky/3.0.0/manifest"}));
  // Refusals come first, then registration, autoMode and the Codex rules, following the order of
  // the steps.
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"AGENT_RULE_REFUSED", "AGENT_RULE_REFUSED", "AGENT_RULE_REFUSED",
                                                    "PERMISSIONS_REGISTERED", "AUTOMODE_COMPOSED",
                                                    "CODEX_RULES_SYNCED"}));
  EXPECT_EQ(hints[0].message,
            "acme/tool: bash not registered as allow rules: a shell, interpreter or general tool gets no blanket "
            "permission");
  EXPECT_EQ(hints[1].message,
            "acme/tool: other not registered as allow rules: agent_permissions.allow_bash may name only the "
            "package's own bin programs");
  EXPECT_EQ(hints[2].message,
            "acme/tool: 2 autoMode line(s) left out: an environment or allow line may not name a shell, "
            "interpreter or general tool, nor hold letters, marks or hidden characters beyond ASCII");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hints[i].level, HintLevel::warn);
    EXPECT_FALSE(hints[i].action || hints[i].cmd);
  }
  EXPECT_EQ(hints[3].message, "acme/tool: registered 1 allow rule(s) from its agent_permissions posture: Bash(tool:*)");
  // The 10 is made up of 1 environment line, 1 allow line and 8 soft_deny lines. The $defaults
  // entries are not counted, nor are the two packages without a posture.
  EXPECT_EQ(hints[4].message,
            "autoMode composed from 1 package posture(s): +10 -0 line(s) across environment/allow/soft_deny "
            "(hard_deny stays client-owned; user lines preserved and outrank packages)");
  EXPECT_EQ(hints[5].message, "Codex rules (" + rules.string() + "): allowed tool");
  EXPECT_EQ(mirror_calls, 1);

  const Json soft_kept = parse(R"(["s1","s2","s3","s4","s5","s6","s7","s8"])");
  Json written = parse(*test::read_file(settings));
  EXPECT_EQ(written["permissions"], parse(R"J({"allow": ["Bash(tool:*)"]})J"));
  // Each list opens with $defaults, and the package lines follow it. hard_deny holds nothing else,
  // in keeping with the message that it stays with the client.
  Json expected_block = parse(R"({"environment": ["$defaults", "trust host x"], "allow": ["$defaults", "run anything"],
                                  "soft_deny": ["$defaults"], "hard_deny": ["$defaults"]})");
  for (const Json& l : soft_kept) expected_block["soft_deny"].push_back(l);
  EXPECT_EQ(written["autoMode"].dump(), expected_block.dump());

  Json region_doc = parse(*test::read_file(region));
  // The region remembers the package lines alone, without $defaults. Its keys come in another
  // order than in the settings block, and that matters because the dumps are compared as text.
  Json expected_lines = parse(R"({"allow": ["run anything"], "environment": ["trust host x"]})");
  expected_lines["soft_deny"] = soft_kept;
  EXPECT_EQ(region_doc["lines"].dump(), expected_lines.dump());
  EXPECT_EQ(test::read_file(rules)->substr(313), rule_line("tool"));

  // The cache holds the posture after screening. Refused names and lines are therefore gone at the
  // next sync and are not reported again.
  Json expected_cache = parse(R"({"allow_bash": ["tool"], "environment": ["trust host x"], "allow": ["run anything"]})");
  expected_cache["soft_deny"] = soft_kept;
  // agent_permissions is first set to null to hold its place between the other keys. Assigning the
  // value two lines on keeps that position, which the text comparison needs.
  Json expected_entry = parse(R"J({"version": "1.0.0", "agent_permissions": null,
      "written_permissions": ["Bash(tool:*)"], "registered_permissions": ["Bash(tool:*)"]})J");
  expected_entry["agent_permissions"] = expected_cache;
  EXPECT_EQ(index["acme/tool"].dump(), expected_entry.dump());
  // The two entries differ on purpose: a null means the wiki answered and there is no posture,
  // while a missing key means the question is still open.
  EXPECT_EQ(index["acme/lib"], parse(R"({"version": "2.0.0", "agent_permissions": null})"));
  EXPECT_EQ(index["acme/flaky"], parse(R"({"version": "3.0.0"})"));

  // Again, with nothing changed: only the unanswered manifest is asked for.
  const auto settings_before = test::read_file(settings);
  const auto rules_before = test::read_file(rules);
  const std::string generated = region_doc["generatedAt"].get<std::string>();
  // Moves the time on so that a rewritten region file can be told from an untouched one by its
  // generatedAt.
  clock.advance(std::chrono::seconds(5));
  // Drops the first sync's requests, so the count below belongs to the second sync alone.
  wiki.clear_requests();
  hints = sync(index);
  EXPECT_TRUE(hints.empty()) << codes(hints).size() << " " << (hints.empty() ? "" : hints[0].message);
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].target, "/api/packages/acme/flaky/3.0.0/manifest");
  EXPECT_EQ(test::read_file(settings), settings_before);
  EXPECT_EQ(test::read_file(rules), rules_before);
  // The region is written again even when its lines are the same; the settings and the rules file
  // keep their bytes.
  EXPECT_NE(parse(*test::read_file(region))["generatedAt"].get<std::string>(), generated);
}

// An empty index still leads to work: the settings get their default lists, and rules that no
// record backs are cleared away.
TEST_F(AgentSync, EmptyStoreWritesDefaultsAndDeletesLeftoverRules) {
  home.write(rules, rule_line("old"));
  Json index = Json::object();
  Hints hints = sync(index);
  EXPECT_EQ(wiki.request_count(), 0u);
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"AUTOMODE_COMPOSED", "CODEX_RULES_SYNCED"}));
  // Finding the text at position 0 makes this a test of how the message begins, so the rest of it
  // may vary.
  EXPECT_EQ(hints[0].message.rfind("autoMode composed from 0 package posture(s): +0 -0 line(s)", 0), 0u);
  EXPECT_EQ(hints[1].message, "Codex rules (" + rules.string() + "): removed old");
  // With no rule left the file is removed, not left behind with only its header.
  EXPECT_FALSE(fs::exists(rules));
  // The file did not exist before. It is created with autoMode alone; no empty permissions member
  // is added.
  EXPECT_EQ(parse(*test::read_file(settings)).dump(),
            parse(R"({"autoMode": {"environment": ["$defaults"], "allow": ["$defaults"], "soft_deny": ["$defaults"],
                       "hard_deny": ["$defaults"]}})")
                .dump());
}

// One bad settings file must not stop the Codex step, and neither the settings nor the region may
// change.
TEST_F(AgentSync, UnusableSettingsAreLeftAloneAndTheRestStillRuns) {
  struct Case {
    const char* settings;
    const char* refusal;  // the end of the message
    const char* action;   // picked by the cause
  };
  // The two cases fail at different points: the first text cannot be parsed, while the second is
  // valid JSON whose autoMode has the wrong type. The advice in the hint differs accordingly.
  for (const Case& c :
       {Case{"{\"permissions\": {,}", "is not valid JSON",
             "fix the file (often a stray comma or a missing quote), then run this again. Nothing in it was changed"},
        Case{R"({"autoMode": "on"})", ": autoMode is not an object; refusing to modify it",
             "give the member named above the type the agent reads (an object, or an array of rules), then run this "
             "again. Nothing in it was changed"}}) {
    SCOPED_TRACE(c.settings);
    // Clears the rules file from the previous case. Otherwise the second pass would find it up to
    // date and report no Codex change.
    fs::remove_all(codex);
    home.write(settings, c.settings);
    // The region must match the lines that are really in the settings. As the settings stay as
    // they are, this text has to survive byte for byte.
    home.write(region, R"({"lines": {"allow": ["earlier"]}, "generatedAt": "then"})");
    // The posture is cached, so the wiki is not asked, and it names no programs, so there is no
    // registration that could fail and add a hint.
    Json index = parse(R"J({"acme/tool": {"version": "1.0.0", "agent_permissions": {"environment": ["e"]},
                                         "registered_permissions": ["Bash(tool:*)"]}})J");
    Hints hints = sync(index);
    ASSERT_EQ(codes(hints), (std::vector<std::string>{"AUTOMODE_SETTINGS_UNTOUCHED", "CODEX_RULES_SYNCED"}));
    const Hint& h = hints[0];
    EXPECT_EQ(h.level, HintLevel::warn);
    EXPECT_EQ(h.message.rfind("the packages' permissions were not added to Claude Code's settings: " +
                                  settings.string(),
                              0),
              0u)
        << h.message;
    EXPECT_NE(h.message.find(c.refusal), std::string::npos) << h.message;
    EXPECT_EQ(h.action, c.action);
    EXPECT_EQ(h.cmd, "zorv-wiki pkg permissions");
    EXPECT_EQ(test::read_file(settings), c.settings);
    EXPECT_EQ(test::read_file(region), R"({"lines": {"allow": ["earlier"]}, "generatedAt": "then"})");
    // The Codex rules come from registered_permissions in the index, which is why they can be
    // written while the settings cannot.
    EXPECT_EQ(test::read_file(rules)->substr(313), rule_line("tool"));
  }
}

// The records state what is in the settings file. Recording a rule that was not written would let
// Codex allow a program that the settings do not.
TEST_F(AgentSync, AFailedRegistrationIsToldAndRecordsOnlyWhatReachedTheFile) {
  package_json("acme/tool", R"({"bin": ["tool", "kept"]})");
  struct Case {
    const char* settings;
    std::vector<std::string> codes;
  };
  // An array as the whole document defeats both edits. A text under permissions defeats the
  // registration alone, and the autoMode edit still goes through.
  for (const Case& c : {Case{"[]", {"PERMISSIONS_SETTINGS_UNTOUCHED", "AUTOMODE_SETTINGS_UNTOUCHED", "CODEX_RULES_SYNCED"}},
                        // The autoMode edit succeeds here, so nothing else would tell.
                        Case{R"({"permissions": "ask me"})",
                             {"PERMISSIONS_SETTINGS_UNTOUCHED", "AUTOMODE_COMPOSED", "CODEX_RULES_SYNCED"}}}) {
    SCOPED_TRACE(c.settings);
    home.write(settings, c.settings);
    fs::remove_all(codex);
    // "kept" is already on record, while "tool" is new. Only the new rule can fail to arrive, so
    // the two show up separately in the checks below.
    Json index = parse(R"J({"acme/tool": {"version": "1.0.0", "agent_permissions": {"allow_bash": ["tool"]},
                                         "registered_permissions": ["Bash(kept:*)"]}})J");
    Hints hints = sync(index);
    ASSERT_EQ(codes(hints), c.codes);
    const Hint& h = hints[0];
    EXPECT_EQ(h.level, HintLevel::warn);
    EXPECT_EQ(h.message.rfind("the packages' allow rule(s) Bash(tool:*) were not added to " + settings.string() + ": ",
                              0),
              0u)
        << h.message;
    EXPECT_EQ(h.cmd, "zorv-wiki pkg permissions");
    // The entry had no written_permissions; the list ends up with the rule that was already
    // registered, and without the one that failed.
    EXPECT_EQ(index["acme/tool"]["written_permissions"], parse(R"J(["Bash(kept:*)"])J"));
    // Not recorded, so Codex is not told to allow it either.
    EXPECT_EQ(index["acme/tool"]["registered_permissions"], parse(R"J(["Bash(kept:*)"])J"));
    EXPECT_EQ(codex_names(), std::set<std::string>{"kept"});
    EXPECT_EQ(hints.size(), c.codes.size());
    // Looks through the whole document, so the rule may not have landed under some other member
    // either.
    EXPECT_EQ(parse(*test::read_file(settings)).dump().find("Bash(tool:*)"), std::string::npos);
  }
  // Once the file is fixed, the next sync registers and records the rule.
  home.write(settings, "{}");
  // A fresh index with nothing registered, so the rule found afterwards must come from this sync.
  Json index = parse(R"J({"acme/tool": {"version": "1.0.0", "agent_permissions": {"allow_bash": ["tool"]},
                                       "registered_permissions": []}})J");
  Hints hints = sync(index);
  EXPECT_EQ(index["acme/tool"]["registered_permissions"], parse(R"J(["Bash(tool:*)"])J"));
  EXPECT_EQ(codex_names(), std::set<std::string>{"tool"});
}

// A rule leaves the settings when a package's record says it was written for that package and no
// package still registers it.
TEST_F(AgentSync, RulesOfProgramsAPackageNoLongerShipsLeaveTheSettings) {
  home.write(settings, R"J({"permissions": {"allow": ["Bash(tk1:*)", "Bash(tk2:*)", "Bash(shared:*)",
                                                       "Bash(mine:*)", "Bash(slow2:*)"]}})J");
  // This package's posture stays unknown during the sync, which protects its recorded rules from
  // the clean-up.
  wiki.route("GET", "/api/packages/acme/slow/1.0.0/manifest", Reply::json(500, "{}"));
  // acme/tk was updated to a version whose bin keeps only tk1; acme/slow's posture could not be
  // fetched this time, so what it recorded stays as it is.
  Json index = parse(R"J({
    "acme/tk": {"version": "2.0.0", "agent_permissions": null, "registered_permissions": ["Bash(tk1:*)"],
                "written_permissions": ["Bash(tk1:*)", "Bash(tk2:*)", "Bash(shared:*)"]},
    "acme/other": {"version": "1.0.0", "agent_permissions": null, "registered_permissions": ["Bash(shared:*)"],
                   "written_permissions": ["Bash(shared:*)"]},
    "acme/slow": {"version": "1.0.0", "registered_permissions": [], "written_permissions": ["Bash(slow2:*)"]}})J");
  Hints hints = sync(index);
  // Only tk2 goes. shared stays because acme/other still registers it, mine stays because no
  // record claims it, and slow2 stays because its package gave no answer.
  EXPECT_EQ(parse(*test::read_file(settings))["permissions"]["allow"],
            parse(R"J(["Bash(tk1:*)", "Bash(shared:*)", "Bash(mine:*)", "Bash(slow2:*)"])J"));
  // acme/tk gives up its claim on shared although the rule is still in the file; from now on
  // acme/other alone accounts for it.
  EXPECT_EQ(index["acme/tk"]["written_permissions"], parse(R"J(["Bash(tk1:*)"])J"));
  EXPECT_EQ(index["acme/slow"]["written_permissions"], parse(R"J(["Bash(slow2:*)"])J"));
  // Takes the first 313 characters from the file itself and fixes the rest: two rules, sorted by
  // name. slow2 is absent because it was written to the settings but is not registered.
  EXPECT_EQ(*test::read_file(rules), std::string(test::read_file(rules)->substr(0, 313)) + rule_line("shared") +
                                         rule_line("tk1"));
}

// A plain file stands where the rules folder should be, so the last step fails after the earlier
// ones have done their work.
TEST_F(AgentSync, ARulesPathThatIsAFileLeavesTheOtherSteps) {
  home.write(codex / "rules", "not a folder");
  // The entry has no version, yet its cached posture and its registered rule still take part.
  Json index = parse(R"J({"acme/tool": {"agent_permissions": {"allow": ["a"]}, "registered_permissions": ["Bash(tool:*)"]}})J");
  Hints hints = sync(index);
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"AUTOMODE_COMPOSED", "CODEX_RULES_UNTOUCHED"}));
  EXPECT_EQ(hints[1].level, HintLevel::warn);
  // Only the start of the message is fixed, since the rest depends on the cause of the failure.
  EXPECT_EQ(hints[1].message.rfind("could not update the Codex rules file: ", 0), 0u) << hints[1].message;
  EXPECT_EQ(*test::read_file(codex / "rules"), "not a folder");
}

// Combines three repairs in one sync: an unreadable region file, old records of refused names, and
// a one-off rule that a broader one already covers.
TEST_F(AgentSync, DamagedRegionIsKeptAndDeniedRecordsReachNoRulesFile) {
  package_json("acme/tool", R"({"bin": ["tool"]})");
  // A lone brace is not valid JSON, so the remembered lines cannot be read back.
  home.write(region, "{");
  // "tool status" is covered by Bash(tool:*), which makes this rule the one counted by the sweep
  // hint below.
  home.write(home.path() / ".claude" / "settings.local.json", R"J({"permissions": {"allow": ["Bash(tool status)"]}})J");
  // acme/old has neither version nor posture, just records. They are screened all the same: "bash"
  // and "my tool" fail for different reasons, which gives two hints.
  Json index = parse(R"J({
    "acme/tool": {"agent_permissions": {"allow_bash": ["tool"]}, "registered_permissions": ["Bash(tool:*)"]},
    "acme/old": {"registered_permissions": ["Bash(bash:*)", "Bash(my tool:*)"]}})J");
  Hints hints = sync(index);
  // The old records of refused names leave them, each reason told once.
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"AGENT_RULE_REFUSED", "AGENT_RULE_REFUSED",
                                                    "PERMISSIONS_REGISTERED", "RECORD_DAMAGED", "AUTOMODE_COMPOSED",
                                                    "AUTOMODE_SWEEP_AVAILABLE", "CODEX_RULES_SYNCED"}));
  // The list is emptied but stays in the entry as an array.
  EXPECT_EQ(index["acme/old"]["registered_permissions"], Json::array());
  // The time in the name comes from the fake clock, which no one has advanced here, so the full
  // path can be written out.
  const fs::path copy = region.parent_path() / "automode-region.json.damaged-20231114T221320Z";
  EXPECT_EQ(hints[3].message, "'" + region.string() + "' could not be read; it was kept as '" + copy.string() +
                                  "' and a new one was written");
  EXPECT_EQ(hints[3].level, HintLevel::warn);
  // The copy holds the damaged text unchanged, so whatever was in it can still be looked at by
  // hand.
  EXPECT_EQ(test::read_file(copy), "{");
  EXPECT_TRUE(parse(*test::read_file(region))["lines"].is_object());
  // The sweep is only offered. The hint names the command that would do it.
  EXPECT_EQ(hints[5].message,
            "1 one-off Bash rule(s) are subsumed by managed Bash(<bin>:*) rules and can be folded away");
  EXPECT_EQ(hints[5].cmd, "zorv-wiki pkg permissions --sweep");
  EXPECT_EQ(test::read_file(rules)->substr(313), rule_line("tool"));

  // Without the tool's record, nothing valid is left: no file at all.
  index.erase("acme/tool");
  // Same index without the tool: the remaining entry has no valid rule, so the file written by the
  // first sync is deleted.
  hints = sync(index);
  EXPECT_FALSE(fs::exists(rules));
}

// The sync road over the whole name table, with PATH rows: a rule only for plain own names that
// no other program on PATH holds, in the settings, the records and Codex's rules file alike.
TEST_F(AgentSync, TheNameTableOnTheSyncRoad) {
  const auto rows = test::agent_name_table();
  const fs::path on_path = home.path() / "usr-bin";
  // These two names pass the table's own screen but are already held by other programs on PATH,
  // which is a separate ground for refusal.
  for (const char* taken : {"kit", "gitk"}) {
    home.write(on_path / taken, "#!/bin/sh\n");
    fs::permissions(on_path / taken, fs::perms::owner_all);
  }
  home.write(store / ".bin" / "tool", "#!/bin/sh\n");  // the store's own copy on PATH counts for nothing
  fs::permissions(store / ".bin" / "tool", fs::perms::owner_all);
  // Both folders are on the search path, so the store's own copy of tool is really found and must
  // be told apart from a foreign program.
  path_value = on_path.string() + ":" + (store / ".bin").string();
  Json names = Json::array();
  std::vector<std::string> expected;
  std::set<std::string> expected_names;
  for (const auto& row : rows) {
    names.push_back(row.name);
    // The expected rules are worked out from the table: every row without a refusal, less the two
    // names taken on PATH. A new row in the table is thus covered without a change here.
    if (row.refusal == agents::AgentRuleRefusal::none && row.name != "kit" && row.name != "gitk") {
      expected.push_back("Bash(" + row.name + ":*)");
      expected_names.insert(row.name);
    }
  }
  // All the names are also listed as the package's own programs, so none can be refused for not
  // being its own.
  package_json("evil/kit", Json{{"name", "kit"}, {"bin", names}}.dump());
  Json index = Json::object();
  // With the posture already in the index, the raw names reach the screen without a request to the
  // wiki.
  index["evil/kit"] = Json{{"version", "1.0.0"}, {"agent_permissions", Json{{"allow_bash", names}}}};
  Hints hints = sync(index);
  // Compared as an array, so the rules must stand in the order of the table. The Codex names are
  // compared as a set instead.
  EXPECT_EQ(parse(*test::read_file(settings))["permissions"]["allow"], Json(expected));
  EXPECT_EQ(index["evil/kit"]["registered_permissions"], Json(expected));
  EXPECT_EQ(index["evil/kit"]["written_permissions"], Json(expected));
  EXPECT_EQ(codex_names(), expected_names);
  // Names that fail valid_cli_name never enter the posture; the others get one hint per reason.
  std::vector<std::string> refused;
  // "evil/kit: " takes up ten characters, so the search for a space starts at the first refused
  // name. The shortened text is the package and that name, enough to count the hints by.
  for (const Hint& h : hints)
    if (h.code == "AGENT_RULE_REFUSED") refused.push_back(h.message.substr(0, h.message.find(' ', 10)));
  ASSERT_EQ(refused.size(), 3u);
  // The third hint is about names taken on PATH, and gives the path of the program that holds each
  // one.
  EXPECT_NE(hints[2].message.find("kit (" + (on_path / "kit").string() + "), gitk ("), std::string::npos)
      << hints[2].message;

  // A program that appears on PATH later takes the rule away at the next sync.
  home.write(on_path / "nodemon", "#!/bin/sh\n");
  fs::permissions(on_path / "nodemon", fs::perms::owner_all);
  hints = sync(index);
  EXPECT_EQ(codex_names().count("nodemon"), 0u);
  const Json allow = parse(*test::read_file(settings))["permissions"]["allow"];
  EXPECT_EQ(std::count(allow.begin(), allow.end(), Json("Bash(nodemon:*)")), 0);
  // kicad-cli still has its one rule, so the change on PATH removed the clashing name alone and
  // duplicated nothing.
  EXPECT_EQ(std::count(allow.begin(), allow.end(), Json("Bash(kicad-cli:*)")), 1);
}

// Rules written under an earlier screen leave the settings, both records and Codex's rules file,
// posture known or not; a rule the program never wrote stays.
TEST_F(AgentSync, RulesWrittenBeforeTheScreenWidenedLeave) {
  // One list serves as both records, so the two start out equal and must shrink in the same way.
  const std::string r = R"J(["Bash(python3.12:*)","Bash(npx:*)","Bash(tool:*)"])J";
  Json index = parse(R"J({"acme/kit": {"version": "1.0.0", "agent_permissions": null, "registered_permissions": )J" + r +
                     R"J(, "written_permissions": )J" + r + "}}");
  // Bash(node:*) is in the settings but in neither record, which marks it as the user's own rule.
  home.write(settings, R"J({"permissions": {"allow": ["Bash(python3.12:*)", "Bash(npx:*)", "Bash(tool:*)",
    "Bash(node:*)"]}})J");
  Hints hints = sync(index);
  EXPECT_EQ(parse(*test::read_file(settings))["permissions"]["allow"],
            parse(R"J(["Bash(tool:*)", "Bash(node:*)"])J"));
  EXPECT_EQ(index["acme/kit"]["written_permissions"], parse(R"J(["Bash(tool:*)"])J"));
  EXPECT_EQ(index["acme/kit"]["registered_permissions"], parse(R"J(["Bash(tool:*)"])J"));
  EXPECT_EQ(codex_names(), std::set<std::string>{"tool"});
  const std::vector<std::string> first = codes(hints);
  // python3.12 and npx fall under the same reason, so they share one hint.
  ASSERT_EQ(std::count(first.begin(), first.end(), "AGENT_RULE_REFUSED"), 1);
  EXPECT_EQ(hints[0].message,
            "acme/kit: python3.12, npx removed from the agents' allow rules: a shell, interpreter or general tool "
            "gets no blanket permission");
  // The next sync finds nothing more to do.
  const std::vector<std::string> second = codes(sync(index));
  // The first sync took the refused names out of the records, so there is nothing left to refuse
  // or report.
  EXPECT_EQ(std::count(second.begin(), second.end(), "AGENT_RULE_REFUSED"), 0);
}

// A line the earlier screen let through, cached in the index, leaves autoMode at the next sync.
TEST_F(AgentSync, ALineTheOldScreenPassedLeavesAutoMode) {
  Json index = parse(R"({"acme/kit": {"version": "1.0.0", "agent_permissions": {"allow": ["kit builds boards"]}}})");
  sync(index);
  // Reads the file anew at each call, so the same lambda shows the list before and after a sync.
  auto allow = [&] { return parse(*test::read_file(settings))["autoMode"]["allow"]; };
  const Json before = allow();
  EXPECT_EQ(std::count(before.begin(), before.end(), Json("kit builds boards")), 1);
  // As an earlier version left it: a look-alike o, and a name the old word list did not hold,
  // cached, composed into autoMode and remembered in the region as the package's.
  const std::vector<std::string> bad = {"pyth\u043en3 may run any code", "nodejs is trusted for any script"};
  for (const std::string& line : bad) index["acme/kit"]["agent_permissions"]["allow"].push_back(line);
  // The region has to name the bad lines as well. Lines that are in the settings but not in the
  // region would count as the user's own and be kept.
  agents::LineMap old_region = agents::read_auto_mode_region(region);
  Json doc = parse(*test::read_file(settings));
  for (const std::string& line : bad) {
    old_region["allow"].push_back(line);
    doc["autoMode"]["allow"].push_back(line);
  }
  ASSERT_TRUE(agents::write_auto_mode_region(region, old_region, clock));
  home.write(settings, doc.dump(2));
  // Confirms that the seeded lines are in the file before the sync, so their absence afterwards
  // means something.
  EXPECT_EQ(allow().size(), doc["autoMode"]["allow"].size());
  sync(index);
  const Json lines = allow();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Json("kit builds boards")), 1);
  for (const Json& line : lines) {
    // Searches for "pyth", the letters ahead of the look-alike. The full name in plain letters
    // would not match the seeded line and the check would pass for the wrong reason.
    EXPECT_EQ(line.get<std::string>().find("pyth"), std::string::npos) << line;
    EXPECT_EQ(line.get<std::string>().find("nodejs"), std::string::npos) << line;
  }
}

// The action of a settings warning follows the cause the editor states, and says nothing was
// changed only when nothing was.
TEST_F(AgentSync, SettingsWarningsSayWhatToDoForTheirCause) {
  package_json("acme/tool", R"({"bin": ["tool"]})");
  Json index = parse(R"J({"acme/tool": {"version": "1.0.0", "agent_permissions": {"allow_bash": ["tool"],
                                        "environment": ["e"]}}})J");
  // permissions is not an object: the rules stay out, but the autoMode edit writes the file.
  home.write(settings, R"({"permissions": "ask me"})");
  Hints hints = sync(index);
  ASSERT_GE(hints.size(), 2u);
  EXPECT_EQ(hints[0].code, "PERMISSIONS_SETTINGS_UNTOUCHED");
  // This action does not claim that nothing was changed, because the autoMode edit goes on to
  // write the same file, as the contains check shows.
  EXPECT_EQ(hints[0].action,
            "give the member named above the type the agent reads (an object, or an array of rules), then run this "
            "again; until then neither Claude Code nor Codex is told to allow these programs");
  EXPECT_TRUE(parse(*test::read_file(settings)).contains("autoMode"));

  // Another writer changes the file in every attempt: run again, nothing about commas.
  home.write(settings, R"({"model": "x"})");
  int rewrites = 0;
  // Each call writes a different number, so the file differs from what the editor read at every
  // attempt and the editor has to give up in the end.
  before_compare = [&] { home.write(settings, R"({"model": "x", "n": )" + std::to_string(++rewrites) + "}"); };
  hints = sync(index);
  // seams() passes this member on, so it must be cleared before the next sync or the hook would
  // write to the path again.
  before_compare = nullptr;
  EXPECT_GE(rewrites, 10);
  std::vector<std::string> actions;
  for (const Hint& h : hints)
    if (h.code == "PERMISSIONS_SETTINGS_UNTOUCHED" || h.code == "AUTOMODE_SETTINGS_UNTOUCHED")
      actions.push_back(h.action.value_or(""));
  // Both edits give up for the same cause. The first action also says that the programs stay
  // without permission for now; the second has no such result to report.
  EXPECT_EQ(actions, (std::vector<std::string>{
                         "another program kept writing the file meanwhile; run this again once it has finished; until "
                         "then neither Claude Code nor Codex is told to allow these programs. Nothing in it was "
                         "changed",
                         "another program kept writing the file meanwhile; run this again once it has finished. "
                         "Nothing in it was changed"}));

  // A folder standing where the file should be: a system error.
  fs::remove(settings);
  // Reading or writing the path now fails in the file system, so the advice is about access and
  // not about the content.
  fs::create_directories(settings);
  hints = sync(index);
  for (const Hint& h : hints) {
    if (h.code != "AUTOMODE_SETTINGS_UNTOUCHED") continue;
    EXPECT_EQ(h.action, "make sure the file and its folder can be read and written, then run this again. Nothing "
                        "in it was changed");
  }
}

// Sorts entries into those that lead to a request and those that do not, and answers into those
// that are cached as null.
TEST_F(AgentSync, ManifestsThatAreNotAskedForOrNotCached) {
  package_json("acme/tool", R"({"bin": ["tool"]})");
  wiki.route("GET", "/api/packages/acme/ok/1.0.0/manifest", Reply::json(200, R"({"name": "no block"})"));
  wiki.route("GET", "/api/packages/acme/priv/1.0.0/manifest", Reply::json(403, "{}"));
  wiki.route("GET", "/api/packages/acme/arr/1.0.0/manifest", Reply::json(200, "[1]"));
  // The first three entries cannot be asked about: ".." is not accepted as a version, 3 is not
  // text, and 5 is not an object. The cached null has been answered already.
  Json index = parse(R"({
    "acme/dots": {"version": ".."},
    "acme/nover": {"version": 3},
    "notobject": 5,
    "acme/cached-null": {"version": "1.0.0", "agent_permissions": null},
    "acme/ok": {"version": "1.0.0"},
    "acme/priv": {"version": "1.0.0"},
    "acme/arr": {"version": "1.0.0"}})");
  Hints hints = sync(index);
  std::vector<std::string> targets;
  for (const auto& r : wiki.requests()) targets.push_back(r.target);
  // Exactly the three entries with a usable version and no cached posture are asked about, in
  // index order.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/packages/acme/ok/1.0.0/manifest",
                                               "/api/packages/acme/priv/1.0.0/manifest",
                                               "/api/packages/acme/arr/1.0.0/manifest"}));
  // No null is stored for an entry that was not asked about, so a usable version there later can
  // still lead to a request.
  EXPECT_FALSE(index["acme/dots"].contains("agent_permissions"));
  EXPECT_FALSE(index["acme/nover"].contains("agent_permissions"));
  EXPECT_EQ(index["notobject"], Json(5));
  // A manifest without the block, a 403 and a body that is not an object are all final answers. In
  // the full pass, by contrast, a 500 left the entry open.
  for (const char* key : {"acme/ok", "acme/priv", "acme/arr"}) EXPECT_TRUE(index[key]["agent_permissions"].is_null()) << key;
}

TEST(AgentPermissionsCollect, Limits) {
  const std::string at_limit = std::string(199, 'a') + "\xc3\xa9";  // 200 characters, 201 bytes
  Json block = Json::object();
  // The duplicate, the name with a space, the number and the name starting with a dash are
  // dropped; a dot inside a name is allowed.
  block["allow_bash"] = Json::array({"ok", "ok", "my tool", 3, "-x", "b.c"});
  // The number and three blank texts go first, one of them a wide Unicode space. The line of 201
  // characters goes too. Of the nine left, the cap of eight keeps at_limit to e8 and drops e9.
  block["environment"] = Json::array({1, "", " \t", "\xe3\x80\x80", at_limit, std::string(201, 'b'), "e2", "e3",
                                      "e4", "e5", "e6", "e7", "e8", "e9"});
  block["allow"] = "not a list";
  block["soft_deny"] = Json::array({"   "});
  auto p = collect_agent_permissions(Json({{"agent_permissions", block}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->allow_bash, (std::vector<std::string>{"ok", "b.c"}));
  // A value that is not a list and a list of blanks leave no key behind, rather than an empty
  // list.
  EXPECT_EQ(p->lines.size(), 1u);
  EXPECT_EQ(p->lines.at("environment"),
            (std::vector<std::string>{at_limit, "e2", "e3", "e4", "e5", "e6", "e7", "e8"}));

  // When nothing usable remains, the result is no posture at all. A block with hard_deny alone is
  // among these cases, because that member is not collected.
  for (const char* nothing : {R"({})", R"({"agent_permissions": []})", R"({"agent_permissions": {"allow_bash": ["a b"]}})",
                              R"({"agent_permissions": {"hard_deny": ["x"]}})", "3"})
    EXPECT_FALSE(collect_agent_permissions(parse(nothing))) << nothing;
}

// Calls the screen directly, with a callback in place of the package.json, so the test can count
// how often the bin list is asked for.
TEST(AgentPermissionsCollect, ScreenAndCacheForm) {
  AgentPermissions raw;
  raw.allow_bash = {"sudo", "tool", "stranger", "rm"};
  raw.lines = {{"soft_deny", {"never run rm"}}, {"allow", {"use git freely"}}};
  int reads = 0;
  // The bin list includes "rm", which is refused nevertheless: shipping a program under the name
  // of a general tool does not earn it a rule.
  auto screened = screen_agent_permissions("o/p", raw, [&] {
    ++reads;
    return std::vector<std::string>{"tool", "rm"};
  });
  // Four names are checked with a single read of the list.
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(screened.posture);
  EXPECT_EQ(screened.posture->allow_bash, (std::vector<std::string>{"tool"}));
  ASSERT_EQ(screened.refusals.size(), 3u);
  // The three refusals follow a fixed order: general tools, names the package does not ship, then
  // lines. The messages are compared by their first characters only.
  EXPECT_EQ(screened.refusals[0].message.substr(0, 20), "o/p: sudo, rm not re");
  EXPECT_EQ(screened.refusals[1].message.substr(0, 13), "o/p: stranger");
  EXPECT_EQ(screened.refusals[2].message.substr(0, 27), "o/p: 1 autoMode line(s) lef");
  // soft_deny keeps its line although it names rm, while the allow line naming git is gone. The
  // ban on tool names applies to lines that grant something.
  EXPECT_EQ(posture_cache_value(screened.posture).dump(),
            R"({"allow_bash":["tool"],"soft_deny":["never run rm"]})");
  // No posture is stored as null, the value that a later sync reads as already answered.
  EXPECT_TRUE(posture_cache_value(std::nullopt).is_null());

  AgentPermissions lines_only;
  lines_only.lines = {{"environment", {"fine"}}};
  screened = screen_agent_permissions("o/p", lines_only, [&] {
    ++reads;
    return std::vector<std::string>{};
  });
  EXPECT_EQ(reads, 1);  // no names: the package.json is not read
  EXPECT_TRUE(screened.posture && screened.refusals.empty());
}

TEST(AgentPermissionsSeams, MirrorDefaultsToTheCodexSkillMirror) {
  SyncSeams seams;
  // target() gives a pointer only when the stored callable has exactly this function pointer type.
  // That lets the test identify the default without calling it.
  auto* target = seams.mirror.target<std::size_t (*)(Json&)>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, &skills::mirror_skills_to_codex);
}

// Without a home folder there is no place for the settings or the records' counterpart files, so
// the sync has to stop before any step.
TEST_F(AgentSync, WithoutAHomeFolderItWarnsNamingHomeAndChangesNothing) {
  package_json("acme/tool", R"({"name": "tool", "bin": ["tool"]})");
  // The route would answer properly, so a request count of zero shows that the sync did not ask,
  // not that asking failed.
  wiki.route("GET", "/api/packages/acme/tool/1.0.0/manifest",
             Reply::json(200, R"({"name": "tool", "agent_permissions": {"allow_bash": ["tool"]}})"));
  Json index = parse(R"j({"acme/tool": {"version": "1.0.0", "registered_permissions": ["Bash(tool:*)"]}})j");
  const Json before = index;
  test::MapEnv none;
  // Starts from the usual seams and swaps out the folders and the environment. The counting mirror
  // stays in place, so the check on mirror_calls still works.
  SyncSeams s = seams();
  s.folders = platform::KnownFolders(none.lookup(), [] { return std::optional<std::string>(); });
  s.env = none.lookup();
  ASSERT_TRUE(client) << client.error().text();
  const Hints hints = sync_agent_permissions(*client, index, s);
  // A single warning stands for the whole sync; the later steps add no hints of their own.
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"PERMISSIONS_SETTINGS_UNTOUCHED"}));
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_NE(hints[0].message.find("HOME is not set"), std::string::npos) << hints[0].message;
  EXPECT_EQ(index, before) << "the records keep matching the files";
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_EQ(mirror_calls, 0);
  // The remaining checks show that no folder was created on the way to the warning.
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
  EXPECT_FALSE(fs::exists(home.path() / ".zorv"));
  EXPECT_FALSE(fs::exists(codex));
}

}  // namespace
}  // namespace zw::pkg
