// Installing one package: the fresh path from download to records, the heal path, the trust
// checks, and what a refusal or a failure leaves behind.
#include <gtest/gtest.h>

#include <fmt/core.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/pkg/install/install_one_package.h"
#include "core/package/store.h"
#include "road_fixture.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

// Runs install_one_package against a fake registry and a temporary store, then compares the
// package folder, the index, the lock records and the hints with what the install should leave. A
// test builds a signed plan with serve and passes it to the fixture's install; the records live in
// the fixture across calls, so what one install wrote decides whether the next heals, upgrades or
// starts afresh. Download counts tell healing from reinstalling, and folder snapshots show that a
// refusal or a rollback changed nothing. The small helpers here turn records and hints into plain
// lists, so comparisons cover order as well as content.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Keeps the order in which the hints were raised; an empty list shows that a run had nothing to
// say.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

// Returns the first match or nullptr. The pointer refers into `hints`, so look the hint up again
// after clearing the list or running another install.
const Hint* find_code(const Hints& hints, std::string_view code) {
  for (const Hint& h : hints)
    if (h.code == code) return &h;
  return nullptr;
}

// Nothing here is reset between installs in one test. A test that wants the hints or calls of a
// single run clears them first, and one that needs an earlier install on record either runs it or
// writes the entry into `installed` by hand.
class OnePackageTest : public test::RoadFixture {
 protected:
  // Passing with_key as false hands over no pin at all, which stands for a registry whose signing
  // key could not be had. Otherwise the pin joins the id "k1" to the public half of the key the
  // tests sign with.
  Result<std::string> install(const Json& plan, const InstallOptions& options = {}, bool with_key = true) {
    const std::optional<RegistryKeyPin> pin =
        with_key ? std::optional<RegistryKeyPin>(RegistryKeyPin{"k1", key.public_b64()}) : std::nullopt;
    return install_one_package(*client, plan, installed, lock_packages, options, pin, hints, steps);
  }
  fs::path deployed() const { return home() / ".local" / "bin" / "tool"; }
  // The served install script adds one line per run, so an empty string means that it did not run
  // and "1\n1\n" means that it ran twice.
  std::string marker() const { return read(home() / "marker").value_or(""); }

  // Must stay declared before `steps`: members are initialised in declaration order, and the
  // recording steps are built from this log.
  test::CallLog log;
  InstallRunSteps steps = test::recording_steps(log);
  Json installed = Json::object();
  Json lock_packages = Json::object();
  Hints hints;
};

TEST_F(OnePackageTest, FreshInstallLeavesEverythingAnInstallPromises) {
  const Json plan = serve("acme", "tool", "1.0.0", tool_members());
  auto key_text = install(plan);
  ASSERT_TRUE(key_text) << key_text.error().text();
  EXPECT_EQ(*key_text, "acme/tool");

  EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 1\n");
  // The cached archive must be byte for byte the one that was served.
  EXPECT_EQ(read(cache_file("acme__tool-1.0.0.tgz")), tarballs["/t/tool-1.0.0.tgz"]);
  EXPECT_EQ(marker(), "1\n");
  EXPECT_EQ(read(deployed()), "#!/bin/sh\necho tool 1\n");
  EXPECT_EQ(read(project() / "project-content" / "layouts" / "main.json"), "{\"board\":1}");
  EXPECT_EQ(read(home() / ".config" / "tool" / "hook.sh"), "#!/bin/sh\necho hook\n");
  // The managed file did not exist before, so its first write is reported as a reassertion of a
  // missing file.
  const Hint* reasserted = find_code(hints, "MANAGED_FILE_REASSERTED");
  ASSERT_NE(reasserted, nullptr);
  EXPECT_NE(reasserted->message.find("was MISSING vs"), std::string::npos);
  EXPECT_EQ(find_code(hints, "UNVERIFIED_CODE"), nullptr);
  // No staging folder stays behind.
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");

  const Json& entry = installed["acme/tool"];
  // The JSON object keeps insertion order, so this pins the order of the fields as well as their
  // names. A field added to the entry has to be added here in its place.
  EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"version", "type", "owner", "slug", "dependencies", "needs_sudo",
                                                      "installedAt", "integrity", "org_id", "org_name", "dev",
                                                      "optional", "delivered_skills", "registered_permissions",
                                                      "written_permissions", "placed_files"}));
  EXPECT_EQ(entry["integrity"], plan["integrity"]);
  EXPECT_EQ(entry["type"], "board");
  EXPECT_EQ(entry["delivered_skills"], Json::array({"tool-skill"}));
  EXPECT_EQ(entry["written_permissions"], Json::array({"Bash(tool:*)"}));
  // The lock entry carries the tarball path but none of the local facts, such as the install time,
  // the delivered skills or the placed files.
  EXPECT_EQ(keys_of(lock_packages["acme/tool"]),
            (std::vector<std::string>{"version", "type", "owner", "slug", "integrity", "dependencies", "tarball",
                                      "org_id", "dev", "optional"}));
  EXPECT_EQ(lock_packages["acme/tool"]["tarball"], "/t/tool-1.0.0.tgz");
  // The merge saw the index before the entry was replaced.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"deliver_skills tool prev=", "skill_delivery_hints acme/tool",
                                                 "mirror_install_skills acme/tool tool-skill heal=false",
                                                 "register_bin_permissions acme/tool",
                                                 "merge_registered_permissions acme/tool had=false"}));
}

// The index entry left by the first install, together with the intact folder, sends the second
// call down the heal path. That path may repair what lies outside the package folder but must not
// fetch the archive again.
TEST_F(OnePackageTest, SameVersionHealsWithoutDownloading) {
  const Json plan = serve("acme", "tool", "1.0.0", tool_members());
  ASSERT_TRUE(install(plan));
  const Json entry_before = installed["acme/tool"];
  log.calls.clear();
  hints.clear();

  // A matching deployed binary: nothing re-runs; the plan's other integrity is not looked at.
  Json again = plan;
  again["integrity"] = "sha256-" + std::string(64, '0');
  ASSERT_TRUE(install(again));
  // The one request belongs to the first install.
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), 1u);
  EXPECT_EQ(marker(), "1\n");
  EXPECT_EQ(codes(hints), std::vector<std::string>{});
  // Healing keeps the original install time.
  EXPECT_EQ(installed["acme/tool"]["installedAt"], entry_before["installedAt"]);
  // On this road the skills are first checked for whether they need delivery, and deliver_skills
  // is not called here. had=true reflects the index entry that already exists, where the fresh
  // install logged had=false.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"package_skill_units", "skills_need_delivery",
                                                 "mirror_install_skills acme/tool tool-skill heal=true",
                                                 "register_bin_permissions acme/tool",
                                                 "merge_registered_permissions acme/tool had=true"}));

  // A different build deployed: the script re-runs and the binary matches again.
  put(deployed(), "other build", 0755);
  // The script runs from the folder already in the store: the marker gains a second line while the
  // download count stays at 1.
  ASSERT_TRUE(install(again));
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), 1u);
  EXPECT_EQ(marker(), "1\n1\n");
  EXPECT_EQ(read(deployed()), "#!/bin/sh\necho tool 1\n");
  const Hint* redeployed = find_code(hints, "BINARY_REDEPLOYED");
  ASSERT_NE(redeployed, nullptr);
  EXPECT_EQ(redeployed->message, "acme/tool: the package was already at 1.0.0 but " + deployed().string() +
                                     " was a different build; the install script re-ran and it now matches");

  // A linked checkout's script is code nobody verified.
  hints.clear();
  // Setting the flag in the record is enough; the folder itself is still an ordinary one here.
  installed["acme/tool"]["linked"] = true;
  put(deployed(), "other build", 0755);
  ASSERT_TRUE(install(again));
  const Hint* unverified = find_code(hints, "UNVERIFIED_CODE");
  ASSERT_NE(unverified, nullptr);
  EXPECT_EQ(unverified->message, "acme/tool: the install script of a linked checkout ran unverified");
}

// Each case edits a copy of one good plan. The first loop runs the refusals, with and without
// --allow-unsigned, and compares store and records after each; the second runs the cases that the
// flag lets through. They are kept apart because a successful install changes the store and would
// spoil the snapshot comparison.
TEST_F(OnePackageTest, TrustRefusalsTouchNothing) {
  // An older version in place, with its records.
  put_pkg("old.txt", "old version");
  installed["acme/tool"] = Json{{"version", "0.9.0"}};
  lock_packages["acme/tool"] = Json{{"version", "0.9.0"}};
  const Json index_before = installed;
  const Json lock_before = lock_packages;

  const Json good = serve("acme", "tool", "1.0.0", tool_members());
  // Made before the snapshot, so the folder's mere appearance during a refused install does not
  // count as a change. A rejected archive left inside it would.
  fs::create_directories(store() / ".cache");
  const auto snapshot_before = snapshot(store());
  const std::string at = "acme/tool@1.0.0";
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool with_key;
    std::string refused;          // without --allow-unsigned
    std::string refused_allowed;  // with it; empty: it installs
    std::string unverified;       // the reason it then names
  };
  const std::string other_digest = "sha256-" + std::string(64, 'a');
  const std::string bad_signature = "signature verification FAILED for " + at + ": refusing to install";
  const std::string no_digest =
      "refusing to install " + at + ": no trusted integrity hash (pass --allow-unsigned to override)";
  const std::string computed = good["integrity"].get<std::string>();
  // `computed` is the digest of the served bytes, while `listed` is whatever the plan claims. A
  // claim cut to 17 characters is "sha256-" (7) plus ten digits, and it must fail although the
  // computed digest begins with it.
  const auto mismatch = [&](const std::string& listed) {
    return "integrity check failed for " + at + ": expected " + listed + ", got " + computed;
  };
  // The flag lifts a check that cannot be made, not one that was made and failed. Wrong digests, a
  // wrong key id and a bad signature therefore give the same text in both columns, while a missing
  // signature or key becomes installable. An empty integrity with a signature present shows both:
  // without the flag it stops at the missing digest, and with it the signature is still checked
  // and fails.
  const std::vector<Case> cases = {
      {"digest mismatch", [&](Json& p) { p["integrity"] = other_digest; }, true,
       "integrity check failed for " + at + ": expected " + other_digest + ", got " +
           good["integrity"].get<std::string>(),
       "integrity check failed for " + at + ": expected " + other_digest + ", got " +
           good["integrity"].get<std::string>(),
       ""},
      // A strict prefix of the computed digest is a mismatch too, down to the bare algorithm.
      {"digest prefix of ten digits", [&](Json& p) { p["integrity"] = computed.substr(0, 17); }, true,
       mismatch(computed.substr(0, 17)), mismatch(computed.substr(0, 17)), ""},
      {"bare algorithm prefix", [](Json& p) { p["integrity"] = "sha256-"; }, true, mismatch("sha256-"),
       mismatch("sha256-"), ""},
      {"key id mismatch", [](Json& p) { p["signing_key_id"] = "k0"; }, true,
       "signing-key mismatch for " + at + ": signed by k0, pinned key is k1",
       "signing-key mismatch for " + at + ": signed by k0, pinned key is k1", ""},
      {"bad signature", [&](Json& p) { p["signature"] = key.sign("acme", "tool", "1.0.1", p["integrity"].get<std::string>()); }, true,
       bad_signature, bad_signature, ""},
      {"signature over an empty integrity",
       [](Json& p) { p["integrity"] = ""; },  // the release's own signature, checked over ""
       true, no_digest, bad_signature, ""},
      // Nothing to check at all: the warning names the first reason only.
      {"no integrity and no signature",
       [](Json& p) {
         p.erase("integrity");
         p.erase("signature");
       },
       true, no_digest, "", "a trusted integrity hash"},
      {"no signature", [](Json& p) { p.erase("signature"); }, true,
       "refusing to install " + at + ": release is not signed (pass --allow-unsigned to override)", "",
       "a signature check: the release is not signed"},
      {"no key", [](Json&) {}, false,
       "cannot verify " + at + ": registry signing key unavailable (pass --allow-unsigned to override)", "",
       "a signature check: the registry signing key was unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json plan = good;
    c.change(plan);
    for (bool allow : {false, true}) {
      const std::string& expected = allow ? c.refused_allowed : c.refused;
      // Empty occurs in the allowed column alone and means that the case installs; the second loop
      // covers it.
      if (expected.empty()) continue;
      InstallOptions options;
      options.allow_unsigned = allow;
      // Cleared so that hints from the previous case cannot build up.
      hints.clear();
      auto r = install(plan, options, c.with_key);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), expected);
      EXPECT_EQ(snapshot(store()), snapshot_before);
      EXPECT_EQ(installed, index_before);
      EXPECT_EQ(lock_packages, lock_before);
      EXPECT_EQ(marker(), "");
    }
  }
  // The lifted refusals install with a warning naming the first reason.
  for (const Case& c : cases) {
    if (!c.refused_allowed.empty()) continue;
    SCOPED_TRACE(c.what);
    Json plan = good;
    c.change(plan);
    // Puts the record back to 0.9.0. With the 1.0.0 entry of the previous case still in place, the
    // next install would heal instead of going through the trust checks.
    installed = index_before;
    hints.clear();
    InstallOptions options;
    options.allow_unsigned = true;
    auto installed_key = install(plan, options, c.with_key);
    ASSERT_TRUE(installed_key) << installed_key.error().text();
    const Hint* unverified = find_code(hints, "UNVERIFIED_CODE");
    ASSERT_NE(unverified, nullptr);
    EXPECT_EQ(unverified->level, HintLevel::warn);
    EXPECT_EQ(unverified->message, at + " was installed without " + c.unverified + " (--allow-unsigned)");
    // Holds even for the plan without an integrity, so the recorded digest comes from the
    // downloaded bytes and not from the plan.
    EXPECT_EQ(installed["acme/tool"]["integrity"], good["integrity"]);
  }
}

TEST_F(OnePackageTest, NoOwnerInstallsUnderTheSlugOnlyWhenAllowed) {
  Json plan = serve("acme", "tool", "1.0.0", tool_members());
  // Without owner and name the slug alone becomes the record key and the folder, so the package
  // lands in <store>/tool with no owner folder above it.
  plan.erase("owner");
  plan.erase("name");
  // The type is normalised before it is recorded: "HardWare" is stored as "component".
  plan["type"] = "HardWare";
  auto refused = install(plan);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "cannot verify tool@1.0.0: no owner to bind a signature to (pass --allow-unsigned to override)");
  EXPECT_FALSE(fs::exists(store() / "tool"));
  InstallOptions options;
  options.allow_unsigned = true;
  // The flag makes up for the missing owner, because without one there is nothing to tie a
  // signature to.
  auto key_text = install(plan, options);
  ASSERT_TRUE(key_text) << key_text.error().text();
  EXPECT_EQ(*key_text, "tool");
  EXPECT_TRUE(fs::exists(store() / "tool" / "package.json"));
  EXPECT_EQ(installed["tool"]["type"], "component");
  EXPECT_EQ(installed["tool"]["owner"], nullptr);
  ASSERT_NE(find_code(hints, "UNVERIFIED_CODE"), nullptr);
  EXPECT_EQ(find_code(hints, "UNVERIFIED_CODE")->message,
            "tool@1.0.0 was installed without a signature check: no owner to bind it to (--allow-unsigned)");
}

TEST_F(OnePackageTest, ForeignHostAndUnsafeNamesAreRefusedBeforeAnything) {
  Json plan = serve("acme", "tool", "1.0.0", tool_members());
  plan["tarball"] = "http://192.0.2.1:9/evil.tgz";
  auto foreign = install(plan);
  ASSERT_FALSE(foreign);
  // The host is judged before any request goes out, so the fake registry sees none either.
  EXPECT_TRUE(wiki.requests().empty());
  EXPECT_FALSE(fs::exists(store() / ".cache" / "acme__tool-1.0.0.tgz"));

  const auto before = snapshot(store());
  plan = serve("acme", "tool", "1.0.0", tool_members());
  // As a path, <store>/acme/.. is the store itself, so an install under this slug would replace
  // the whole store.
  plan["slug"] = "..";
  plan["name"] = "acme/..";
  auto unsafe = install(plan);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().text(), "unsafe slug name '..' from the resolver; nothing was changed");
  EXPECT_TRUE(wiki.requests().empty());
  EXPECT_EQ(snapshot(store()), before);
}

TEST_F(OnePackageTest, BrokenArchivesLeaveTheOldVersionInPlace) {
  put_pkg("old.txt", "old version");
  const auto before = snapshot(pkg());

  Json cut = serve("acme", "tool", "1.0.0", tool_members());
  const std::string bytes = tarballs["/t/tool-1.0.0.tgz"];
  const std::string half = bytes.substr(0, bytes.size() / 2);
  // Cut short in transfer: the transport fails, nothing is cached.
  wiki.route("GET", "/t/tool-1.0.0.tgz", test::Reply::cut(200, half, bytes.size()));
  // The reply announces the full length but delivers half, so the download fails before the digest
  // or the archive is looked at.
  EXPECT_FALSE(install(cut));
  EXPECT_FALSE(fs::exists(cache_file("acme__tool-1.0.0.tgz")));
  // Cut short but signed as it is: the archive check refuses it.
  cut["integrity"] = *sha256_hex(half);
  // Digest and signature are made to fit the shortened bytes, so both of those checks pass and the
  // archive inspection has to be what refuses.
  cut["signature"] = key.sign("acme", "tool", "1.0.0", cut["integrity"].get<std::string>());
  wiki.route("GET", "/t/tool-1.0.0.tgz", test::Reply::bytes(200, half));
  auto r = install(cut);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("cannot inspect tarball"), std::string::npos) << r.error().text();
  EXPECT_EQ(snapshot(pkg()), before);

  std::vector<test::TarMember> evil = tool_members();
  // Unpacked in a folder beside the package, this member would land at <store>/acme/evil, the path
  // checked below.
  evil.push_back({"../evil", "evil"});
  // A new version has its own tarball path, apart from the 1.0.0 route replaced above.
  const Json escaping = serve("acme", "tool", "1.0.1", evil);
  auto e = install(escaping);
  ASSERT_FALSE(e);
  EXPECT_FALSE(fs::exists(store() / "acme" / "evil"));
  EXPECT_EQ(snapshot(pkg()), before);
  // After three failed installs no script has run and no record has been written.
  EXPECT_EQ(marker(), "");
  EXPECT_EQ(installed, Json::object());
}

TEST_F(OnePackageTest, FailingScriptPutsThePreviousVersionBack) {
  // Gives the failing upgrade a complete earlier version to go back to.
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  const auto before = snapshot(pkg());
  const Json index_before = installed;

  std::vector<test::TarMember> failing = tool_members("2");
  // Just the script changes, so the archive passes its checks and the failure comes once the new
  // folder is in place.
  for (auto& m : failing)
    if (m.name == "install.sh") m.content = "echo failing >&2\nexit 7\n";
  auto r = install(serve("acme", "tool", "2.0.0", failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "acme/tool's install script failed, so the install was rolled back (the previous version was put back). "
            "To install without running it: zorv-wiki pkg install acme/tool --ignore-scripts, then run the script by "
            "hand from the package directory: bash ./install.sh");
  // The advice is the outermost link, and the cause of the failure must remain beneath it.
  EXPECT_GT(r.error().links().size(), 1u);
  EXPECT_EQ(snapshot(pkg()), before);
  EXPECT_EQ(installed, index_before);
  // The rollback must also clear up the staging folder and the folder that was set aside.
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");

  // With nothing to put back the folder is simply gone.
  fs::remove_all(pkg());
  // The records have to go along with the folder, so that this counts as a first install.
  installed = Json::object();
  auto fresh = install(serve("acme", "tool", "2.0.0", failing));
  ASSERT_FALSE(fresh);
  EXPECT_NE(fresh.error().outermost().find("(the package directory was removed)"), std::string::npos);
  EXPECT_FALSE(fs::exists(pkg()));
}

// The second install is at the recorded version with a different binary deployed, which would
// normally make the script run again. With scripts ignored it must not, and the missing binary
// after the first install must not raise a hint.
TEST_F(OnePackageTest, IgnoreScriptsRunsNeitherScriptNorBinaryCheck) {
  InstallOptions options;
  options.ignore_scripts = true;
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members()), options));
  EXPECT_EQ(marker(), "");
  EXPECT_EQ(find_code(hints, "BINARY_NOT_DEPLOYED"), nullptr);
  put(deployed(), "other", 0755);
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members()), options));
  EXPECT_EQ(marker(), "");
}

TEST_F(OnePackageTest, KilledDuringTheScriptLeavesAPackageFolderAndTheNextRunSweeps) {
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  std::vector<test::TarMember> killing = tool_members("2");
  // $PPID is the process that started the script, here the installing one. SIGKILL cannot be
  // caught, so no rollback or cleanup gets to run.
  for (auto& m : killing)
    if (m.name == "install.sh") m.content = "kill -9 $PPID\nexit 0\n";
  const Json plan = serve("acme", "tool", "2.0.0", killing);
  // Flushed before the fork, so the child does not inherit buffered output that it could print a
  // second time.
  std::fflush(stdout);
  std::fflush(stderr);
  // The install runs in a child so that the kill does not take the test runner with it. _exit
  // keeps the child from running the runner's own exit steps; reaching it gives a normal exit
  // status, which the signal check below reports as a failure.
  const pid_t child = ::fork();
  if (child == 0) {
    (void)install(plan);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The new folder is moved into place before the script starts, so even a kill at this point
  // leaves a package folder.
  EXPECT_TRUE(fs::exists(pkg() / "package.json"));
  std::vector<std::string> leftovers;
  for (const auto& e : fs::directory_iterator(store() / "acme"))
    if (e.path().filename() != "tool") leftovers.push_back(e.path().filename().string());
  // One entry under a staging name is what the killed run had no chance to remove.
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_TRUE(leftovers[0].starts_with("tool.tmp-"));

  // The records still say 1.0.0 while the folder holds 2.0.0: the next run of the recorded
  // version does not take the heal road but installs it afresh and leaves no staging folder.
  EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 2\n");
  // The child worked on its own copy of memory, so `installed` here still holds 1.0.0 from the
  // first install.
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  // One download for the first install and one for this repair.
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), 2u);
  EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 1\n");
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");

  ASSERT_TRUE(install(serve("acme", "tool", "3.0.0", tool_members("3"))));
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");
  EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 3\n");
}

// The heal road needs a folder that holds the recorded version; otherwise the version is
// downloaded and unpacked again.
TEST_F(OnePackageTest, AFolderThatDoesNotHoldTheRecordedVersionIsInstalledAfresh) {
  std::vector<test::TarMember> members = tool_members();
  // This manifest names its version, so a package.json that still says 1.0.0 is present in the
  // cases that leave it alone, and it must not be enough to heal.
  members[0].content = R"({"name":"acme/tool","version":"1.0.0","install":{"binary":"./bin/tool"}})";
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"folder removed", [&] { fs::remove_all(pkg()); }},
      {"folder emptied", [&] {
         fs::remove_all(pkg());
         fs::create_directories(pkg());
       }},
      // A stopped run's version in place, and a folder that is not whole (a stopped removal): the
      // completeness marker says so, whatever package.json names.
      {"another version unpacked", [&] { put_pkg(".zorv.complete.json", R"({"version":"2.0.0","integrity":""})"); }},
      {"no completeness marker", [&] { fs::remove(pkg() / ".zorv.complete.json"); }},
      {"a killed run's staging folder beside it", [&] { put(store() / "acme" / "tool.tmp-77-abcdef" / "f", "x"); }},
  };
  const Json plan = serve("acme", "tool", "1.0.0", members);
  ASSERT_TRUE(install(plan));
  // Counts the first install. Each of the five cases must add exactly one download, which makes
  // six at the end of the loop.
  std::size_t downloads = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(install(plan));
    EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), ++downloads);
    EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 1\n");
    // Covers the last case too: the planted staging folder is swept during the reinstall.
    for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");
  }
  // A folder that holds it heals without a download, also when its package.json names another
  // version (a release published with --version keeps the tarball's own).
  ASSERT_TRUE(install(plan));
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), downloads);
  // The completeness marker still says 1.0.0, and it decides, not the manifest.
  put_pkg("package.json", R"({"name":"acme/tool","version":"0.1.0"})");
  ASSERT_TRUE(install(plan));
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), downloads);
}

// A failure after the swap (here skill delivery) puts the previous folder back, so the folder
// and the records keep agreeing; a first install leaves no folder.
TEST_F(OnePackageTest, AFailureAfterTheSwapPutsThePreviousVersionBack) {
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  const auto before = snapshot(pkg());
  const Json index_before = installed;
  const Json lock_before = lock_packages;
  // Replaced after the first install has succeeded, so the failure hits the upgrade alone. By the
  // time skills are delivered the new folder is already in place.
  steps.deliver_skills = [](const fs::path&, std::string_view, std::string_view, const std::optional<std::string>&,
                            const fs::path&, const std::vector<std::string>&) -> Result<skills::SkillDeliveryReport> {
    return Error("skills folder is a file");
  };
  auto r = install(serve("acme", "tool", "2.0.0", tool_members("2")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "skills folder is a file");
  // Folder, index and lock are compared together: records that moved on without the folder would
  // send a later run down the wrong road.
  EXPECT_EQ(snapshot(pkg()), before);
  EXPECT_EQ(installed, index_before);
  EXPECT_EQ(lock_packages, lock_before);
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");

  fs::remove_all(pkg());
  installed = Json::object();
  ASSERT_FALSE(install(serve("acme", "tool", "2.0.0", tool_members("2"))));
  EXPECT_FALSE(fs::exists(pkg()));
  // The owner folder itself may stay, but nothing may be left in it.
  EXPECT_TRUE(fs::is_empty(store() / "acme"));
}

// Under --ignore-scripts the package changes nothing outside the store: its managed files are
// withheld, on both roads, and a note says so.
TEST_F(OnePackageTest, IgnoreScriptsWritesNoManagedFile) {
  InstallOptions options;
  options.ignore_scripts = true;
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members()), options));
  EXPECT_FALSE(fs::exists(home() / ".config" / "tool" / "hook.sh"));
  EXPECT_EQ(find_code(hints, "MANAGED_FILE_REASSERTED"), nullptr);
  const Hint* withheld = find_code(hints, "MANAGED_FILES_WITHHELD");
  ASSERT_NE(withheld, nullptr);
  EXPECT_EQ(withheld->message,
            "acme/tool: 1 managed file(s) not deployed (~/.config/tool/hook.sh): --ignore-scripts keeps the "
            "package's changes inside the "
            "store; install again without it to deploy them");
  // Cleared so that the note found below comes from the second run, which heals the version
  // already recorded.
  hints.clear();
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members()), options));
  EXPECT_FALSE(fs::exists(home() / ".config" / "tool" / "hook.sh"));
  EXPECT_NE(find_code(hints, "MANAGED_FILES_WITHHELD"), nullptr);
}

TEST_F(OnePackageTest, ALinkedCheckoutIsReplacedAsALinkAndKeepsEveryFile) {
  const fs::path checkout = home() / "checkout";
  put(checkout / "package.json", "{\"name\":\"acme/tool\"}");
  put(checkout / "src" / "main.c", "int main(void) { return 0; }\n");
  const auto before = snapshot(checkout);
  fs::remove_all(pkg());
  fs::create_directory_symlink(checkout, pkg());
  // The recorded version differs from the one being installed, so the link is replaced rather than
  // healed.
  installed["acme/tool"] = Json{{"version", "0.0.0-dev"}, {"linked", true}};

  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  EXPECT_FALSE(fs::is_symlink(pkg()));
  EXPECT_EQ(read(pkg() / "bin" / "tool"), "#!/bin/sh\necho tool 1\n");
  // Removing the old package must remove the link and not follow it; a recursive delete through it
  // would destroy the user's working tree.
  EXPECT_EQ(snapshot(checkout), before);
  for (const auto& e : fs::directory_iterator(store() / "acme")) EXPECT_EQ(e.path().filename(), "tool");
}

// A linked checkout at the recorded version is healed, never replaced, whatever version its own
// package.json names.
TEST_F(OnePackageTest, ALinkedCheckoutAtItsVersionIsHealedInPlace) {
  const fs::path checkout = home() / "checkout";
  put(checkout / "package.json", R"({"name":"acme/tool","version":"9.9.9"})");
  const auto before = snapshot(checkout);
  fs::remove_all(pkg());
  fs::create_directory_symlink(checkout, pkg());
  // Here the record and the plan agree on 1.0.0. The checkout has no completeness marker and its
  // manifest says 9.9.9, so an unlinked folder in this state would be reinstalled.
  installed["acme/tool"] = Json{{"version", "1.0.0"}, {"linked", true}};
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  // Healing a link needs no archive, so none is fetched.
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), 0u);
  EXPECT_TRUE(fs::is_symlink(pkg()));
  EXPECT_EQ(snapshot(checkout), before);
}

TEST_F(OnePackageTest, ALinkedOwnerFolderIsRefused) {
  fs::create_directories(home() / "elsewhere");
  fs::create_directories(store());
  fs::remove_all(store() / "acme");
  // With the owner folder a link, anything written to <store>/acme would end up outside the store.
  fs::create_directory_symlink(home() / "elsewhere", store() / "acme");
  auto r = install(serve("acme", "tool", "1.0.0", tool_members()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), (store() / "acme").string() + " is a symbolic link, not a folder of the store; nothing was changed");
  EXPECT_TRUE(fs::is_empty(home() / "elsewhere"));
}

// An index or lock section of the wrong JSON type does not stop the install, but it is neither
// converted nor overwritten.
TEST_F(OnePackageTest, RecordsThatAreNotObjectsReceiveNothing) {
  installed = Json::array();
  lock_packages = Json("x");
  ASSERT_TRUE(install(serve("acme", "tool", "1.0.0", tool_members())));
  EXPECT_EQ(installed, Json::array());
  EXPECT_EQ(lock_packages, Json("x"));
}

// Only the exact staging form goes: an installed package whose slug merely begins with
// "tool.tmp-" is another package and stays.
TEST_F(OnePackageTest, StalePrefixSweepOnlyTakesStagingNames) {
  // A staging name is the package name, ".tmp-", a number, "-" and exactly six letters or digits,
  // with an optional ".old" at the end. The rejected names each miss one part: three or seven
  // characters instead of six, an underscore, a number that is missing or not numeric, or a
  // different ending.
  const struct {
    const char* name;
    bool swept;
  } cases[] = {
      {"tool.tmp-1-abcDE9", true},      {"tool.tmp-4242-Zz09aa.old", true}, {"tool.tmp-1", false},
      {"tool.tmp-1-abc", false},        {"tool.tmp-x-abcdef", false},       {"tool.tmp--abcdef", false},
      {"tool.tmp-1-abcdefg", false},    {"tool.tmp-1-abc_ef", false},       {"tool.tmpx", false},
      {"toolbox", false},               {"tool.tmp-1-abcdef.older", false},
  };
  for (const auto& c : cases) put(store() / "acme" / c.name / "f", "x");
  // "fileAB" has the six characters, so the name matches, and the sweep goes by name whether the
  // entry is a folder or a file.
  put(store() / "acme" / "tool.tmp-9-fileAB", "a stale file goes too");
  sweep_stale_staging(pkg());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(store() / "acme" / c.name), !c.swept) << c.name;
  EXPECT_FALSE(fs::exists(store() / "acme" / "tool.tmp-9-fileAB"));
  // The package folder whose leftovers are being swept must survive.
  EXPECT_TRUE(fs::exists(pkg()));
}

// A name in the staging form never becomes a store folder: refused with the unsafe-name text
// before anything is fetched or made. A package the index already names under such a folder
// (installed before this rule) keeps it through the sweep beside its sibling.
TEST_F(OnePackageTest, StagingFormNamesAreRefusedAndAnIndexedOneIsNeverSwept) {
  // Both forms are tried, because the sweep would take a package stored under either one as a
  // leftover.
  for (const char* slug : {"tool.tmp-123-abcdef", "tool.tmp-123-abcdef.old"}) {
    SCOPED_TRACE(slug);
    auto r = install(serve("acme", slug, "1.0.0", tool_members()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), fmt::format("unsafe slug name '{}' from the resolver; nothing was changed", slug));
    EXPECT_FALSE(fs::exists(store() / "acme" / slug));
  }
  // No cache folder was made, so the refusal came before any download was stored.
  EXPECT_FALSE(fs::exists(store() / ".cache"));

  // Placed by hand, since install no longer accepts this name. The second folder has the same form
  // but no index entry.
  put(store() / "acme" / "tool.tmp-123-abcdef" / "package.json", R"({"version":"1.0.0"})");
  put(store() / "acme" / "tool.tmp-456-zyxwvu" / "half", "a killed run's");
  installed["acme/tool.tmp-123-abcdef"] = Json{{"version", "1.0.0"}, {"owner", "acme"}, {"slug", "tool.tmp-123-abcdef"}};
  // Returns how many entries were removed: two folders match the form, the index protects one, and
  // so the count is 1.
  EXPECT_EQ(sweep_stale_staging(pkg(), installed), 1u);
  EXPECT_TRUE(fs::exists(store() / "acme" / "tool.tmp-123-abcdef" / "package.json"));
  EXPECT_FALSE(fs::exists(store() / "acme" / "tool.tmp-456-zyxwvu"));
  // Looking up a recorded package still accepts the name that a new install refuses, so such a
  // package stays reachable.
  EXPECT_EQ(recorded_package_dir(store(), "acme", "tool.tmp-123-abcdef", ".installed.json").value(),
            store() / "acme" / "tool.tmp-123-abcdef");
}

}  // namespace
}  // namespace zw::pkg
