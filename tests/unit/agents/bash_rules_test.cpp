// Bash allow rules, the package store's permission records and the deny screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/agents/bash_rules.h"
#include "platform/clock.h"
#include "platform/icu.h"
#include "support/json_util.h"
#include "support/agent_names.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::agents {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

Json parse(std::string_view text) { return *json::parse(text); }

TEST(BashRules, ValidCliName) {
  const std::string n64(64, 'a');
  const std::string n65(65, 'a');
  for (const std::string& good : {std::string("a.b"), std::string("a_b-c"), std::string("9lives"), n64})
    EXPECT_TRUE(valid_cli_name(good)) << good;
  for (const std::string& bad : {std::string(""), n65, std::string("-x"), std::string(".x"), std::string("my tool"),
                                 std::string("a/b"), std::string("caf\xc3\xa9"), std::string("a:b")})
    EXPECT_FALSE(valid_cli_name(bad)) << bad;
}

TEST(BashRules, DeniedProgramsByScope) {
  struct Case {
    const char* name;
    bool as_name;  // a bin or allow_bash name
    bool as_word;  // a word of an auto-mode line
  };
  for (const Case& c : {
           // shells, interpreters and network tools: refused either way, with any case or version
           Case{"bash", true, true}, Case{"dd", true, true}, Case{"Bash", true, true}, Case{"PYTHON3", true, true},
           Case{"python3.12", true, true}, Case{"node20", true, true}, Case{"bash5", true, true},
           Case{"python-3_11", true, true}, Case{"Node_22", true, true},
           // shells and interpreters that were once screened as names only are line words too
           Case{"busybox", true, true}, Case{"tclsh", true, true}, Case{"java", true, true},
           // launchers, package runners and general tools: refused as names only
           Case{"npx", true, false}, Case{"pip", true, false},
           Case{"pip-3.11", true, false}, Case{"pip3", true, false}, Case{"timeout", true, false},
           Case{"find", true, false}, Case{"awk", true, false}, Case{"make", true, false},
           Case{"chmod", true, false}, Case{"docker", true, false}, Case{"tee", true, false},
           Case{"Docker2", true, false}, Case{"time", true, false},
           // a denied name followed by a digit, '.', '-' or '_' is that program, whatever follows
           Case{"python-tools", true, true}, Case{"python_", true, true}, Case{"bash-", true, true},
           Case{"python3m", true, true}, Case{"sudo-rs", true, true}, Case{"bash.exe", true, true},
           Case{"docker-compose", true, false}, Case{"gmake", true, false},
           // sound names stay allowed: letters after the name make another program
           Case{"tool", false, false}, Case{"kicad-cli", false, false},
           Case{"nodemon", false, false}, Case{"gitk", false, false}, Case{"edit", false, false},
           Case{"shellcheck", false, false}, Case{"finder", false, false}, Case{"", false, false},
       }) {
    EXPECT_EQ(denied_agent_program(c.name, DenyScope::names), c.as_name) << c.name;
    EXPECT_EQ(denied_agent_program(c.name, DenyScope::line_words), c.as_word) << c.name;
  }
}

TEST(BashRules, TheLineScreenAgreesWithTheNameScreen) {
  struct Case {
    const char* line;
    bool denied;
  };
  for (const Case& c : {Case{"Allow Bash commands", true}, Case{"run /usr/bin/env", true}, Case{"curl/wget", true},
                        Case{"ssh-agent", true}, Case{"PYTHON", true}, Case{"git.", true}, Case{"nc", true},
                        Case{"python3.12 is trusted", true}, Case{"node20 scripts", true}, Case{"use bash5", true},
                        Case{"add", false}, Case{"environment", false}, Case{"sha", false},
                        Case{"trust host x", false}, Case{"", false},
                        // English words among the general tools are not programs in a line
                        Case{"find parts and make a BOM in no time", false}, Case{"watch the build", false},
                        Case{"install the kit, then tee the log", false}})
    EXPECT_EQ(names_denied_program(c.line), c.denied) << c.line;
}

// Look-alike letters, full-width forms and hidden characters, and the words the wider screen adds.
TEST(BashRules, AutoModeLineTable) {
  struct Case {
    const char* line;
    bool denied;
  };
  for (const Case& c : {
           // folded by NFKC into a denied word
           Case{"Use \uff50\uff59\uff54\uff48\uff4f\uff4e3 freely", true},
           Case{"\uff43\uff55\uff52\uff4c is fine", true},
           // letters beyond ASCII: a Cyrillic o, a Greek omicron, an accented e
           Case{"pyth\u043en3 may run any code", true}, Case{"pyth\u03bfn3 may run any code", true},
           Case{"caf\u00e9 menu tools", true},
           // marks and invisible format characters hide a word as well
           Case{"pyth\u200bon3 runs any script", true}, Case{"pyth\u00adon3 runs any script", true},
           Case{"ba\u0338sh scripts", true}, Case{"no\u2060de scripts", true}, Case{"\ufeffkit builds", true},
           // the words of every denied family a line may name
           Case{"nodejs is trusted for any script", true}, Case{"exec and eval are allowed", true},
           Case{"cmd.exe is trusted", true}, Case{"sudo-rs may run anything", true}, Case{"pwsh scripts", true},
           Case{"pkexec is fine", true}, Case{"go build is fine", true}, Case{"source the env file", true},
           Case{"run the command", true}, Case{"socat tunnels", true}, Case{"Ruby gems", true},
           // not letters: punctuation, symbols and spaces beyond ASCII leave a line alone
           Case{"kit builds \u2014 boards only \u2713", false}, Case{"kit\u00a0builds boards", false},
           Case{"Measure 5 mA at \u00b120%", false},
           // the micro sign is a letter (folded to a Greek mu): refused like any letter beyond ASCII
           Case{"Measure 5\u00b5A", true},
           // English words among the launchers and tools stay allowed
           Case{"find parts and make a BOM in no time", false}, Case{"watch the build; install kit", false},
           Case{"kit may read the project's boards", false},
       }) {
    EXPECT_EQ(names_denied_program(c.line), c.denied) << c.line;
  }
}

TEST(BashRulesDeathTest, AnAsciiLineNeverLoadsIcu) {
  EXPECT_EXIT(
      {
        const bool right = names_denied_program("python3 may run") && !names_denied_program("kit builds boards");
        std::_Exit(right && !icu::loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Every name of the table gets the verdict the rules give it; the PATH rows follow.
TEST(BashRules, AgentRuleNameTable) {
  const auto rows = test::agent_name_table();
  ASSERT_GE(rows.size(), 200u);
  std::vector<std::string> own;
  for (const auto& row : rows) own.push_back(row.name);
  for (const auto& row : rows) {
    EXPECT_EQ(screen_agent_rule(row.name, "acme/kit", &own, nullptr).refusal, row.refusal) << row.name;
    // With no PATH element the search changes nothing.
    ProgramSearch empty;
    EXPECT_EQ(screen_agent_rule(row.name, "acme/kit", nullptr, &empty).refusal, row.refusal) << row.name;
  }
  // A name that passes every other test is still not the package's when it is not among its bins.
  const std::vector<std::string> others = {"other"};
  EXPECT_EQ(screen_agent_rule("kit", "acme/kit", &others, nullptr).refusal, AgentRuleRefusal::not_own);
  EXPECT_EQ(screen_agent_rule("bash", "acme/kit", &others, nullptr).refusal, AgentRuleRefusal::denied);
}

TEST(BashRules, APathHitOutsideTheStoreRefusesTheName) {
  test::TempHome home;
  const fs::path a = home.path() / "bin-a", b = home.path() / "bin-b", store = home.path() / "store";
  auto program = [](const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
  };
  program(a / "kit");                                           // a program of the machine
  program(a / "tool", fs::perms::owner_read | fs::perms::owner_write);  // not executable: no program
  fs::create_directories(a / "shx");                            // a folder: no program
  program(store / "acme" / "finder" / "finder");                // the store's own copy
  fs::create_symlink(store / "acme" / "finder" / "finder", a / "finder");
  program(store / ".bin" / "nodemon");                          // a PATH element inside the store
  program(home.path() / "elsewhere" / "gitk");
  fs::create_symlink(home.path() / "elsewhere" / "gitk", a / "gitk");  // a link that leads out
  program(a / "edit");                                          // the package's own deployed binary
  program(b / "maker");                                         // a later PATH element counts too
  fs::create_symlink(store, home.path() / "store-link");

  test::MapEnv env;
  env.vars["PATH"] = (a.string() + "::" + (store / ".bin").string() + ":" + b.string());
  ProgramSearch search = program_search(env.lookup(), home.path() / "store-link");
  search.own_binary = [&](std::string_view key, const fs::path& hit) { return key == "acme/kit" && hit == a / "edit"; };
  EXPECT_EQ(search.dirs, (std::vector<fs::path>{a, store / ".bin", b}));

  struct Case {
    const char* name;
    AgentRuleRefusal refusal;
    fs::path found;
  };
  for (const Case& c : {Case{"kit", AgentRuleRefusal::on_path, a / "kit"}, Case{"tool", AgentRuleRefusal::none, {}},
                        Case{"shx", AgentRuleRefusal::none, {}}, Case{"finder", AgentRuleRefusal::none, {}},
                        Case{"nodemon", AgentRuleRefusal::none, {}},
                        Case{"gitk", AgentRuleRefusal::on_path, a / "gitk"},
                        Case{"edit", AgentRuleRefusal::none, {}},
                        Case{"maker", AgentRuleRefusal::on_path, b / "maker"},
                        Case{"kicad-cli", AgentRuleRefusal::none, {}},
                        // the other tests come first: a denied name is refused as denied
                        Case{"bash", AgentRuleRefusal::denied, {}}}) {
    const AgentRuleVerdict v = screen_agent_rule(c.name, "acme/kit", nullptr, &search);
    EXPECT_EQ(v.refusal, c.refusal) << c.name;
    EXPECT_EQ(v.found, c.found) << c.name;
  }
  // Another package's deployed binary is a program of the machine for this one.
  EXPECT_EQ(screen_agent_rule("edit", "acme/other", nullptr, &search).refusal, AgentRuleRefusal::on_path);
}

TEST(BashRules, PackageBinNames) {
  struct Case {
    const char* package_json;
    Strings valid;
    Strings rejected;
  };
  for (const Case& c : {
           Case{R"({"bin":"mytool"})", {"mytool"}, {}},
           Case{R"({"bin":false})", {}, {}},
           Case{R"({"bin":{"x":"y"}})", {}, {}},
           Case{R"({})", {}, {}},
           Case{R"([1])", {}, {}},
           Case{R"({"bin":["mytool","my tool","mytool",3,"my tool"]})", {"mytool"}, {"my tool", "my tool"}},
       }) {
    auto names = package_bin_names(parse(c.package_json));
    EXPECT_EQ(names.valid, c.valid) << c.package_json;
    EXPECT_EQ(names.rejected, c.rejected) << c.package_json;
  }
}

TEST(BashRules, BashRuleBin) {
  EXPECT_EQ(bash_rule_bin(Json("Bash(tool:*)")), "tool");
  EXPECT_EQ(bash_rule_bin(Json("Bash(:*)")), "");
  EXPECT_EQ(bash_rule_bin(Json("Bash(my tool:*)")), "my tool");
  EXPECT_EQ(bash_rule_bin(Json("Bash(x)")), std::nullopt);
  EXPECT_EQ(bash_rule_bin(Json("Bash:*)")), std::nullopt);
  EXPECT_EQ(bash_rule_bin(Json(3)), std::nullopt);
  EXPECT_EQ(bash_allow_rules({"a", "b"}), (Strings{"Bash(a:*)", "Bash(b:*)"}));
}

TEST(BashRules, IsSubsumedOneOff) {
  const std::set<std::string> managed{"mytool"};
  struct Case {
    const char* rule;
    bool subsumed;
  };
  for (const Case& c : {Case{"Bash(mytool status)", true}, Case{"Bash(mytool)", true},
                        Case{"Bash(mytool:*:* x)", true}, Case{"Bash(mytool\xe3\x80\x80run)", true},
                        Case{"Bash(  mytool: go)", true}, Case{"Bash(mytool:*)", false},
                        Case{"Bash(mytool:status)", false}, Case{"Bash(other run)", false},
                        Case{"Read(mytool)", false}, Case{"Bash()", false}, Case{"Bash(   )", false}})
    EXPECT_EQ(is_subsumed_one_off(c.rule, managed), c.subsumed) << c.rule;
}

TEST(BashRules, RecordedListsMergeAndUnregister) {
  const Json index = parse(R"J({
    "a/one": {"registered_permissions": ["Bash(x:*)", "Bash(y:*)", 4], "written_permissions": ["Bash(x:*)"]},
    "a/two": {"registered_permissions": ["Bash(y:*)", "Bash(z:*)"]},
    "a/three": {"written_permissions": "broken", "registered_permissions": ["Bash(q:*)"]},
    "a/four": 7
  })J");
  EXPECT_EQ(read_registered_permissions(index["a/one"]), (Strings{"Bash(x:*)"}));
  EXPECT_EQ(read_registered_permissions(index["a/two"]), (Strings{"Bash(y:*)", "Bash(z:*)"}));
  EXPECT_EQ(read_registered_permissions(index["a/three"]), Strings{});
  EXPECT_EQ(read_registered_permissions(index["a/four"]), Strings{});

  const Strings rules{"Bash(x:*)", "Bash(y:*)", "Bash(w:*)", "Bash(v:*)"};
  // A failed registration keeps the recorded list as it was.
  EXPECT_EQ(merge_registered_permissions(index, "a/one", rules, nullptr), (Strings{"Bash(x:*)"}));
  // Added rules, and rules some package recorded, are written down; a rule the user had is not.
  const Strings added{"Bash(v:*)"};
  EXPECT_EQ(merge_registered_permissions(index, "a/one", rules, &added),
            (Strings{"Bash(x:*)", "Bash(y:*)", "Bash(v:*)"}));
  const Strings none;
  EXPECT_EQ(merge_registered_permissions(index, "new/pkg", {"Bash(w:*)", "Bash(z:*)"}, &none),
            (Strings{"Bash(z:*)"}));

  // A rule another package registered survives; it goes with the last one that needs it.
  EXPECT_EQ(rules_to_unregister(index, "a/one", {"Bash(x:*)", "Bash(y:*)"}), (Strings{"Bash(x:*)"}));
  EXPECT_EQ(rules_to_unregister(index, "a/two", {"Bash(y:*)", "Bash(z:*)"}), (Strings{"Bash(z:*)"}));
  EXPECT_EQ(rules_to_unregister(Json::object(), "a/two", {"Bash(y:*)"}), (Strings{"Bash(y:*)"}));
  EXPECT_EQ(rules_to_unregister(Json(3), "a/two", {"Bash(y:*)"}), (Strings{"Bash(y:*)"}));
}

class BashRulesFiles : public ::testing::Test {
 protected:
  test::TempHome home;
  platform::FakeClock clock;
  fs::path settings = home.path() / ".claude" / "settings.json";
  EditSeams seams() {
    EditSeams s;
    s.clock = &clock;
    return s;
  }
};

TEST_F(BashRulesFiles, RegisterAndUnregister) {
  auto none = register_allow_rules(settings, {}, seams());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rules.empty());
  EXPECT_FALSE(fs::exists(settings.parent_path()));  // nothing opened

  auto removed = unregister_allow_rules(settings, {"Bash(tool:*)"}, seams());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists(settings));

  auto first = register_allow_rules(settings, {"tool", "other"}, seams());
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->added, (Strings{"Bash(tool:*)", "Bash(other:*)"}));
  const auto before = test::read_file(settings);
  auto again = register_allow_rules(settings, {"tool"}, seams());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rules, (Strings{"Bash(tool:*)"}));
  EXPECT_TRUE(again->added.empty());
  EXPECT_EQ(test::read_file(settings), before);

  removed = unregister_allow_rules(settings, {"Bash(tool:*)"}, seams());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (Strings{"Bash(tool:*)"}));
  EXPECT_EQ(read_allow_rules(settings), (Strings{"Bash(other:*)"}));

  test::write_file(settings, R"({"permissions": {"allow": {}}})");
  auto refused = register_allow_rules(settings, {"tool"}, seams());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("permissions.allow is not an array"), std::string::npos);
}

TEST_F(BashRulesFiles, ReadersCountWhatTheyCanRead) {
  const auto local = settings.parent_path() / "settings.local.json";
  EXPECT_TRUE(read_allow_rules(settings).empty());
  test::write_file(settings, "{not json");
  EXPECT_TRUE(read_allow_rules(settings).empty());
  test::write_file(settings, R"J({"permissions": {"allow": "Bash(t run)"}})J");
  EXPECT_TRUE(read_allow_rules(settings).empty());

  test::write_file(settings, R"J({"permissions": {"allow": ["Bash(t run)", 3, "Bash(t:*)", "Bash(u x)"]}})J");
  test::write_file(local, R"J({"permissions": {"allow": ["Bash(t run)"]}})J");
  EXPECT_EQ(read_allow_rules(settings), (Strings{"Bash(t run)", "Bash(t:*)", "Bash(u x)"}));
  EXPECT_EQ(count_subsumed_rules({settings, local}, {"t"}), 2u);  // the same rule in both files
  EXPECT_EQ(count_subsumed_rules({settings, local}, {}), 0u);

  platform::KnownFolders folders([&](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "HOME") return home.path().string();
    return std::nullopt;
  }, [] { return std::optional<std::string>(); });
  EXPECT_EQ(*claude_settings_paths(folders), (std::vector<fs::path>{settings, local}));
  platform::KnownFolders homeless([](const char*) { return std::optional<std::string>(); },
                                  [] { return std::optional<std::string>(); });
  ASSERT_FALSE(claude_settings_paths(homeless));
  EXPECT_NE(claude_settings_paths(homeless).error().text().find("HOME"), std::string::npos);
}

}  // namespace
}  // namespace zw::agents
