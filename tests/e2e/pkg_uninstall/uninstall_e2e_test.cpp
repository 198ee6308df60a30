// `pkg uninstall` end to end: the real binary removes packages from a store the tests lay out
// (records, package folders, placed project files, skills, Claude Code settings). Every refusal
// is checked before anything goes, so a refused run leaves every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/pkg/install/placement.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::Reply;
using test::parse_json;
using test::hint_codes;

// The digest comes from the program's own pkg::sha1_hex, so the hash in a test record has the same
// form as the one the binary is expected to compare. If no digest comes back, the placeholder can
// never equal a hex digest.
std::string sha1_of(const std::string& bytes) { return pkg::sha1_hex(bytes).value_or("<no sha1>"); }

// Every regular file and link under `root`, with its content (a link: its target).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing root gives an empty map, not an error, so watched() can name folders that a given
  // test never makes. Should a run put something into such a folder, the maps differ.
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The install lock and the cache appear on the first run; they are not package files.
    if (rel.find(".install.lock") != std::string::npos || rel.find(".cache") != std::string::npos) continue;
    // Links are tested first because is_regular_file() follows them: a link to a file would
    // otherwise be recorded with the target's content, and swapping the link for a copy would go
    // unnoticed. The iterator does not descend into linked folders either.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = test::read_file(it->path()).value_or("<unreadable>");
    } else {
      // Folders get a key of their own with a trailing slash, so that losing or gaining an empty
      // folder also shows up as a difference.
      out[rel + "/"] = "";
    }
  }
  return out;
}

// Each test builds `index` and `lock` in memory with install(), writes them with save(), and
// starts the binary with run(). A run never updates the two members, so afterwards they serve as
// the expected content for installed() and lockfile().
struct PkgUninstallE2E : ::testing::Test {
  test::TempHome home;
  test::FakeWiki wiki;
  Json index = Json::object();
  // The lock file names a package in three places: a key under `packages`, an object in `resolved`
  // and a string in `order`. An uninstall has to clear all of them, which is why in_lock() looks
  // in each.
  Json lock = Json{{"packages", Json::object()}, {"resolved", Json::array()}, {"order", Json::array()}};

  PkgUninstallE2E() {
    // A request that no test has routed gets a definite 404 in JSON, so a run's outcome depends
    // only on the routes its test sets up.
    wiki.fallback(Reply::json(404, R"j({"error":"not found"})j"));
    // The folder has to exist before the first run, since run() makes it the working directory.
    fs::create_directories(project());
  }
  fs::path project() const { return home.path() / "proj"; }
  fs::path store() const { return project() / "zorv_modules"; }
  fs::path claude_skills() const { return home.path() / ".claude" / "skills"; }
  fs::path codex_skills() const { return home.path() / ".codex" / "skills"; }

  // A package record (its folder holds one file) and its lock entries; `extra` joins the record.
  void install(const std::string& owner, const std::string& slug, Json extra = Json::object()) {
    const std::string key = owner + "/" + slug;
    // `agent_permissions` is present here, though null, and that counts as a cached posture. Tests
    // that want the closing sync to ask the wiki for a manifest erase the key after install().
    Json record = Json{{"owner", owner}, {"slug", slug}, {"version", "1.0.0"}, {"agent_permissions", nullptr}};
    // Keys in `extra` replace the defaults, so a complete record can be passed as well as a few
    // added fields.
    for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    index[key] = record;
    home.write(store() / owner / slug / "package.json", "{}");
    lock["packages"][key] = Json{{"version", "1.0.0"}};
    // Installing the same key twice overwrites its record and its `packages` entry but appends
    // here and to `order` again. After a reinstall the lock file therefore lists the package
    // twice, and the uninstall must drop both copies for in_lock() to turn false.
    lock["resolved"].push_back(Json{{"name", key}, {"version", "1.0.0"}});
    lock["order"].push_back(key);
  }
  // Nothing install() records reaches the two files until this is called, and a call replaces
  // whatever an earlier run left in them. Records a run removed come back unless the test has
  // dropped them from `index`.
  void save() const {
    home.write(store() / ".installed.json", json::pretty(index));
    home.write(store() / ".lock.json", json::pretty(lock));
  }
  // Everything an uninstall could touch: the project (the store is inside it), the skills and
  // settings folders, and a tree outside all of them.
  std::map<std::string, std::string> watched() const {
    std::map<std::string, std::string> all;
    // The top folder's name is put before each path, so equal relative paths in two trees do not
    // overwrite each other. Folders outside this list are not compared: a test of a refused run
    // must keep the files it cares about under one of them.
    for (const char* top : {"proj", ".claude", ".codex", "outside", "elsewhere", "checkout"})
      for (auto& [rel, content] : tree(home.path() / top)) all[std::string(top) + "/" + rel] = content;
    return all;
  }
  Json installed() const { return parse_json(home.read(store() / ".installed.json").value_or("<gone>")); }
  Json lockfile() const { return parse_json(home.read(store() / ".lock.json").value_or("<gone>")); }

  // Runs the binary in the project folder, with the store passed through ZORVPKG_PREFIX. For
  // example, run({"acme/a", "--force"}) executes `--json pkg uninstall acme/a --force`. Pairs in
  // `env` are set after the defaults.
  CliResult run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    CliRun r(home);
    r.wiki(wiki).cwd(project()).env("ZORVPKG_PREFIX", store().string());
    for (const auto& [name, value] : env) r.env(name, value);
    std::vector<std::string> full = {"--json", "pkg", "uninstall"};
    full.insert(full.end(), args.begin(), args.end());
    return r.run(full);
  }
  // Gives the first hint with this code, or nullptr when there is none or `hints` is missing or no
  // array. The pointer leads into `out` and dies with it, so callers that pass a temporary only
  // compare the result with nullptr.
  static const Json* hint(const Json& out, const std::string& code) {
    const Json* list = json::find(out, "hints");
    if (list == nullptr || !list->is_array()) return nullptr;
    for (const Json& h : *list)
      if (h.value("code", "") == code) return &h;
    return nullptr;
  }
  // One remaining mention is enough for true. EXPECT_FALSE thus proves the package gone from all
  // places, while EXPECT_TRUE proves only that it is left in at least one. The document must have
  // all three top-level keys, because a const lookup does not create them.
  bool in_lock(const Json& l, const std::string& key) const {
    if (l["packages"].contains(key)) return true;
    for (const Json& r : l["resolved"])
      if (r.value("name", "") == key) return true;
    const Json& order = l["order"];
    return std::find(order.begin(), order.end(), Json(key)) != order.end();
  }
};

TEST_F(PkgUninstallE2E, ADependencyIsRefusedThenRemovedWithItsDependentInOneRun) {
  home.write("proj/docs/a.txt", "placed a\n");
  home.write("proj/docs/edited.txt", "the user changed this\n");
  // docs/a.txt is recorded with the hash of what is on disk, docs/edited.txt with the hash of
  // different bytes, which makes it look changed since it was placed. The hash alone decides which
  // of the two the uninstall may delete.
  install("acme", "a",
          Json{{"placed_files", {{"docs/a.txt", sha1_of("placed a\n")}, {"docs/edited.txt", sha1_of("as placed\n")}}},
               {"delivered_skills", {"a-skill"}},
               {"codex_script_skills", {"a-script"}}});
  install("acme", "b", Json{{"dependencies", {{"acme/a", "^1.0.0"}}}});
  install("acme", "keep");
  save();
  for (const fs::path& dir : {claude_skills() / "a-skill", codex_skills() / "a-skill", codex_skills() / "a-script",
                              claude_skills() / "other"})
    home.write(dir / "SKILL.md", "x");
  // The files are kept as text, not parsed, so that even a rewrite with the same records would be
  // caught; a rewritten lock file would at least carry a new time stamp.
  const std::string index_before = home.read(store() / ".installed.json").value_or("");
  const std::string lock_before = home.read(store() / ".lock.json").value_or("");

  const CliResult refused = run({"acme/a"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_NE(refused.err.find("acme/a is required by: acme/b. Re-run with --force to remove it anyway."),
            std::string::npos) << refused;
  EXPECT_TRUE(fs::exists(store() / "acme" / "a" / "package.json"));
  EXPECT_TRUE(fs::exists(project() / "docs" / "a.txt"));
  EXPECT_TRUE(fs::exists(claude_skills() / "a-skill"));
  EXPECT_EQ(home.read(store() / ".installed.json"), index_before);
  EXPECT_EQ(home.read(store() / ".lock.json"), lock_before);

  // The dependent comes first. When acme/a is checked, acme/b has to count as gone already,
  // although the checks run before any folder is removed.
  const CliResult r = run({"acme/b", "acme/a"});
  ASSERT_EQ(r.status, 0) << r;
  // The list follows the order of the arguments.
  EXPECT_EQ(parse_json(r.out)["data"], (Json{{"removed", {"acme/b", "acme/a"}}}));
  EXPECT_FALSE(fs::exists(store() / "acme" / "a"));
  EXPECT_FALSE(fs::exists(store() / "acme" / "b"));
  EXPECT_TRUE(fs::exists(store() / "acme" / "keep" / "package.json"));
  const Json left = installed();
  EXPECT_FALSE(left.contains("acme/a"));
  EXPECT_FALSE(left.contains("acme/b"));
  EXPECT_TRUE(left.contains("acme/keep"));
  const Json l = lockfile();
  EXPECT_FALSE(in_lock(l, "acme/a"));
  EXPECT_FALSE(in_lock(l, "acme/b"));
  EXPECT_TRUE(in_lock(l, "acme/keep"));
  // The untouched placed file goes; the one the user edited stays.
  EXPECT_FALSE(fs::exists(project() / "docs" / "a.txt"));
  EXPECT_EQ(home.read("proj/docs/edited.txt"), "the user changed this\n");
  EXPECT_FALSE(fs::exists(claude_skills() / "a-skill"));
  EXPECT_FALSE(fs::exists(codex_skills() / "a-skill"));
  EXPECT_FALSE(fs::exists(codex_skills() / "a-script"));
  // No record names this skill, so it stands for one the user added and must outlive the packages.
  EXPECT_TRUE(fs::exists(claude_skills() / "other" / "SKILL.md"));
}

TEST_F(PkgUninstallE2E, ForceRemovesTheDependencyAndKeepsItsDependent) {
  install("acme", "a");
  // With --force only the refusal is lifted: acme/b keeps its folder and record even though the
  // dependency it names is no longer there.
  install("acme", "b", Json{{"dependencies", {{"acme/a", "^1.0.0"}}}});
  save();
  const CliResult r = run({"acme/a", "--force"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["removed"], Json::array({"acme/a"}));
  EXPECT_FALSE(fs::exists(store() / "acme" / "a"));
  EXPECT_TRUE(fs::exists(store() / "acme" / "b" / "package.json"));
  EXPECT_TRUE(installed().contains("acme/b"));
  EXPECT_FALSE(installed().contains("acme/a"));
}

// A refusal at a later reference leaves the earlier ones whole: folders, records, lock entries.
TEST_F(PkgUninstallE2E, ALaterRefusalChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Every case starts with acme/c, which could be removed on its own, and fails at the second
  // reference: a package still required, one never installed, and acme/c itself again, which by
  // then counts as gone.
  const std::vector<Case> cases = {
      {{"acme/c", "acme/a"}, "acme/a is required by: acme/b. Re-run with --force to remove it anyway."},
      {{"acme/c", "acme/nosuch"}, "acme/nosuch is not installed"},
      {{"acme/c", "acme/c"}, "acme/c is not installed"},
  };
  home.write("proj/c.txt", "placed c\n");
  install("acme", "a");
  install("acme", "b", Json{{"dependencies", {{"acme/a", "1"}}}});
  // acme/c has a placed file with a matching hash and a skill folder, so a removal begun too early
  // would show in the project and the skills folder as well as in the store.
  install("acme", "c", Json{{"placed_files", {{"c.txt", sha1_of("placed c\n")}}}, {"delivered_skills", {"c-skill"}}});
  save();
  home.write(claude_skills() / "c-skill" / "SKILL.md", "x");
  // One snapshot serves all the cases, because each refused run has to leave exactly the state the
  // next one starts from.
  const auto before = watched();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CliResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
    EXPECT_EQ(watched(), before);
  }
}

TEST_F(PkgUninstallE2E, ABareSlugResolvesOnlyWhenOneRecordHasIt) {
  install("beta", "tool");
  install("acme", "other");
  save();
  {
    SCOPED_TRACE("one match");
    // Only beta/tool has this slug, so the bare name stands for it, and the output gives the full
    // key.
    const CliResult r = run({"tool"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["data"]["removed"], Json::array({"beta/tool"}));
    EXPECT_FALSE(fs::exists(store() / "beta" / "tool"));
  }
  {
    SCOPED_TRACE("two matches");
    install("acme", "tool");
    // The first block removed beta/tool from disk, so it is laid out again beside a new acme/tool.
    // The same bare name now fits two records.
    install("beta", "tool");
    save();
    const CliResult r = run({"tool"});
    EXPECT_EQ(r.status, 1) << r;
    // An ambiguous slug gets the same message as an unknown one, and neither candidate is touched.
    EXPECT_NE(r.err.find("tool is not installed"), std::string::npos) << r;
    EXPECT_TRUE(fs::exists(store() / "acme" / "tool"));
    EXPECT_TRUE(fs::exists(store() / "beta" / "tool"));
  }
  {
    SCOPED_TRACE("the second reference sees the first one gone");
    // Once acme/tool counts as removed, beta/tool is the only record left with the slug, so the
    // bare name that was refused in the block above now resolves.
    const CliResult r = run({"acme/tool", "tool"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["data"]["removed"], Json::array({"acme/tool", "beta/tool"}));
    // `index` still holds the removed records, so the expected value is built from the acme/other
    // entry alone.
    EXPECT_EQ(installed(), (Json{{"acme/other", index["acme/other"]}}));
  }
}

TEST_F(PkgUninstallE2E, AGhostOnlyInTheLockFileIsPruned) {
  install("acme", "kept");
  save();
  // The ghost goes into a copy. `lock` stays without it and is the exact content expected after
  // pruning, apart from the time stamp.
  Json l = lock;
  l["packages"]["acme/ghost"] = Json{{"version", "0.1.0"}};
  l["resolved"].push_back(Json{{"name", "acme/ghost"}, {"version", "0.1.0"}});
  l["order"].push_back("acme/ghost");
  home.write(store() / ".lock.json", json::pretty(l));

  const CliResult r = run({"acme/ghost"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"]["removed"], Json::array({"acme/ghost"}));
  const Json* h = hint(out, "LOCK_GHOST_REMOVED");
  ASSERT_NE(h, nullptr) << r;
  EXPECT_EQ((*h)["message"],
            "acme/ghost was not installed but still haunted the lockfile (resolved/order/packages); pruned so no "
            "ci/install can resurrect it");
  EXPECT_FALSE(in_lock(lockfile(), "acme/ghost"));
  // Every write of the lock file stamps the time it was written.
  Json pruned = lockfile();
  EXPECT_TRUE(pruned.contains("generatedAt") && pruned["generatedAt"].is_string()) << pruned.dump();
  // The stamp differs from run to run, so it is taken out before the comparison. The rest must
  // equal `lock`, which also proves that the entries of acme/kept were not disturbed.
  pruned.erase("generatedAt");
  EXPECT_EQ(pruned, lock);
  EXPECT_TRUE(fs::exists(store() / "acme" / "kept" / "package.json"));
}

TEST_F(PkgUninstallE2E, ARuleAnotherPackageRegistersStaysInTheSettings) {
  install("acme", "a", Json{{"registered_permissions", {"Bash(shared:*)", "Bash(aonly:*)"}}});
  install("acme", "c", Json{{"registered_permissions", {"Bash(shared:*)"}}});
  save();
  home.write(".claude/settings.json",
             R"j({"permissions":{"allow":["Read(x)","Bash(shared:*)","Bash(aonly:*)"]},"theme":"dark"})j");
  const CliResult r = run({"acme/a"});
  ASSERT_EQ(r.status, 0) << r;
  const Json settings = parse_json(home.read(".claude/settings.json").value_or(""));
  // Only Bash(aonly:*) goes. Bash(shared:*) is still registered by acme/c, and Read(x) is in no
  // record, so it is the user's own; both keep their place in the list.
  EXPECT_EQ(settings["permissions"]["allow"], Json::array({"Read(x)", "Bash(shared:*)"}));
  EXPECT_EQ(settings["theme"], "dark");
  // The hint is for settings that could not be changed, so it must be absent when the rule was
  // taken out.
  EXPECT_EQ(hint(parse_json(r.out), "PERMISSIONS_SETTINGS_UNTOUCHED"), nullptr) << r;
}

// A skill folder goes with the last record that claims it: two packages of one store deliver the
// same skill (a fork that still ships it, adopted on install).
TEST_F(PkgUninstallE2E, ASkillAnotherPackageOfTheStoreClaimsStays) {
  install("ada", "tool-kit", Json{{"delivered_skills", {"tk-check"}}});
  install("ada", "bin-kit", Json{{"delivered_skills", {"tk-check", "bk-only"}}});
  save();
  for (const char* agent : {".claude", ".codex"})
    for (const char* skill : {"tk-check", "bk-only"})
      home.write(fs::path(agent) / "skills" / skill / "SKILL.md", std::string("# ") + skill);
  // ada/bin-kit claims both skills. Removing it takes bk-only, which nobody else names, and leaves
  // tk-check to ada/tool-kit.
  const CliResult first = run({"ada/bin-kit"});
  ASSERT_EQ(first.status, 0) << first;
  for (const fs::path& skills : {claude_skills(), codex_skills()}) {
    EXPECT_TRUE(fs::exists(skills / "tk-check" / "SKILL.md")) << skills;
    EXPECT_FALSE(fs::exists(skills / "bk-only")) << skills;
  }
  // There is no save() in between: this run works on the records the first one wrote. With
  // ada/tool-kit gone, no claim on tk-check remains, and the folder goes.
  const CliResult last = run({"ada/tool-kit"});
  ASSERT_EQ(last.status, 0) << last;
  for (const fs::path& skills : {claude_skills(), codex_skills()}) EXPECT_FALSE(fs::exists(skills / "tk-check")) << skills;
}

// Two stores deliver the same package into one home: each is listed in the home's list when its
// records first deliver, and an uninstall in one leaves the skill folders, the Claude allow rule
// and the zorv.rules name that the other store's record still claims. A store that is gone is
// pruned from the list, and its claims with it.
TEST_F(PkgUninstallE2E, ASkillOrRuleAnotherStoreClaimsStays) {
  const fs::path s2 = home.path() / "s2";
  const Json record = Json{{"owner", "ada"},
                           {"slug", "tool-kit"},
                           {"version", "1.0.0"},
                           {"agent_permissions", nullptr},
                           {"delivered_skills", {"tk-check"}},
                           {"registered_permissions", {"Bash(tk:*)"}}};
  install("ada", "tool-kit", record);
  save();
  // The second store lies outside the project and is given only an index and a package folder,
  // with the same record as the first. Its claims can come from that index alone.
  home.write(s2 / ".installed.json", json::pretty(Json{{"ada/tool-kit", record}}));
  home.write(s2 / "ada" / "tool-kit" / "package.json", "{}");
  for (const char* agent : {".claude", ".codex"}) home.write(fs::path(agent) / "skills" / "tk-check" / "SKILL.md", "# tk");
  home.write(".claude/settings.json", R"j({"permissions":{"allow":["Bash(tk:*)"]}})j");
  // run() is tied to the first store and to `uninstall`, so the sync needs its own call. It is
  // `pkg permissions`, run once per store, that enters each store in the home's list and writes
  // the zorv.rules name.
  auto sync_in = [&](const fs::path& store_path) {
    CliRun r(home);
    r.wiki(wiki).cwd(project()).env("ZORVPKG_PREFIX", store_path.string());
    return r.run({"--json", "pkg", "permissions"});
  };
  for (const fs::path& s : {store(), s2}) {
    const CliResult synced = sync_in(s);
    ASSERT_EQ(synced.status, 0) << synced;
  }
  const Json listed = parse_json(home.read(".zorv/stores.json").value_or("<none>"));
  // The paths are listed in canonical form and in the order the stores were synced. fs::canonical
  // needs an existing path, so s2 can be resolved here but not after it has been deleted.
  EXPECT_EQ(listed, Json::array({fs::canonical(store()).string(), fs::canonical(s2).string()})) << listed;
  const fs::path rules = home.path() / ".codex" / "rules" / "zorv.rules";
  // This makes sure the name is there before the uninstall; without it, the check that the name is
  // still there would say nothing about the uninstall.
  ASSERT_NE(test::read_file(rules).value_or("").find("\"tk\""), std::string::npos);

  const CliResult r = run({"ada/tool-kit"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_FALSE(installed().contains("ada/tool-kit"));
  for (const fs::path& skills : {claude_skills(), codex_skills()})
    EXPECT_TRUE(fs::exists(skills / "tk-check" / "SKILL.md")) << skills;
  EXPECT_NE(test::read_file(rules).value_or("").find("\"tk\""), std::string::npos) << test::read_file(rules).value_or("");
  EXPECT_EQ(parse_json(home.read(".claude/settings.json").value_or(""))["permissions"]["allow"],
            Json::array({"Bash(tk:*)"}));

  // The other store goes: its claims go with it.
  fs::remove_all(s2);
  // The first store gave up its record in the uninstall, and the second store's folder is gone.
  // This sync finds no claimant, so it shortens the list to one store and drops the name from
  // zorv.rules.
  const CliResult pruned = sync_in(store());
  ASSERT_EQ(pruned.status, 0) << pruned;
  EXPECT_EQ(parse_json(home.read(".zorv/stores.json").value_or("<none>")), Json::array({fs::canonical(store()).string()}));
  EXPECT_EQ(test::read_file(rules).value_or("").find("\"tk\""), std::string::npos) << test::read_file(rules).value_or("");
}

// A managed file both stores' copies of a package deploy: the uninstall script of one removes it,
// and the other store's record, still claiming it, has it put back.
TEST_F(PkgUninstallE2E, AManagedFileAnotherStoreClaimsIsPutBack) {
  const fs::path s2 = home.path() / "s2";
  const std::string manifest =
      R"j({"name":"tool-kit","managed_files":[{"src":"hook/tk-hook.sh","dest":"~/.local/share/tool-kit/tk-hook.sh"}]})j";
  install("ada", "tool-kit");
  save();
  for (const fs::path& root : {store(), s2}) {
    // This replaces the "{}" that install() wrote for the first store, so it has to come after
    // that call. `src` in the manifest is relative to this package folder, where the next line
    // puts the hook.
    home.write(root / "ada" / "tool-kit" / "package.json", manifest);
    home.write(root / "ada" / "tool-kit" / "hook" / "tk-hook.sh", "#!/bin/sh\necho hook\n");
    home.write(root / "ada" / "tool-kit" / "uninstall.sh", "rm -f \"$HOME/.local/share/tool-kit/tk-hook.sh\"\n");
  }
  home.write(s2 / ".installed.json", json::pretty(Json{{"ada/tool-kit", index["ada/tool-kit"]}}));
  // Here the list of stores is written by hand instead of through a sync. It is how the run learns
  // that s2 exists and still claims the hook.
  home.write(".zorv/stores.json", json::pretty(Json::array({fs::canonical(store()).string(), fs::canonical(s2).string()})));
  const fs::path hook = home.path() / ".local/share/tool-kit/tk-hook.sh";
  home.write(hook, "#!/bin/sh\necho hook\n");

  const CliResult r = run({"ada/tool-kit"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(test::read_file(hook).value_or("<gone>"), "#!/bin/sh\necho hook\n");
  // The file's content alone would look the same if the script had never run. The hint shows that
  // the file was removed and then put back.
  EXPECT_NE(hint(parse_json(r.out), "MANAGED_FILE_REASSERTED"), nullptr) << r;

  // With no other claimant the script's removal stands.
  fs::remove_all(s2);
  // The first run removed the package folder, so record, manifest, hook source and script are all
  // laid out again. The deployed hook is still in place from the first half, so its absence at the
  // end is the work of this run.
  install("ada", "tool-kit");
  save();
  home.write(store() / "ada" / "tool-kit" / "package.json", manifest);
  home.write(store() / "ada" / "tool-kit" / "hook" / "tk-hook.sh", "#!/bin/sh\necho hook\n");
  home.write(store() / "ada" / "tool-kit" / "uninstall.sh", "rm -f \"$HOME/.local/share/tool-kit/tk-hook.sh\"\n");
  const CliResult alone = run({"ada/tool-kit"});
  ASSERT_EQ(alone.status, 0) << alone;
  EXPECT_FALSE(fs::exists(hook));
}

TEST_F(PkgUninstallE2E, ABrokenSettingsFileIsReportedAndTheUninstallCompletes) {
  install("acme", "a", Json{{"registered_permissions", {"Bash(aonly:*)"}}});
  save();
  // The comma before the last brace makes this invalid JSON, though the rule can still be seen in
  // the text.
  const std::string broken = R"j({"permissions":{"allow":["Bash(aonly:*)"]},})j";
  home.write(".claude/settings.json", broken);
  const CliResult r = run({"acme/a"});
  // Unreadable settings do not fail the run: the package goes, and a warning names the rule that
  // was left behind.
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"]["removed"], Json::array({"acme/a"}));
  const Json* h = hint(out, "PERMISSIONS_SETTINGS_UNTOUCHED");
  ASSERT_NE(h, nullptr) << r;
  EXPECT_EQ((*h)["level"], "warn");
  EXPECT_TRUE((*h)["message"].get<std::string>().starts_with(
      "acme/a: its allow rule(s) Bash(aonly:*) are still in Claude Code's settings: "))
      << (*h)["message"];
  EXPECT_FALSE(h->contains("cmd")) << *h;
  // The first hint is the uninstall's own; the sync's come after it.
  EXPECT_EQ(hint_codes(out).front(), "PERMISSIONS_SETTINGS_UNTOUCHED") << r;
  // The file must stay byte for byte as the user left it, not be repaired or replaced.
  EXPECT_EQ(home.read(".claude/settings.json"), broken);
  EXPECT_FALSE(fs::exists(store() / "acme" / "a"));
  EXPECT_FALSE(installed().contains("acme/a"));
}

// A record is outside input: a name in it that would reach out of the store, the skills folders
// or the project is refused before anything is removed, here or anywhere.
TEST_F(PkgUninstallE2E, HostileRecordsAreRefusedAndNothingIsRemoved) {
  // The hostile placed-file records carry the true hash of this content, so the hash check would
  // let the file be deleted. Only the check of the name can keep it.
  const std::string victim = "keep me\n";
  struct Case {
    const char* name;
    Json record;
    const char* error;
  };
  const fs::path outside = home.path() / "outside";
  // Placed names are resolved against the project, so "../outside/victim" leads from proj to the
  // victim beside it. In the last case the names are plain, but the folder `linked` in the store
  // points to `outside`, so linked/x would be outside/x. The message for the absolute path is
  // matched only up to its first slash, because the home folder differs between runs.
  const std::vector<Case> cases = {
      {"owner ..", Json{{"owner", ".."}, {"slug", "outside"}}, "unsafe owner name '..' from .installed.json"},
      {"slug with a slash", Json{{"owner", "evil"}, {"slug", "a/b"}}, "unsafe slug name 'a/b' from .installed.json"},
      {"skill ../x", Json{{"owner", "evil"}, {"slug", "x"}, {"delivered_skills", {"ok", "../x"}}},
       "unsafe skill name '../x' from .installed.json"},
      {"codex skill ..", Json{{"owner", "evil"}, {"slug", "x"}, {"codex_script_skills", {".."}}},
       "unsafe skill name '..' from .installed.json"},
      {"placed ../", Json{{"owner", "evil"}, {"slug", "x"}, {"placed_files", {{"../outside/victim", sha1_of(victim)}}}},
       "unsafe placed file name '../outside/victim' from .installed.json"},
      {"placed absolute",
       Json{{"owner", "evil"}, {"slug", "x"}, {"placed_files", {{(outside / "victim").string(), sha1_of(victim)}}}},
       "unsafe placed file name '/"},
      {"owner folder is a link", Json{{"owner", "linked"}, {"slug", "x"}},
       "is a symbolic link, not a folder of the store; nothing was changed"},
  };
  install("acme", "good", Json{{"placed_files", {{"good.txt", sha1_of("good\n")}}}});
  home.write("proj/good.txt", "good\n");
  home.write(outside / "victim", victim);
  home.write(outside / "x" / "inside", "x");
  home.write(home.path() / ".claude" / "x" / "SKILL.md", "x");  // where "../x" under the skills folder leads
  home.write(claude_skills() / "ok" / "SKILL.md", "x");
  home.write(store() / "evil" / "x" / "package.json", "{}");
  fs::create_symlink(outside, store() / "linked");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with a fresh copy of the index, so just one hostile record is present at a
    // time.
    Json hostile = index;
    // The key is always evil/x, whatever owner and slug the record itself gives. The reference
    // therefore finds the record, and the refusal comes from the fields inside it.
    hostile["evil/x"] = c.record;
    hostile["evil/x"]["agent_permissions"] = nullptr;
    home.write(store() / ".installed.json", json::pretty(hostile));
    home.write(store() / ".lock.json", json::pretty(lock));
    // The snapshot is taken inside the loop, since the index file has just been rewritten for this
    // case.
    const auto before = watched();
    // acme/good comes first and could be removed by itself, so its files survive only if every
    // record is checked before the first removal.
    const CliResult r = run({"acme/good", "evil/x"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
    EXPECT_EQ(watched(), before);
    EXPECT_EQ(home.read(outside / "victim"), victim);
  }
}

TEST_F(PkgUninstallE2E, APlacedFileReachedThroughALinkedFolderStays) {
  const fs::path elsewhere = home.path() / "elsewhere";
  home.write(elsewhere / "victim", "placed\n");
  fs::create_symlink(elsewhere, project() / "docs");
  // The recorded name has no ".." and the hash matches, yet the `docs` folder on the way is a link
  // that leaves the project. Unlike a hostile name this is no refusal: the package goes and the
  // file behind the link is left.
  install("acme", "a", Json{{"placed_files", {{"docs/victim", sha1_of("placed\n")}}}});
  save();
  const CliResult r = run({"acme/a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(home.read(elsewhere / "victim"), "placed\n");
  EXPECT_FALSE(fs::exists(store() / "acme" / "a"));
}

TEST_F(PkgUninstallE2E, UninstallScriptsRunOnlyForAnInstalledCopy) {
  const fs::path marker = home.path() / "marker";
  // The script appends its working folder to the marker, so the marker shows whether it ran,
  // where, and how many times.
  const std::string script = "echo \"$PWD\" >> '" + marker.string() + "'\n";
  {
    SCOPED_TRACE("a linked checkout keeps every file and its script never runs");
    const fs::path checkout = home.path() / "checkout";
    home.write(checkout / "uninstall.sh", script);
    home.write(checkout / "src" / "main.c", "int main(){}\n");
    // The record is written directly, because install() would create a real folder at the place
    // where the link has to go.
    index["acme/lnk"] = Json{{"owner", "acme"}, {"slug", "lnk"}, {"version", "1.0.0"}, {"linked", true},
                             {"agent_permissions", nullptr}};
    save();
    fs::create_directories(store() / "acme");
    fs::create_symlink(checkout, store() / "acme" / "lnk");
    const auto before = tree(checkout);
    const CliResult r = run({"acme/lnk"});
    ASSERT_EQ(r.status, 0) << r;
    // symlink_status looks at the link itself, so this proves that the store's entry is gone,
    // whatever has become of the checkout behind it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "acme" / "lnk")));
    EXPECT_EQ(tree(checkout), before);
    EXPECT_FALSE(fs::exists(marker));
  }
  {
    SCOPED_TRACE("ZORVPKG_IGNORE_SCRIPTS=1 skips it");
    install("acme", "s");
    home.write(store() / "acme" / "s" / "uninstall.sh", script);
    save();
    const CliResult r = run({"acme/s"}, {{"ZORVPKG_IGNORE_SCRIPTS", "1"}});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(store() / "acme" / "s"));
  }
  {
    SCOPED_TRACE("otherwise it runs once, in the package folder, and a failure does not stop the run");
    install("acme", "s");
    home.write(store() / "acme" / "s" / "uninstall.sh", script + "exit 3\n");
    save();
    const CliResult r = run({"acme/s"});
    ASSERT_EQ(r.status, 0) << r;
    // Exact equality means one line: one run, in the package folder, while that folder still
    // existed. It relies on the two blocks above leaving no marker. The script's exit status of 3
    // fails neither the run nor the removal.
    EXPECT_EQ(home.read(marker), (store() / "acme" / "s").string() + "\n");
    EXPECT_FALSE(fs::exists(store() / "acme" / "s"));
    EXPECT_FALSE(installed().contains("acme/s"));
  }
}

// Makes a folder refuse changes to its entries for as long as the guard lives: permission bits
// for an ordinary user, the immutable flag for root (whom permission bits do not stop).
struct Unremovable {
  fs::path folder;
  // Tells the destructor which of the two measures it has to undo.
  bool immutable = false;
  bool ok = false;
  explicit Unremovable(fs::path f) : folder(std::move(f)) {
    if (::geteuid() != 0) {
      // Mode 0555 leaves the folder readable and searchable but not writable, so its entries can
      // be listed but not removed.
      ok = ::chmod(folder.c_str(), 0555) == 0;
      return;
    }
    immutable = true;
    // The flag cannot be set where chattr is missing or the file system does not support it. `ok`
    // then stays false, and the test is skipped instead of failing.
    ok = std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
  }
  // The guard is a local of the test body, so this runs before the fixture's members are
  // destroyed, and the folder can be removed again when the temporary home is cleaned up.
  ~Unremovable() {
    if (immutable) {
      if (ok) (void)std::system(("chattr -i '" + folder.string() + "'").c_str());
    } else {
      (void)::chmod(folder.c_str(), 0755);
    }
  }
};

TEST_F(PkgUninstallE2E, AFolderThatCannotBeRemovedEndsTheRunAndTheEarlierOnesAreRecorded) {
  install("acme", "first");
  install("stuck", "pkg");
  install("acme", "after");
  save();
  // The guard sits on the owner's folder, since removing stuck/pkg changes the entries of its
  // parent. What is inside pkg is not protected, so only the folder itself is checked afterwards.
  const Unremovable guard(store() / "stuck");
  if (!guard.ok) GTEST_SKIP() << "cannot make a folder unremovable here";
  const CliResult r = run({"acme/first", "stuck/pkg", "acme/after"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("removing " + (store() / "stuck" / "pkg").string()), std::string::npos) << r;
  EXPECT_FALSE(fs::exists(store() / "acme" / "first"));
  EXPECT_TRUE(fs::exists(store() / "stuck" / "pkg"));
  // The run ends at the failure, so the reference after it is never reached.
  EXPECT_TRUE(fs::exists(store() / "acme" / "after" / "package.json"));
  const Json left = installed();
  // Although the run failed, acme/first must be gone from both record files, or they would name a
  // package whose folder no longer exists.
  EXPECT_FALSE(left.contains("acme/first"));
  EXPECT_TRUE(left.contains("stuck/pkg"));
  EXPECT_TRUE(left.contains("acme/after"));
  const Json l = lockfile();
  EXPECT_FALSE(in_lock(l, "acme/first"));
  EXPECT_TRUE(in_lock(l, "stuck/pkg"));
}

TEST_F(PkgUninstallE2E, NoReferencesRemoveNothing) {
  install("acme", "a");
  install("acme", "b");
  save();
  const auto before = tree(store() / "acme");
  const CliResult r = run({});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"], (Json{{"removed", Json::array()}}));
  EXPECT_EQ(tree(store() / "acme"), before);
  EXPECT_EQ(installed(), index);
  // `lock` has no time stamp, and every write of the file adds one, so equality here also shows
  // that the lock file was not written at all.
  EXPECT_EQ(lockfile(), lock);
}

// A remaining package without a cached posture has its manifest asked for by the closing sync.
TEST_F(PkgUninstallE2E, TheClosingSyncAsksForTheRemainingPackagesManifests) {
  wiki.route("GET", "/api/packages/acme/rest/1.0.0/manifest", Reply::json(200, R"j({"name":"acme/rest"})j"));
  install("acme", "a");
  install("acme", "rest");
  index["acme/rest"].erase("agent_permissions");
  save();
  const CliResult r = run({"acme/a"});
  ASSERT_EQ(r.status, 0) << r;
  std::vector<std::string> paths;
  for (const auto& q : wiki.requests()) paths.push_back(q.method + " " + q.path);
  // The whole list of requests is compared: one manifest is asked for, and nothing is asked about
  // the removed acme/a.
  EXPECT_EQ(paths, std::vector<std::string>{"GET /api/packages/acme/rest/1.0.0/manifest"});
  // The sync stores what it learnt in the record, so the key that was erased above is back.
  EXPECT_TRUE(installed()["acme/rest"].contains("agent_permissions"));
}

TEST_F(PkgUninstallE2E, TheRecordsFollowTheStoreBeforeTheSyncWaitsOnTheWiki) {
  // The reply is held until the gate is released. That stops the uninstall in the middle of its
  // closing sync, where the test can read the files on disk.
  auto gate = std::make_shared<test::Gate>();
  wiki.route("GET", "/api/packages/acme/rest/1.0.0/manifest",
             Reply::json(200, R"j({"name":"acme/rest"})j").held(gate));
  install("acme", "a");
  install("acme", "rest");
  index["acme/rest"].erase("agent_permissions");
  save();
  CliResult r;
  std::thread uninstall([&] { r = run({"acme/a"}); });
  // True once the wiki is holding a request, which puts the run past the removals and inside the
  // sync.
  const bool waiting = gate->wait_holding(1);
  // Killed here, the run would leave records that match the store.
  const bool folder_there = fs::exists(store() / "acme" / "a");
  const Json index_then = installed();
  const Json lock_then = lockfile();
  // The gate is opened and the thread joined before any assertion. An ASSERT that returned earlier
  // would destroy a joinable std::thread, which ends the whole test process, and `r` may only be
  // read once the thread has finished writing it.
  gate->release();
  uninstall.join();
  ASSERT_TRUE(waiting) << r;
  EXPECT_FALSE(folder_there);
  EXPECT_FALSE(index_then.contains("acme/a")) << index_then.dump();
  EXPECT_TRUE(index_then.contains("acme/rest")) << index_then.dump();
  EXPECT_FALSE(in_lock(lock_then, "acme/a")) << lock_then.dump();
  ASSERT_EQ(r.status, 0) << r;
  // And again after the sync, with what it learnt.
  EXPECT_TRUE(installed()["acme/rest"].contains("agent_permissions"));
}

TEST_F(PkgUninstallE2E, AGhostsLeftoverStoreFolderGoesWithIt) {
  install("acme", "kept");
  save();
  // A replay stopped after placing acme/ghost: its folder is there, only the lock file names it.
  Json l = lock;
  l["packages"]["acme/ghost"] = Json{{"version", "0.1.0"}};
  l["resolved"].push_back(Json{{"name", "acme/ghost"}, {"version", "0.1.0"}});
  l["order"].push_back("acme/ghost");
  home.write(store() / ".lock.json", json::pretty(l));
  home.write(store() / "acme" / "ghost" / "package.json", "{}");
  // The script would leave a file in the home if it ran, so the test can tell a removed folder
  // from one whose script was started first.
  home.write(store() / "acme" / "ghost" / "uninstall.sh", "#!/bin/sh\ntouch \"$HOME/ran\"\n");

  const CliResult r = run({"acme/ghost"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"]["removed"], Json::array({"acme/ghost"}));
  const Json* h = hint(out, "LOCK_GHOST_REMOVED");
  ASSERT_NE(h, nullptr) << r;
  EXPECT_EQ((*h)["message"],
            "acme/ghost was not installed but still haunted the lockfile (resolved/order/packages); pruned so no "
            "ci/install can resurrect it");
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "acme" / "ghost")));
  EXPECT_FALSE(fs::exists(home.path() / "ran"));  // no record says the script is the package's own
  EXPECT_TRUE(fs::exists(store() / "acme" / "kept" / "package.json"));
  Json pruned = lockfile();
  EXPECT_TRUE(pruned.contains("generatedAt")) << pruned.dump();  // every write of the lock file is stamped
  pruned.erase("generatedAt");
  EXPECT_EQ(pruned, lock);

  // A bare ghost name whose folder is an owner's folder: the packages inside stay.
  Json bare = lock;
  // The ghost is named just "acme", and the store path for that name is the folder that holds
  // acme/kept. The lock entry may be pruned, but deleting the folder would take an installed
  // package with it.
  bare["packages"]["acme"] = Json{{"version", "0.1.0"}};
  bare["order"].push_back("acme");
  home.write(store() / ".lock.json", json::pretty(bare));
  const CliResult owner = run({"acme"});
  ASSERT_EQ(owner.status, 0) << owner;
  EXPECT_TRUE(fs::exists(store() / "acme" / "kept" / "package.json"));
  EXPECT_EQ(installed(), index);
}

TEST_F(PkgUninstallE2E, ADamagedIndexIsNamedAndNothingIsRemoved) {
  install("acme", "a");
  save();
  // Forty characters end inside the first record, so the braces are never closed and the text is
  // not valid JSON.
  const std::string truncated = json::pretty(index).substr(0, 40);
  home.write(store() / ".installed.json", truncated);
  const auto before = watched();

  const CliResult r = run({"acme/a"});
  EXPECT_EQ(r.status, 1) << r;
  // Even with --json, standard output stays empty on this failure; the message and its code go to
  // standard error.
  EXPECT_EQ(r.out, "") << r;
  const std::string file = (store() / ".installed.json").string();
  EXPECT_NE(r.err.find(file + " could not be read, so what is installed is not known; nothing was removed"),
            std::string::npos)
      << r;
  EXPECT_NE(r.err.find("RECORD_DAMAGED"), std::string::npos) << r;
  EXPECT_EQ(watched(), before);
}

}  // namespace
}  // namespace zw
