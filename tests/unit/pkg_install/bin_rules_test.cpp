// The agent allow rules of a package's programs: which `bin` values qualify, what reaches the
// settings file, and the hints of each outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "commands/pkg/install/bin_rules.h"
#include "support/agent_names.h"
#include "install_fixture.h"
#include "support/json_util.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

// Feeds package manifests to the code that turns `bin` names into agent allow rules, then compares
// three results: the returned rules, the hints and the settings file on disk. The fixture's run
// writes the manifest and calls the registration with its own settings path, environment, store
// folder and warning flag. The settings file and the flag last for a whole test, so later runs see
// what earlier ones left. Tests that need a fresh start remove the settings file between runs.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

class BinRulesTest : public test::InstallFixture {
 protected:
  fs::path settings() const { return home() / ".claude" / "settings.json"; }
  // Each call overwrites the same package.json, so the key changes only the package name that is
  // passed on, not the folder that is read.
  BinRuleRegistration run(const std::string& manifest, Hints& hints, const std::string& key = "acme/tool") {
    put_pkg("package.json", manifest);
    BinRuleSeams seams;
    seams.settings = settings();
    // Stands in for the process-wide "already warned" state. GoogleTest builds a new fixture
    // object for each test, so it starts false every time, yet is shared by all runs within one
    // test.
    seams.untouched_warned = &warned;
    // Only PATH can have a value here; any other variable reads as unset. The names found on PATH
    // thus depend on path_value and not on the machine running the tests.
    seams.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "PATH") return path_value;
      return std::nullopt;
    };
    // The folder given as the package store, which matters to the PATH check: its refusal speaks
    // of programs outside the store.
    seams.store_root = home() / "store";
    return register_bin_permissions(pkg(), key, hints, seams);
  }
  std::optional<std::string> path_value;  // the PATH the name test searches; none by default
  // A missing file and one that does not parse both give an empty list. Tests that care about the
  // difference look at the file itself, with fs::exists or a comparison of its text.
  std::vector<std::string> allow_rules() const {
    auto doc = json::parse(read(settings()).value_or("{}"));
    std::vector<std::string> out;
    if (!doc) return out;
    if (const Json* allow = json::at_pointer(*doc, "/permissions/allow"))
      for (const Json& r : *allow) out.push_back(r.get<std::string>());
    return out;
  }
  std::atomic<bool> warned{false};
};

TEST_F(BinRulesTest, NoProgramNamesLeaveTheSettingsAlone) {
  // Four ways to name no program: an explicit opt-out, no `bin` key, a value of the wrong type,
  // and a manifest that is not JSON. None of them may create the settings file or cause a hint.
  for (const char* manifest : {R"({"bin": false})", R"({"name": "acme/tool"})", R"({"bin": 7})", "not json"}) {
    SCOPED_TRACE(manifest);
    Hints hints;
    const BinRuleRegistration r = run(manifest, hints);
    EXPECT_TRUE(r.rules.empty());
    // An empty `added` means there was nothing to add, while no value at all means the settings
    // could not be changed, as the broken file test expects.
    ASSERT_TRUE(r.added.has_value());
    EXPECT_TRUE(r.added->empty());
    EXPECT_TRUE(hints.empty());
    EXPECT_FALSE(fs::exists(settings()));
  }
}

TEST_F(BinRulesTest, AcceptedNamesAreRegisteredOnceAndCounted) {
  Hints hints;
  // A plain string and a list of strings are both accepted as `bin`; the second run below uses the
  // list form for the same name.
  const BinRuleRegistration r = run(R"({"bin": "tool"})", hints);
  EXPECT_EQ(r.rules, std::vector<std::string>{"Bash(tool:*)"});
  EXPECT_EQ(r.added, std::vector<std::string>{"Bash(tool:*)"});
  EXPECT_EQ(allow_rules(), std::vector<std::string>{"Bash(tool:*)"});
  ASSERT_EQ(codes(hints), std::vector<std::string>{"PERMISSIONS_REGISTERED"});
  EXPECT_EQ(hints[0].message,
            "acme/tool: registered 1 auto-mode allow rule(s) in ~/.claude/settings.json so Claude Code's classifier "
            "cannot stall this CLI: Bash(tool:*)");
  EXPECT_EQ(hints[0].action.value_or(""),
            "uninstall removes exactly these rules; an explicit allow outranks the auto-mode classifier; opt out "
            "with \"bin\": false in package.json (zorv/wiki#141)");

  // Already there: registered, not added, nothing to say.
  Hints again;
  const BinRuleRegistration second = run(R"({"bin": ["tool"]})", again);
  EXPECT_EQ(second.rules, std::vector<std::string>{"Bash(tool:*)"});
  ASSERT_TRUE(second.added.has_value());
  EXPECT_TRUE(second.added->empty());
  EXPECT_TRUE(again.empty());

  // The settings still hold the rule for "tool" from the first run, so the count of 1 in this
  // message covers only what this run added.
  Hints derived;
  run(R"({"bin": ["other"], "bin_derived": true})", derived, "acme/other");
  ASSERT_EQ(derived.size(), 1u);
  EXPECT_NE(derived[0].message.find("registered 1 auto-mode allow rule(s) (derived from the page's install binary) "
                                    "in ~/.claude/settings.json"),
            std::string::npos)
      << derived[0].message;
}

TEST_F(BinRulesTest, RejectedAndDeniedNamesStayOutOfTheSettings) {
  struct Case {
    const char* manifest;
    std::vector<std::string> rules;
    std::vector<std::string> codes;
    const char* first_message;
  };
  // 65 letters are too many for a command name. The other values fail for a leading dash, a space
  // and a glob character.
  const std::string long_name(65, 'a');
  const std::string long_manifest = R"({"bin": [")" + long_name + R"(", "-x", "a b", "a*"]})";
  // The first row shows that a repeated name gives one rule and that a path is rejected beside it.
  // A null message leaves the text unchecked in the loop; the end of the test checks the texts for
  // those two manifests.
  const Case cases[] = {
      {R"({"bin": ["tool", "tool", "./bin/tool"]})",
       {"Bash(tool:*)"},
       {"BIN_REJECTED", "PERMISSIONS_REGISTERED"},
       "acme/tool: bin value(s) not registered as allow rules (must be a bare command name, no "
       "paths/spaces/globs; set \"bin\": false to opt out of registration entirely): ./bin/tool"},
      {long_manifest.c_str(), {}, {"BIN_REJECTED"}, nullptr},
      {R"({"bin": "bash"})",
       {},
       {"AGENT_RULE_REFUSED"},
       "acme/tool: bash not registered as allow rules: a shell, interpreter or general tool gets no blanket "
       "permission"},
      {R"({"bin": ["./x", "git", "tool", "rm"]})",
       {"Bash(tool:*)"},
       {"BIN_REJECTED", "AGENT_RULE_REFUSED", "PERMISSIONS_REGISTERED"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Without this, a rule for "tool" left by an earlier row would count as already present, and
    // the expected PERMISSIONS_REGISTERED hint would not appear.
    fs::remove(settings());
    Hints hints;
    const BinRuleRegistration r = run(c.manifest, hints);
    EXPECT_EQ(r.rules, c.rules);
    EXPECT_EQ(codes(hints), c.codes);
    EXPECT_EQ(allow_rules(), c.rules);
    if (c.first_message != nullptr && !hints.empty()) {
      EXPECT_EQ(hints[0].message, c.first_message);
    }
    for (const Hint& h : hints)
      if (h.code != "PERMISSIONS_REGISTERED") {
        EXPECT_EQ(h.level, HintLevel::warn);
        EXPECT_FALSE(h.action.has_value());
        EXPECT_FALSE(h.cmd.has_value());
      }
  }
  // A version suffix does not get a denied program through: python3.12, node20 and pip-3.11 are
  // refused like their base names. nodemon merely begins with "node" and is allowed. Bash5 is
  // refused for its capital letter, a separate reason and so a separate hint.
  Hints widened;
  fs::remove(settings());
  run(R"({"bin": ["find", "awk", "make", "npx", "pip", "busybox", "tclsh", "chmod", "docker", "python3.12",
                  "node20", "Bash5", "pip-3.11", "kicad-cli", "nodemon"]})",
      widened);
  EXPECT_EQ(allow_rules(), (std::vector<std::string>{"Bash(kicad-cli:*)", "Bash(nodemon:*)"}));
  EXPECT_EQ(codes(widened),
            (std::vector<std::string>{"AGENT_RULE_REFUSED", "AGENT_RULE_REFUSED", "PERMISSIONS_REGISTERED"}));
  EXPECT_EQ(widened.at(0).message,
            "acme/tool: Bash5 not registered as allow rules: a blanket rule is given only to a plain name (ASCII "
            "lower-case letters, digits, '-', '_' and '.', beginning with a letter)");
  EXPECT_EQ(widened.at(1).message,
            "acme/tool: find, awk, make, npx, pip, busybox, tclsh, chmod, docker, python3.12, node20, pip-3.11 "
            "not registered as allow rules: a shell, interpreter or general tool gets no blanket permission");
  Hints hints;
  run(long_manifest, hints);
  // Cuts the message after the first "): ", which closes the explanation in brackets, so that only
  // the list of rejected values is compared, in manifest order.
  EXPECT_EQ(hints.at(0).message.substr(hints[0].message.find("): ") + 3), long_name + ", -x, a b, a*");
  Hints denied;
  run(R"({"bin": ["./x", "git", "tool", "rm"]})", denied);
  EXPECT_EQ(denied.at(1).message,
            "acme/tool: git, rm not registered as allow rules: a shell, interpreter or general tool gets no blanket "
            "permission");
}

// The install road over the whole name table, with PATH rows: only plain own names, and no name
// that another program on PATH already holds, get a rule.
TEST_F(BinRulesTest, TheNameTableOnTheInstallRoad) {
  const auto rows = test::agent_name_table();
  const fs::path on_path = home() / "usr-bin";
  fs::create_directories(on_path);
  // Both names pass the name rules of the table, so only the file on PATH can refuse them. The
  // permissions include the execute bit, which makes them count as programs.
  for (const char* taken : {"kit", "gitk"}) {
    put(on_path / taken, "#!/bin/sh\n");
    fs::permissions(on_path / taken, fs::perms::owner_all);
  }
  path_value = on_path.string();
  Json bins = Json::array();
  std::vector<std::string> expected;
  std::size_t rejected = 0;
  // One manifest carries the whole table. The expected rules are collected in table order, so the
  // comparison also requires that registration keeps the order of `bin`.
  for (const auto& row : rows) {
    bins.push_back(row.name);
    if (row.refusal == agents::AgentRuleRefusal::invalid) ++rejected;
    if (row.refusal == agents::AgentRuleRefusal::none && row.name != "kit" && row.name != "gitk")
      expected.push_back("Bash(" + row.name + ":*)");
  }
  Hints hints;
  const BinRuleRegistration r = run(Json{{"bin", bins}}.dump(), hints);
  EXPECT_EQ(r.rules, expected);
  EXPECT_EQ(allow_rules(), expected);
  // One hint per reason: the rejected values, the names that are not plain, the denied
  // programs, the names another program holds (each with the path found).
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"BIN_REJECTED", "AGENT_RULE_REFUSED", "AGENT_RULE_REFUSED",
                                                    "AGENT_RULE_REFUSED", "PERMISSIONS_REGISTERED"}));
  // Keeps the table honest: the rejected group must hold at least ten names, so the test cannot
  // pass on a table that has lost them.
  EXPECT_GE(rejected, 10u);
  EXPECT_EQ(hints[3].message, "acme/tool: kit (" + (on_path / "kit").string() + "), gitk (" +
                                  (on_path / "gitk").string() +
                                  ") not registered as allow rules: a program of that name is already on PATH, "
                                  "outside the package store, and the rule would let the agent run it");
}

TEST_F(BinRulesTest, ABrokenSettingsFileIsReportedOncePerProcessAndKept) {
  // The comma before the closing bracket makes this invalid JSON. The raw string needs its own
  // delimiter because the text contains a bracket followed by a quote, which would end a plain
  // one.
  const std::string broken = R"j({"permissions": {"allow": ["Bash(x:*)",]}})j";
  put(settings(), broken);
  Hints hints;
  const BinRuleRegistration first = run(R"({"bin": "tool"})", hints);
  // A second package meets the same broken file. Its rules are still returned, but the shared flag
  // is already set, so the hints keep the single entry that names acme/tool.
  const BinRuleRegistration second = run(R"({"bin": ["lib", "tool2"]})", hints, "acme/lib");
  EXPECT_EQ(first.rules, std::vector<std::string>{"Bash(tool:*)"});
  EXPECT_FALSE(first.added.has_value());
  EXPECT_EQ(second.rules, (std::vector<std::string>{"Bash(lib:*)", "Bash(tool2:*)"}));
  EXPECT_FALSE(second.added.has_value());
  ASSERT_EQ(codes(hints), std::vector<std::string>{"PERMISSIONS_SETTINGS_UNTOUCHED"});
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_TRUE(hints[0].message.starts_with("acme/tool: could not register allow rules: ")) << hints[0].message;
  EXPECT_EQ(hints[0].cmd.value_or(""), "zorv-wiki pkg permissions");
  EXPECT_EQ(hints[0].action.value_or(""),
            "fix the file (often a stray comma or a missing quote), then run this again; Claude Code may ask before "
            "running Zorv CLIs until then. Nothing in it was changed");
  // The text must match exactly, as the user still has to repair this file by hand.
  EXPECT_EQ(read(settings()), broken);
}

}  // namespace
}  // namespace zw::pkg
