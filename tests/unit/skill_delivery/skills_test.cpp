// Skill delivery and the Codex mirror over trees the tests build under a temporary HOME.
#include "core/package/skills.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/package/codex_mirror.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::skills {
namespace {

using test::read_file;
using test::write_file;

// Builds packages and skill folders under a temporary home, then checks what delivery and the
// Codex mirror leave on disk and what their reports and hints say. Tests lay out trees with put,
// call deliver or deliver_skills, and pass the report to skill_delivery_hints. The names given as
// previous stand for an earlier delivery's record and decide which existing folders may be
// replaced or quarantined. The clock is the now field, which keeps quarantine folder names
// predictable. HOME and the store prefix must be set before the code under test runs, which SetUp
// does.
struct SkillDelivery : ::testing::Test {
  test::TempHome home;
  fs::path pkg = home.path() / "store" / "acme" / "pkgx";
  fs::path skills = home.path() / ".claude" / "skills";
  fs::path quarantine = home.path() / ".zorv" / "orphaned-skills";
  std::uint64_t now = 1000;

  // The store prefix points into the temporary home, so the search for installed packages in the
  // mirror test finds only what the tests put there.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("ZORVPKG_PREFIX", (home.path() / "store").c_str(), 1);
  }

  void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    write_file(file, text);
  }

  // Names in previous count as ours: an edited folder is overwritten and one the package no longer
  // ships is quarantined. With an empty list, a real folder already in place is foreign and is
  // adopted, completed or left alone by comparing its content.
  Result<SkillDeliveryReport> deliver(const std::vector<std::string>& previous, std::string_view type = "cli") {
    DeliverySeams seams;
    seams.now_seconds = [this] { return now; };
    return deliver_skills(pkg, type, "pkgx", std::string("acme"), skills, previous, seams);
  }
};

std::vector<std::string> names_of(const std::vector<SkillUnit>& units) {
  std::vector<std::string> out;
  for (const SkillUnit& u : units) out.push_back(u.name);
  return out;
}

TEST_F(SkillDelivery, UnitsOfTheLayouts) {
  put(pkg / "skills/a/SKILL.md", "a");
  // An empty folder makes no unit: b has no SKILL.md, so it does not appear among the names below.
  // The root SKILL.md makes a unit named after the package, listed after those under skills/.
  fs::create_directories(pkg / "skills/b");
  put(pkg / "SKILL.md", "root, see docs");
  fs::create_directories(pkg / "docs");
  fs::create_directories(pkg / "notes");
  auto units = package_skill_units(pkg, "cli", "pkgx", std::string("acme"));
  EXPECT_EQ(names_of(units), (std::vector<std::string>{"a", "pkgx"}));
  ASSERT_EQ(units[1].files.size(), 2u);  // SKILL.md and docs (named in the text); notes stays
  EXPECT_EQ(units[1].files[1].dest, "docs");

  // A skill-type package takes its conventional folders; others only what SKILL.md names.
  put(pkg / "SKILL.md", "root");
  // The new text no longer names docs. The skill type still takes it as a conventional folder,
  // giving two files, while the cli type is left with SKILL.md alone. The notes folder is in
  // neither result.
  EXPECT_EQ(package_skill_units(pkg, "skill", "pkgx", std::nullopt)[1].files.size(), 2u);
  EXPECT_EQ(package_skill_units(pkg, "cli", "pkgx", std::nullopt)[1].files.size(), 1u);

  // The plugin layout is one unit with everything.
  put(pkg / ".claude-plugin/plugin.json", "{}");
  // With plugin.json present, skills/a stops being a unit of its own and travels inside the single
  // unit as part of the skills folder. The order of the destinations is checked too, and notes
  // still stays behind.
  auto plugin = package_skill_units(pkg, "skill", "pkgx", std::nullopt);
  ASSERT_EQ(plugin.size(), 1u);
  std::vector<std::string> dests;
  for (const auto& f : plugin[0].files) dests.push_back(f.dest);
  EXPECT_EQ(dests, (std::vector<std::string>{"SKILL.md", ".claude-plugin", "skills", "docs"}));

  // Of these four cases only brand under an owner other than zorv gets the owner appended; tool
  // under the same owner keeps its plain name.
  EXPECT_EQ(unit_name_for_package("brand", std::string("acme")), "brand-acme");
  EXPECT_EQ(unit_name_for_package("brand", std::string("zorv")), "brand");
  EXPECT_EQ(unit_name_for_package("brand", std::nullopt), "brand");
  EXPECT_EQ(unit_name_for_package("tool", std::string("acme")), "tool");
}

TEST_F(SkillDelivery, ForeignFoldersAreAdoptedCompletedOrLeftAlone) {
  put(pkg / "SKILL.md", "root skill, see references");
  put(pkg / "references/r.md", "ref");
  put(pkg / "skills/same/SKILL.md", "same");
  put(pkg / "skills/other/SKILL.md", "theirs-not");
  // Foreign copies: identical, different, and partial.
  put(skills / "same/SKILL.md", "same");
  put(skills / "other/SKILL.md", "someone else's");
  // The SKILL.md matches the package's, but references is absent from this copy. That makes it a
  // partial copy to be filled in, not a collision.
  put(skills / "pkgx/SKILL.md", "root skill, see references");
  struct stat before;
  ASSERT_EQ(::stat((skills / "same/SKILL.md").c_str(), &before), 0);

  auto report = deliver({});
  ASSERT_TRUE(report) << report.error().text();
  // The delivered list includes adopted and completed skills, because all of them are ours from
  // now on. A collision stays out of it, so a later upgrade will not treat that folder as ours.
  EXPECT_EQ(report->delivered, (std::vector<std::string>{"pkgx", "same"}));
  EXPECT_EQ(report->adopted, std::vector<std::string>{"same"});
  EXPECT_EQ(report->completed, std::vector<std::string>{"pkgx"});
  EXPECT_EQ(report->collisions, std::vector<std::string>{"other"});
  EXPECT_EQ(read_file(skills / "other/SKILL.md"), "someone else's");
  EXPECT_EQ(read_file(skills / "pkgx/references/r.md"), "ref");
  struct stat after;
  ASSERT_EQ(::stat((skills / "same/SKILL.md").c_str(), &after), 0);
  // A rewrite would almost surely change the nanosecond part of the modification time, so an equal
  // value shows that adoption only recorded the file and did not write it again.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  Hints hints = skill_delivery_hints("acme/pkgx", *report);
  std::vector<std::string> codes;
  for (const Hint& h : hints) codes.push_back(h.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"SKILL_COLLISION", "SKILLS_DELIVERED", "SKILLS_COMPLETED", "SKILLS_ADOPTED"}));
  // The count is 2 although nothing was copied for same: the message counts the whole delivered
  // list, adopted skills included.
  EXPECT_EQ(hints[1].message, "acme/pkgx installed 2 skill(s) to ~/.claude/skills: pkgx, same");

  // Up to date and all ours: nothing to do on a reinstall.
  EXPECT_FALSE(skills_need_delivery(package_skill_units(pkg, "cli", "pkgx", std::string("acme")), skills,
                                    {"pkgx", "same", "other"}));
}

TEST_F(SkillDelivery, LinksAndEditsAndDroppedSkills) {
  put(pkg / "skills/a/SKILL.md", "a");
  put(pkg / "skills/b/SKILL.md", "b");
  // An install script linked a; the target must stay as it was.
  const fs::path elsewhere = home.path() / "elsewhere";
  put(elsewhere / "SKILL.md", "linked");
  fs::create_directories(skills);
  // The link itself has to be replaced by a real folder. Writing through it would turn the text in
  // elsewhere from "linked" into "a".
  fs::create_directory_symlink(elsewhere, skills / "a");
  auto first = deliver({});
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->links_replaced, std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::is_symlink(skills / "a"));
  EXPECT_EQ(read_file(elsewhere / "SKILL.md"), "linked");

  // An edited skill of ours is replaced; a link planted inside it pointing out is replaced too.
  put(skills / "a/SKILL.md", "edited");
  // b is recorded as ours, so the next delivery may rewrite it, and its own SKILL.md is unchanged.
  // The check on elsewhere afterwards shows that the rewrite did not follow this link.
  fs::create_symlink(elsewhere / "SKILL.md", skills / "b/extra");
  ASSERT_TRUE(deliver({"a", "b"}));
  EXPECT_EQ(read_file(skills / "a/SKILL.md"), "a");
  EXPECT_EQ(read_file(elsewhere / "SKILL.md"), "linked");

  // Dropping b quarantines it; a second drop in the same second gets its own folder.
  fs::remove_all(pkg / "skills/b");
  // The record names b but the package no longer ships it, so the folder is moved aside instead of
  // deleted. The quarantine name is the skill name plus the clock's seconds, here b-1000.
  auto dropped = deliver({"a", "b"});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->removed, std::vector<std::string>{"b"});
  ASSERT_EQ(dropped->quarantined.size(), 1u);
  EXPECT_EQ(dropped->quarantined[0], (quarantine / "b-1000").string());
  EXPECT_FALSE(fs::exists(skills / "b"));
  // The clock still says 1000, so b-1000 is already taken and the second folder becomes b-1000-2.
  // Reading "b" from the first one below proves that the earlier quarantined copy was neither
  // overwritten nor merged.
  put(skills / "b/SKILL.md", "second");
  auto again = deliver({"a", "b"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->quarantined[0], (quarantine / "b-1000-2").string());
  EXPECT_EQ(read_file(quarantine / "b-1000/SKILL.md"), "b");
  Hints hints = skill_delivery_hints("acme/pkgx", *again);
  ASSERT_EQ(hints.back().code, "SKILLS_REMOVED");
  EXPECT_EQ(*hints.back().data, Json({{"quarantined", {(quarantine / "b-1000-2").string()}}}));

  // Already deleted by the user: still reported, without a quarantined path.
  auto gone = deliver({"a", "b"});
  // The previous call already moved skills/b away, so there is nothing left to quarantine, and the
  // removal hint carries no data where it listed paths before.
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->removed, std::vector<std::string>{"b"});
  EXPECT_TRUE(gone->quarantined.empty());
  EXPECT_FALSE(skill_delivery_hints("acme/pkgx", *gone).back().data);
}

// Another record's skill: a version that drops it leaves it where it is, and adopting it names
// whose delivery it was.
TEST_F(SkillDelivery, SkillsOtherRecordsClaim) {
  put(pkg / "skills/a/SKILL.md", "a");
  put(skills / "shared/SKILL.md", "delivered by another package");
  DeliverySeams seams;
  seams.now_seconds = [this] { return now; };
  // The record passed below names shared and the package does not ship it, which would normally
  // mean quarantine. The claim by another record overrides that, so shared is neither moved nor
  // reported as removed.
  seams.claimed = {"shared"};
  auto report = deliver_skills(pkg, "cli", "pkgx", std::string("acme"), skills, {"a", "shared"}, seams);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->removed.empty());
  EXPECT_EQ(read_file(skills / "shared/SKILL.md"), "delivered by another package");
  // Not even the quarantine folder is created when nothing has to be moved into it.
  EXPECT_FALSE(fs::exists(quarantine));

  // The map goes from skill name to the record that delivered it, and origin is the part of the
  // message that depends on it. The rows cover no known source, one source for both skills, and a
  // source for a only, where b is put down to the install script.
  struct Case {
    std::map<std::string, std::string> from;
    std::string origin;
  } cases[] = {
      {{}, "(the package's install script put them there)"},
      {{{"a", "ada/tool-kit"}, {"b", "ada/tool-kit"}}, "(ada/tool-kit delivered them)"},
      {{{"a", "ada/tool-kit (store /s2)"}},
       "(ada/tool-kit (store /s2) delivered some; the package's install script put the rest there)"},
  };
  for (const Case& c : cases) {
    // The hints are built from the report alone, so the report can be filled by hand without
    // running a delivery.
    SkillDeliveryReport adopted;
    adopted.adopted = {"a", "b"};
    adopted.adopted_from = c.from;
    const Hints hints = skill_delivery_hints("ada/bin-kit", adopted);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].code, "SKILLS_ADOPTED");
    EXPECT_EQ(hints[0].message, "2 skill(s) were already in place byte-identical " + c.origin +
                                    "; recorded as delivered so upgrades and uninstall manage them: a, b");
  }
}

TEST_F(SkillDelivery, HostileTreesWriteNothingOutside) {
  const fs::path secret = home.path() / ".ssh/id";
  put(secret, "private key");
  put(pkg / "skills/a/SKILL.md", "a");
  fs::create_symlink(secret, pkg / "skills/a/secret");             // leaves the package: not copied
  fs::create_directory_symlink(pkg / "skills", pkg / "skills/a/loop");  // a folder link: not entered
  // Opening a FIFO for reading blocks until a writer appears. If the copy ever tried to read this
  // entry, the test would hang instead of failing, so the entry must be skipped by its file type.
  ASSERT_EQ(::mkfifo((pkg / "skills/a/pipe").c_str(), 0600), 0);
  // The bad entries are dropped one by one and the delivery still succeeds: a arrives with its
  // SKILL.md only.
  auto report = deliver({});
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(fs::exists(skills / "a/SKILL.md"));
  EXPECT_FALSE(fs::exists(skills / "a/secret"));
  EXPECT_FALSE(fs::exists(skills / "a/loop"));
  EXPECT_FALSE(fs::exists(skills / "a/pipe"));

  // A FIFO named SKILL.md is no skill (and never read).
  fs::remove(pkg / "skills/a/SKILL.md");
  ASSERT_EQ(::mkfifo((pkg / "skills/a/SKILL.md").c_str(), 0600), 0);
  EXPECT_TRUE(package_skill_units(pkg, "cli", "pkgx", std::nullopt).empty());

  // A delivered name from the index that would leave the skills folder stops everything.
  put(home.path() / "x/keep", "keep");
  // A bad recorded name fails the whole call with an Error. That differs from a forbidden
  // destination, which yields a successful report with an entry in refused.
  auto refused = deliver({"../x"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("unsafe skill name '../x'"), std::string::npos) << refused.error().text();
  EXPECT_EQ(read_file(home.path() / "x/keep"), "keep");
}

// Skills are written only under an agent's skills folder: a skills folder that leads into
// ~/.ssh, or one the skill road was not given, is refused by name and nothing is written there;
// the Codex mirror asks the same judge.
TEST_F(SkillDelivery, SkillsAreWrittenOnlyUnderTheAgentsSkillsFolders) {
  put(pkg / "skills/a/SKILL.md", "a");
  struct Case {
    const char* name;
    fs::path skills_dir;
    fs::path written;  // where a write would land
    const char* why;
  };
  fs::create_directories(home.path() / ".ssh");
  // create_symlink does not make parent folders, so .claude has to exist first, and skills itself
  // must not exist yet.
  fs::create_directories(skills.parent_path());
  // The path is still spelled ~/.claude/skills, so this case only passes if the destination is
  // judged after its links are resolved.
  fs::create_symlink(home.path() / ".ssh", skills);
  const Case cases[] = {
      {"a skills folder linked to ~/.ssh", skills, home.path() / ".ssh" / "a", "it lies in ~/.ssh"},
      {"a folder that is no skills folder", home.path() / "project" / "skills", home.path() / "project" / "skills" / "a",
       "it lies outside the agents' skills folders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverySeams seams;
    seams.now_seconds = [this] { return now; };
    // The deliver helper fixes the destination to skills, so the call is spelled out here to vary
    // the folder.
    auto report = deliver_skills(pkg, "cli", "pkgx", std::string("acme"), c.skills_dir, {}, seams);
    // A refused destination is not an Error: the report arrives with an empty delivered list and
    // one pair of skill name and reason, from which the hint text is built.
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->delivered.empty());
    ASSERT_EQ(report->refused.size(), 1u);
    EXPECT_EQ(report->refused[0].second, c.why);
    EXPECT_FALSE(fs::exists(c.written));
    Hints hints = skill_delivery_hints("acme/pkgx", *report);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].code, "SKILL_REFUSED");
    EXPECT_EQ(hints[0].message, fmt::format("skill 'a' of acme/pkgx was not delivered: {}; a package may not write "
                                            "there",
                                            c.why));
  }
  // This removes only the link and leaves .ssh alone. put can then create a real skills folder as
  // the mirror's source, so a refusal below can only come from the destination.
  fs::remove(skills);
  put(skills / "a/SKILL.md", "a");
  fs::create_directories(home.path() / ".codex");
  fs::create_symlink(home.path() / ".ssh", home.path() / ".codex" / "skills");
  EXPECT_EQ(mirror_skill_folders(skills, home.path() / ".codex" / "skills", {"a"}), 0u);
  // This covers the deliveries above as well as the mirror, since they all aimed at the same
  // folder.
  EXPECT_TRUE(fs::is_empty(home.path() / ".ssh"));
}

TEST_F(SkillDelivery, CodexMirror) {
  const fs::path codex = home.path() / ".codex/skills";
  put(skills / "a/SKILL.md", "a");
  put(skills / "a/more.md", "more");
  // The result counts the folders written by this call, not those that are in place, so repeating
  // it without a change gives 0.
  EXPECT_EQ(mirror_skill_folders(skills, codex, {"a"}), 1u);
  EXPECT_EQ(mirror_skill_folders(skills, codex, {"a"}), 0u);  // equal: skipped
  // The copy on the Codex side has no say of its own: an edit there is overwritten from the skills
  // folder.
  put(codex / "a/more.md", "changed");
  EXPECT_EQ(mirror_skill_folders(skills, codex, {"a"}), 1u);
  EXPECT_EQ(read_file(codex / "a/more.md"), "more");
  // A name that leaves the folder and a name without a source are both skipped, not reported as
  // errors, and add nothing to the count.
  EXPECT_EQ(mirror_skill_folders(skills, codex, {"../a", "missing"}), 0u);

  // The first list is to be mirrored and the second was dropped. Dropping removes the Codex copy
  // and gives no hint, which also leaves the next call a real copy to make.
  Hints hints = mirror_install_skills({}, {"a"}, "acme/pkgx", false);
  EXPECT_TRUE(hints.empty());
  EXPECT_FALSE(fs::exists(codex / "a"));
  // The last argument selects the backfill/heal wording of the message.
  hints = mirror_install_skills({"a"}, {}, "acme/pkgx", true);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].message,
            "acme/pkgx: 1 skill(s) mirrored to ~/.codex/skills (backfill/heal; Codex reads the same SKILL.md format)");
}

TEST_F(SkillDelivery, TheMirrorGoesWhereCodexHomeSays) {
  const fs::path codex_home = home.path() / "agents" / "codex";
  ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  // The destructor also runs when an ASSERT returns early. Otherwise CODEX_HOME would stay set for
  // later tests in this process and send their mirror to this test's folder.
  struct Unset {
    ~Unset() { ::unsetenv("CODEX_HOME"); }
  } unset;
  EXPECT_EQ(*pkg_codex_skills_dir(), codex_home / "skills");
  put(skills / "a/SKILL.md", "a");
  put(codex_home / "skills/gone/SKILL.md", "old");
  const Hints hints = mirror_install_skills({"a"}, {"gone"}, "acme/pkgx", false);
  // One skill is mirrored and one removed, but only the mirrored one gives a hint.
  EXPECT_EQ(hints.size(), 1u);
  EXPECT_EQ(read_file(codex_home / "skills/a/SKILL.md"), "a");
  EXPECT_FALSE(fs::exists(codex_home / "skills/gone"));
  EXPECT_FALSE(fs::exists(home.path() / ".codex"));
}

TEST_F(SkillDelivery, ScriptInstalledSkillsAreFoundAndRecorded) {
  const fs::path codex = home.path() / ".codex/skills";
  put(pkg / "skills/foo/SKILL.md", "foo text");
  put(skills / "foo/SKILL.md", "foo text");
  // The folder is x but the front matter says bar. The installed copy sits under bar, so the match
  // has to use the declared name and not the folder's.
  put(pkg / "nested/x/SKILL.md", "---\nname: \"bar\"\n---\nbar text");
  put(skills / "bar/SKILL.md", "---\nname: \"bar\"\n---\nbar text");
  // A declared name with a slash cannot serve as a single folder name, and it must not turn up in
  // the recorded list.
  put(pkg / "pathy/SKILL.md", "---\nname: a/b\n---\n");
  put(pkg / "l1/l2/l3/l4/l5/SKILL.md", "deep");
  put(skills / "l5/SKILL.md", "deep");
  // Another package without an index entry.
  put(home.path() / "store/zed/tool/skills/t/SKILL.md", "t");
  put(skills / "t/SKILL.md", "t");

  // The entry that is a number and not an object checks that the mirror passes over a malformed
  // record without failing.
  Json index = {{"acme/pkgx", {{"version", "1.0.0"}}}, {"other/x", 5}};
  // The three are foo, bar and t. The mirror finds t by looking through the store, so it needs no
  // index entry and does not add one for zed/tool.
  EXPECT_EQ(mirror_skills_to_codex(index), 3u);
  EXPECT_EQ(index["acme/pkgx"]["codex_script_skills"], (Json{"bar", "foo"}));
  EXPECT_FALSE(index.contains("zed/tool"));
  EXPECT_TRUE(fs::exists(codex / "t/SKILL.md"));
  EXPECT_FALSE(fs::exists(codex / "l5"));  // five levels down is not seen
  // CRLF line ends, indentation, single quotes and a trailing blank are all tolerated around the
  // value, and text without front matter gives an empty name.
  EXPECT_EQ(skill_front_matter_name("---\r\n  name:  'q' \r\n---"), "q");
  EXPECT_EQ(skill_front_matter_name("no front matter"), "");
}

}  // namespace
}  // namespace zw::skills
