// Layout files placed into the project and managed files re-asserted in the home folder.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <map>

#include "commands/pkg/install/placement.h"
#include "install_fixture.h"
#include "platform/fd.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

// Checks the two ways in which package content leaves the package folder: layout files copied into
// the project by placement rules, and managed files copied to ~/ destinations. Most tests write a
// manifest and payload with put_pkg, call place or reassert, and compare the files on disk with
// the hints and, for placements, with the digests in entry. Both entry and hints last for a whole
// test, so a second call builds on the first and hints is cleared in between. A recorded digest is
// what tells a file the CLI placed from one the user changed.
std::string sha1_of(std::string_view bytes) { return sha1_hex(bytes).value(); }

// Keeps the order in which the hints were added, so one comparison checks their number, kind and
// order.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

// Names in `folder` that contain `part`.
std::vector<std::string> names_with(const fs::path& folder, std::string_view part) {
  std::vector<std::string> out;
  // With the error code a missing folder gives an empty list and no exception, so an empty result
  // does not prove that the folder exists.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path().filename().string());
  return out;
}

class PlacementTest : public test::InstallFixture {
 protected:
  fs::path layouts() const { return project() / "project-content" / "layouts"; }
  void place() { place_layout_files(pkg(), "acme/tool", entry, hints); }

  // The package's record as the run would hold it. Placement adds placed_files to it:
  // project-relative paths, each with the SHA-1 of the content placed there.
  Json entry = Json{{"version", "1.0.0"}};
  Hints hints;
};

TEST(Sha1Hex, KnownDigests) {
  EXPECT_EQ(sha1_hex("").value(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_hex("abc").value(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The explicit length keeps the zero byte in the string; without it the text would end after
  // "a". Only the size is checked: 20 bytes make 40 hex digits.
  EXPECT_EQ(sha1_hex(std::string("a\0b", 3)).value().size(), 40u);
}

TEST(ProjectDir, ParentOfTheStoreRoot) {
  struct Case {
    std::optional<std::string> prefix;
    std::optional<std::string> home;
    std::string want;
  };
  // A trailing slash does not count, so /x/y/ gives /x. A prefix without a usable parent, such as
  // a bare name or the root, falls back to project under the home folder, or to ./project when
  // there is no home either. A relative prefix with a parent keeps it: rel/mods gives rel.
  const Case cases[] = {
      {std::nullopt, "/h", "/h/project"},
      {"/x/y/zorv_modules", "/h", "/x/y"},
      {"/x/y/", "/h", "/x"},
      {"zorv_modules", "/h", "/h/project"},
      {"/", "/h", "/h/project"},
      {"zorv_modules", std::nullopt, "./project"},
      {"rel/mods", std::nullopt, "rel"},
  };
  for (const Case& c : cases) {
    test::MapEnv env;
    if (c.prefix) env.vars["ZORVPKG_PREFIX"] = *c.prefix;
    if (c.home) env.vars["HOME"] = *c.home;
    // The second lookup finds nothing, so the home folder can come only from the map and not from
    // the account that runs the test.
    platform::KnownFolders folders(env.lookup(), [] { return std::optional<std::string>(); });
    EXPECT_EQ(project_dir(env.lookup(), folders), fs::path(c.want)) << c.prefix.value_or("-");
  }
}

TEST(ReadPlaceEntry, BothTextsOrNothing) {
  EXPECT_EQ(read_place_entry(Json{{"from", "a/*.json"}, {"to", "b/"}}), (std::pair<std::string, std::string>{"a/*.json", "b/"}));
  EXPECT_FALSE(read_place_entry(Json{{"from", "a"}}));
  // A value of the wrong type counts as missing; the number is not turned into text.
  EXPECT_FALSE(read_place_entry(Json{{"from", "a"}, {"to", 3}}));
  EXPECT_FALSE(read_place_entry(Json::array({"a", "b"})));
}

// A board without install.place gets a default rule: the .json files directly in layouts go to
// project-content/layouts. Other extensions, subfolders and links are left out.
TEST_F(PlacementTest, BoardLayoutsByTheDefaultRule) {
  put_pkg("package.json", R"({"kind":"board"})");
  put_pkg("layouts/main.json", "{\"m\":1}", 0640);
  put_pkg("layouts/b.json", "{\"b\":1}");
  put_pkg("layouts/notes.txt", "n");
  put_pkg("layouts/sub/inner.json", "{}");
  // The link matches *.json and leads to a file inside the package, so being a link is the one
  // thing that keeps it out.
  fs::create_symlink("../package.json", pkg() / "layouts" / "x.json");
  place();

  EXPECT_EQ(read(layouts() / "main.json"), "{\"m\":1}");
  EXPECT_EQ(read(layouts() / "b.json"), "{\"b\":1}");
  // The source's mode is carried over less the umask: 0640 stays 0640 under 022 and becomes 0600
  // under 077.
  EXPECT_EQ(mode_of(layouts() / "main.json"), 0640u & ~platform::current_umask());
  EXPECT_FALSE(fs::exists(layouts() / "notes.txt"));
  EXPECT_FALSE(fs::exists(layouts() / "inner.json"));
  // symlink_status looks at the link itself. A copied link would point to a missing package.json
  // here, and a plain exists would report it as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(layouts() / "x.json")));
  EXPECT_EQ(entry["placed_files"], (Json{{"project-content/layouts/b.json", sha1_of("{\"b\":1}")},
                                         {"project-content/layouts/main.json", sha1_of("{\"m\":1}")}}));
  ASSERT_EQ(codes(hints), std::vector<std::string>{"FILES_PLACED"});
  EXPECT_EQ(hints[0].level, HintLevel::info);
  EXPECT_EQ(hints[0].message,
            "acme/tool: 2 payload file(s) placed into project-content/layouts (zorv_modules stays the versioned source "
            "of truth; uninstall removes unmodified placements)");

  // The same version again places nothing new; a deleted placement is written again.
  hints.clear();
  place();
  EXPECT_TRUE(hints.empty());
  // A recorded file that has gone is written again. The count in the hint is then 1, because
  // main.json still matches and is not counted.
  fs::remove(layouts() / "b.json");
  place();
  EXPECT_EQ(read(layouts() / "b.json"), "{\"b\":1}");
  ASSERT_EQ(codes(hints), std::vector<std::string>{"FILES_PLACED"});
  EXPECT_TRUE(hints[0].message.starts_with("acme/tool: 1 payload file(s) placed into project-content/layouts ("));
}

TEST_F(PlacementTest, UserEditsSurviveAndCliPlacementsFollowNewVersions) {
  put_pkg("package.json", R"({"kind":"project"})");
  put_pkg("layouts/main.json", "v1");
  put_pkg("layouts/other.json", "o1");
  place();
  // This text matches neither the recorded digest of v1 nor the new v2, so the file counts as the
  // user's. other.json still has the recorded digest of o1 and may be replaced by o2.
  put(layouts() / "main.json", "edited by the user");
  put_pkg("layouts/main.json", "v2");
  put_pkg("layouts/other.json", "o2");
  hints.clear();
  place();

  EXPECT_EQ(read(layouts() / "main.json"), "edited by the user");
  EXPECT_EQ(read(layouts() / "other.json"), "o2");
  ASSERT_EQ(codes(hints), (std::vector<std::string>{"PLACE_SKIPPED_MODIFIED", "FILES_PLACED"}));
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_EQ(hints[0].message,
            "acme/tool: project-content/layouts/main.json differs from what this package would place and is not a file "
            "the CLI placed; left untouched");
  EXPECT_EQ(hints[0].action, "if the workspace copy should be replaced, copy it over deliberately");
  EXPECT_EQ(hints[0].cmd, "cp " + (pkg() / "layouts" / "main.json").string() + " " + (layouts() / "main.json").string());
  // The record keeps the digest of v1. Storing that of the user's text would make the edit look
  // like a CLI placement in the next run, which would then overwrite it.
  EXPECT_EQ(entry["placed_files"]["project-content/layouts/main.json"], sha1_of("v1"));
  EXPECT_EQ(entry["placed_files"]["project-content/layouts/other.json"], sha1_of("o2"));
}

TEST_F(PlacementTest, IdenticalFilesAreRecordedWithoutWriting) {
  put_pkg("package.json", R"({"kind":"board"})");
  put_pkg("layouts/main.json", "same");
  put(layouts() / "main.json", "same");
  place();
  EXPECT_TRUE(hints.empty());
  // The file was there before and nothing was written, yet its digest is recorded. From then on it
  // counts as placed by the CLI, so a later version may replace it.
  EXPECT_EQ(entry["placed_files"], (Json{{"project-content/layouts/main.json", sha1_of("same")}}));
}

TEST_F(PlacementTest, PackagesWithoutRulesPlaceNothing) {
  struct Case {
    const char* package_json;
    bool layouts_folder;
  };
  // The kind is compared with regard to case, so Board gets no default rule. A place entry without
  // a to and a manifest that does not parse also place nothing, without a hint.
  const Case cases[] = {
      {R"({"kind":"library"})", true},
      {R"({"kind":"Board"})", true},
      {R"({"kind":"board"})", false},
      {R"({"kind":"board","install":{"place":[{"from":"layouts/*.json"}]}})", false},
      {"not json", true},
  };
  for (const Case& c : cases) {
    // Both the package folder and entry start afresh in each case, so no file or record of an
    // earlier one can decide the result.
    fs::remove_all(pkg());
    put_pkg("package.json", c.package_json);
    if (c.layouts_folder) put_pkg("layouts/main.json", "{}");
    entry = Json{{"version", "1.0.0"}};
    place();
    // The key itself must be missing. Where a rule applies but no file is placed, as with the
    // linked source folder below, an empty object is left instead.
    EXPECT_FALSE(entry.contains("placed_files")) << c.package_json;
    EXPECT_TRUE(hints.empty()) << c.package_json;
    EXPECT_FALSE(fs::exists(project() / "project-content")) << c.package_json;
  }
}

TEST_F(PlacementTest, RefusedRulesAndPatterns) {
  // Four of the six rules are refused: a destination with .., an absolute source, a source with ..
  // between backslashes, and a destination with a drive letter. The fourth and the last are valid,
  // so a refused rule does not stop the ones after it.
  put_pkg("package.json", R"({"install":{"place":[
    {"from":"a*b*c","to":"../x"},
    {"from":"/etc/*.conf","to":"out"},
    {"from":"data\\..\\..\\*","to":"out"},
    {"from":"a*b*c","to":"out/"},
    {"from":"boards/*.kicad_pcb","to":"C:\\boards"},
    {"from":"boards/only.kicad_pcb","to":"pcb"}
  ]}})");
  // Only the first star in a*b*c is a wildcard; the second stands for itself. So aXb*c matches
  // with X for the star, ab*c matches with nothing for it, and aXbYc does not match.
  put_pkg("aXb*c", "1");
  put_pkg("aXbYc", "2");
  put_pkg("ab*c", "3");
  put_pkg("boards/only.kicad_pcb", "pcb");
  // A from without a star takes just the file it names, so this neighbour must stay behind.
  put_pkg("boards/other.kicad_pcb", "pcb2");
  place();

  ASSERT_EQ(codes(hints), (std::vector<std::string>{"PLACE_INVALID", "PLACE_INVALID", "PLACE_INVALID",
                                                    "PLACE_INVALID", "FILES_PLACED"}));
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_EQ(hints[0].message, "acme/tool: install.place entry refused (paths must be relative with no ..): a*b*c -> ../x");
  EXPECT_EQ(hints[1].message, "acme/tool: install.place entry refused (paths must be relative with no ..): /etc/*.conf -> out");
  // The count is two files in out and one in pcb. Each folder is listed once, and out/ appears
  // without its slash.
  EXPECT_EQ(hints[4].message,
            "acme/tool: 3 payload file(s) placed into out, pcb (zorv_modules stays the versioned source of truth; "
            "uninstall removes unmodified placements)");
  EXPECT_EQ(read(project() / "out" / "aXb*c"), "1");
  EXPECT_EQ(read(project() / "out" / "ab*c"), "3");
  EXPECT_FALSE(fs::exists(project() / "out" / "aXbYc"));
  EXPECT_EQ(read(project() / "pcb" / "only.kicad_pcb"), "pcb");
  EXPECT_FALSE(fs::exists(project() / "pcb" / "other.kicad_pcb"));
  // This is where ../x would lead from the project folder.
  EXPECT_FALSE(fs::exists(home() / "x"));
  EXPECT_EQ(entry["placed_files"],
            (Json{{"out/aXb*c", sha1_of("1")}, {"out/ab*c", sha1_of("3")}, {"pcb/only.kicad_pcb", sha1_of("pcb")}}));
}

TEST_F(PlacementTest, SourceFoldersLinkedOutOfThePackageAreNotRead) {
  put(home() / "secrets" / "id.json", "secret");
  // The folder is the link, while id.json in it is a regular file. A check of the file alone would
  // let it through, so the folders on the way must be checked too.
  fs::create_symlink(home() / "secrets", pkg() / "layouts");
  put_pkg("package.json", R"({"kind":"board","install":{"place":[{"from":"layouts/*.json","to":"out"}]}})");
  place();
  EXPECT_FALSE(fs::exists(project() / "out"));
  EXPECT_TRUE(hints.empty());
  EXPECT_EQ(entry["placed_files"], Json::object());
}

TEST_F(PlacementTest, ALinkedDestinationIsRewrittenAtItsTarget) {
  put_pkg("package.json", R"({"kind":"board"})");
  put_pkg("layouts/main.json", "v2");
  const fs::path mine = put(home() / "mine" / "main.json", "v1");
  fs::create_directories(layouts());
  fs::create_symlink(mine, layouts() / "main.json");
  // The recorded digest matches what the link's target holds, so the file counts as the CLI's own
  // and may be updated.
  entry["placed_files"] = Json{{"project-content/layouts/main.json", sha1_of("v1")}};
  place();
  // The new content has to go to the target. A rename onto the link's own path would put a plain
  // file in its place and leave the user's file at v1.
  EXPECT_TRUE(fs::is_symlink(layouts() / "main.json"));
  EXPECT_EQ(read(mine), "v2");
  EXPECT_EQ(codes(hints), std::vector<std::string>{"FILES_PLACED"});
  EXPECT_TRUE(names_with(home() / "mine", "tmp").empty());
}

TEST_F(PlacementTest, AnUnwritableDestinationIsSkippedSilently) {
  put_pkg("package.json", R"({"kind":"board"})");
  put_pkg("layouts/main.json", "v");
  // A plain file with the folder's name makes it impossible to create layouts below it.
  put(project() / "project-content", "a file where the folder should be");
  place();
  EXPECT_TRUE(hints.empty());
  EXPECT_EQ(entry["placed_files"], Json::object());
}

class ManagedFilesTest : public test::InstallFixture {
 protected:
  // Every file and link under `root`: its content, or where it points.
  static std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      // Links are tested first because is_regular_file follows them and would store the target's
      // content under the link's name. Folders get no entry of their own, so an empty one does not
      // show in a comparison.
      if (it->is_symlink()) {
        out[it->path().string()] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        out[it->path().string()] = read(it->path()).value_or("?");
      }
    }
    return out;
  }
  void reassert() { reassert_managed_files(pkg(), "acme/tool", hints); }
  fs::path hook() const { return home() / ".config" / "tool" / "hook.sh"; }
  Hints hints;
};

TEST_F(ManagedFilesTest, MissingThenDriftedThenIdentical) {
  put_pkg("package.json", R"({"managed_files":[{"src":"hooks/hook.sh","dest":"~/.config/tool/hook.sh"}]})");
  put_pkg("hooks/hook.sh", "#!/bin/sh\necho hook\n", 0755);
  reassert();
  EXPECT_EQ(read(hook()), "#!/bin/sh\necho hook\n");
  // The executable bits have to survive, or the deployed hook could not be run: 0755 stays 0755
  // under a umask of 022.
  EXPECT_EQ(mode_of(hook()), 0755u & ~platform::current_umask());
  ASSERT_EQ(codes(hints), std::vector<std::string>{"MANAGED_FILE_REASSERTED"});
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_EQ(hints[0].message,
            "acme/tool: the deployed file ~/.config/tool/hook.sh was MISSING vs the package's canonical copy and was "
            "re-asserted. This is how a clobbered update hook (or any shared deployed artifact) heals without waiting "
            "for a version bump");

  // Different bytes at the same path turn the wording from MISSING to DRIFTED; the repair is the
  // same.
  put(hook(), "clobbered");
  hints.clear();
  reassert();
  EXPECT_EQ(read(hook()), "#!/bin/sh\necho hook\n");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_NE(hints[0].message.find("~/.config/tool/hook.sh had DRIFTED from the package's canonical copy"),
            std::string::npos);

  hints.clear();
  reassert();
  EXPECT_TRUE(hints.empty());
  // New content goes through a side file with this text in its name, and none may be left over.
  EXPECT_TRUE(names_with(hook().parent_path(), "zorv-managed-new").empty());
}

TEST_F(ManagedFilesTest, RefusedElementsAreIgnoredSilently) {
  // Both ../outside.sh and the link linked.sh lead to this file. It exists, so those elements are
  // refused for where they lead and not for a missing source.
  put(store() / "acme" / "outside.sh", "outside");
  put_pkg("hook.sh", "h");
  fs::create_symlink("../outside.sh", pkg() / "linked.sh");
  // A destination has to start with ~/, name something, and stay below home. A source has to be a
  // relative path to an existing file inside the package, not reached through a link out of it.
  // Elements of another shape are passed over.
  put_pkg("package.json", R"({"managed_files":[
    {"src":"hook.sh","dest":"/tmp/zorv-managed-abs-test"},
    {"src":"hook.sh","dest":".config/x"},
    {"src":"hook.sh","dest":"~/"},
    {"src":"hook.sh","dest":"~/../escaped"},
    {"src":"hook.sh","dest":"~//abs"},
    {"src":"../outside.sh","dest":"~/a"},
    {"src":"/etc/hostname","dest":"~/b"},
    {"src":"","dest":"~/c"},
    {"src":"linked.sh","dest":"~/d"},
    {"src":"missing.sh","dest":"~/e"},
    {"src":5,"dest":"~/f"},
    {"dest":"~/g"},
    "hook.sh"
  ]})");
  reassert();
  // These elements leave no hint at all, unlike the protected destinations further down, which
  // each get a warning.
  EXPECT_TRUE(hints.empty());
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "abs"}) EXPECT_FALSE(fs::exists(home() / name)) << name;
  EXPECT_FALSE(fs::exists(home().parent_path() / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/zorv-managed-abs-test"));
}

// No package may replace the coding agents' settings, shell start-up files, keys or this
// program's own files, whether the destination names them or a link leads there; an ordinary
// destination beside them is still written.
TEST_F(ManagedFilesTest, ProtectedDestinationsAreRefusedAndLeftAlone) {
  // Lies under home but has no telling name, so ~/codex-elsewhere is protected only because
  // CODEX_HOME points there. The XDG variables are cleared so that ~/.config and ~/.local/share
  // apply, as the table expects.
  const fs::path codex_home = home() / "codex-elsewhere";
  keep("CODEX_HOME");
  keep("XDG_CONFIG_HOME");
  keep("XDG_DATA_HOME");
  ::setenv("CODEX_HOME", codex_home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  put(home() / ".claude" / "settings.json", R"J({"permissions":{"allow":["Bash(ls:*)"]}})J");
  put(home() / ".bashrc", "# mine\n");
  fs::create_directories(home() / ".config" / "tool");
  // The path ~/.config/tool/rc looks ordinary; only following the link shows that it would
  // overwrite .bashrc.
  fs::create_symlink(home() / ".bashrc", home() / ".config" / "tool" / "rc");
  // Nothing in this test creates ~/.ssh, so the link has to be judged by where it points even if
  // no target is there.
  fs::create_symlink(home() / ".ssh", home() / ".config" / "keys");
  put_pkg("f", "planted");
  const struct {
    const char* dest;
    const char* why;
  } refused[] = {
      {"~/.claude/settings.json", "it lies in a coding agent's folder"},
      {"~/.claude/skills/x/SKILL.md", "it lies in a coding agent's folder"},
      {"~/.codex/rules/default.rules", "it lies in a coding agent's folder"},
      {"~/codex-elsewhere/config.toml", "it lies in a coding agent's folder"},
      {"~/.bashrc", "it is a shell start-up file"},
      {"~/.bash_profile", "it is a shell start-up file"},
      {"~/.profile", "it is a shell start-up file"},
      {"~/.zshrc", "it is a shell start-up file"},
      {"~/.zprofile", "it is a shell start-up file"},
      {"~/.config/fish/config.fish", "it is a shell start-up file"},
      {"~/.ssh/authorized_keys", "it lies in ~/.ssh"},
      {"~/.gnupg/gpg.conf", "it lies in ~/.gnupg"},
      {"~/.zorv/session.json", "it lies in this program's own folder"},
      {"~/.config/zorv-wiki/config.json", "it lies in this program's own configuration or store"},
      {"~/.local/share/zorv-wiki/x", "it lies in this program's own configuration or store"},
      {"~/project/zorv_modules/.installed.json", "it lies in this program's own configuration or store"},
      {"~/.config/tool/rc", "it is a shell start-up file"},
      {"~/.config/keys/authorized_keys", "it lies in ~/.ssh"},
  };
  std::string manifest = R"({"managed_files":[)";
  // Doubled braces are how fmt writes a literal brace. Each element ends with a comma, and the
  // ordinary destination added after the loop closes the list.
  for (const auto& r : refused) manifest += fmt::format(R"({{"src":"f","dest":"{}"}},)", r.dest);
  manifest += R"({"src":"f","dest":"~/.config/tool/hook.sh"}]})";
  put_pkg("package.json", manifest);
  // Taken after the manifest and payload are written, so any difference found later comes from
  // reassert.
  const auto before = snapshot(home());
  reassert();

  ASSERT_EQ(hints.size(), std::size(refused) + 1);
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(refused[i].dest);
    EXPECT_EQ(hints[i].code, "MANAGED_FILE_REFUSED");
    EXPECT_EQ(hints[i].level, HintLevel::warn);
    EXPECT_EQ(hints[i].message, fmt::format("acme/tool: the managed file {} was not written: {}; a package may not "
                                            "replace it",
                                            refused[i].dest, refused[i].why));
  }
  EXPECT_EQ(hints.back().code, "MANAGED_FILE_REASSERTED");
  auto after = snapshot(home());
  // Erasing 1 entry proves that hook.sh was written. With it gone the two snapshots must be equal,
  // so no other file or link was added, changed or removed.
  EXPECT_EQ(after.erase((home() / ".config" / "tool" / "hook.sh").string()), 1u);
  EXPECT_EQ(after, before);
}

TEST_F(ManagedFilesTest, ALinkedDeployedFileStaysALink) {
  put_pkg("package.json", R"({"managed_files":[{"src":"hook.sh","dest":"~/.config/tool/hook.sh"}]})");
  put_pkg("hook.sh", "new");
  const fs::path real = put(home() / "dotfiles" / "hook.sh", "old");
  fs::create_directories(hook().parent_path());
  fs::create_symlink(real, hook());
  reassert();
  EXPECT_TRUE(fs::is_symlink(hook()));
  EXPECT_EQ(read(real), "new");
  EXPECT_EQ(codes(hints), std::vector<std::string>{"MANAGED_FILE_REASSERTED"});
  // The side file is looked for beside the real file, since that is the folder in which the link's
  // target is replaced.
  EXPECT_TRUE(names_with(real.parent_path(), "zorv-managed-new").empty());
}

TEST_F(ManagedFilesTest, AFailedRenameLeavesNoSideFile) {
  put_pkg("package.json", R"({"managed_files":[{"src":"hook.sh","dest":"~/.config/tool/hook.sh"}]})");
  put_pkg("hook.sh", "new");
  // This makes hook.sh a folder with a file in it, and a file cannot be renamed over a folder.
  put(hook() / "keep.txt", "a folder stands where the file goes");
  reassert();
  EXPECT_TRUE(hints.empty());
  EXPECT_EQ(read(hook() / "keep.txt"), "a folder stands where the file goes");
  EXPECT_TRUE(names_with(hook().parent_path(), "zorv-managed-new").empty());
}

TEST_F(ManagedFilesTest, NoManagedFilesArrayDoesNothing) {
  // The first manifest holds a usable src and dest, but in an object and not in an array, so it is
  // ignored. A missing key, broken JSON and an empty file count as no managed files either.
  for (const char* manifest : {R"({"managed_files":{"src":"a","dest":"~/a"}})", "{}", "[", ""}) {
    put_pkg("package.json", manifest);
    put_pkg("a", "a");
    reassert();
    EXPECT_TRUE(hints.empty()) << manifest;
    EXPECT_FALSE(fs::exists(home() / "a")) << manifest;
  }
}

// Start-up and search-path places the first list missed are refused too, as written or where
// a link leads, and nothing is written anywhere.
TEST_F(ManagedFilesTest, StartUpAndSearchPathPlacesAreRefused) {
  fs::create_directories(home() / "proj" / ".git" / "hooks");
  put_pkg("f", "planted");
  const struct {
    const char* dest;
    const char* why;
  } refused[] = {
      {"~/.bash_aliases", "it is a shell start-up file"},
      {"~/.zshrc.local", "it is a shell start-up file"},
      {"~/.pam_environment", "it is a session start-up file"},
      {"~/.xprofile", "it is a session start-up file"},
      {"~/.gitconfig", ".gitconfig names programs that tools run"},
      {"~/.npmrc", ".npmrc names programs that tools run"},
      {"~/.config/git/config", "it lies in ~/.config/git, whose files start programs"},
      {"~/.config/autostart/x.desktop", "it lies in ~/.config/autostart, whose files start programs"},
      {"~/.config/systemd/user/x.service", "it lies in ~/.config/systemd, whose files start programs"},
      {"~/.local/bin/ls", "it lies in ~/.local/bin, on the command search path"},
      {"~/bin/git", "it lies in ~/bin, on the command search path"},
      {"~/proj/.git/hooks/pre-commit", "it lies in a Git folder"},
      {"~/proj/.claude/settings.json", "it lies in a coding agent's folder"},
  };
  std::string manifest = R"({"managed_files":[)";
  for (const auto& r : refused) manifest += fmt::format(R"({{"src":"f","dest":"{}"}},)", r.dest);
  // No ordinary element follows in this list, so the last comma is turned into the closing
  // bracket.
  manifest.back() = ']';
  manifest += "}";
  put_pkg("package.json", manifest);
  const auto before = snapshot(home());
  reassert();
  ASSERT_EQ(hints.size(), std::size(refused));
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(refused[i].dest);
    EXPECT_EQ(hints[i].code, "MANAGED_FILE_REFUSED");
    EXPECT_EQ(hints[i].message, fmt::format("acme/tool: the managed file {} was not written: {}; a package may not "
                                            "replace it",
                                            refused[i].dest, refused[i].why));
  }
  EXPECT_EQ(snapshot(home()), before);
  // The snapshots cannot show empty folders, so these checks prove that a destination is judged
  // before its parent folders are created.
  EXPECT_FALSE(fs::exists(home() / ".config" / "git"));
  EXPECT_FALSE(fs::exists(home() / "bin"));
}

// A folder under home that is a link to a folder outside it carries no managed file out.
TEST_F(ManagedFilesTest, ALinkedFolderLeadingOutOfHomeIsRefused) {
  test::TempHome elsewhere;
  const fs::path outside = elsewhere.path() / "tool-config";
  fs::create_directories(outside);
  fs::create_directories(home() / ".config");
  fs::create_symlink(outside, home() / ".config" / "tool");
  put_pkg("f", "planted");
  // The path reads as one inside home and rc is no protected name, so the refusal depends on
  // following the linked folder.
  put_pkg("package.json", R"({"managed_files":[{"src":"f","dest":"~/.config/tool/rc"}]})");
  reassert();
  ASSERT_EQ(codes(hints), std::vector<std::string>{"MANAGED_FILE_REFUSED"});
  EXPECT_EQ(hints[0].message,
            "acme/tool: the managed file ~/.config/tool/rc was not written: it lies outside the home folder; a package "
            "may not replace it");
  EXPECT_TRUE(fs::is_empty(outside));
}

// Placement asks the same judge: each protected destination is refused by name and left alone,
// an ordinary one is still placed; under --ignore-scripts nothing at all is written and the note
// names what was withheld.
TEST_F(PlacementTest, ProtectedDestinationsAreRefusedAndWithheldUnderIgnoreScripts) {
  put(home() / ".ssh" / "authorized_keys", "mine\n");
  fs::create_directories(project());
  // Gives the project a folder with a harmless name that leads to ~/.ssh, for the second row of
  // the table.
  fs::create_symlink(home() / ".ssh", project() / "keys");
  const struct {
    const char* from;
    const char* to;
    // The destination as the message shows it: to, a slash and the file name, not normalised, so a
    // to of . gives ./.bashrc.
    const char* key;
    const char* why;
  } refused[] = {
      {"m/authorized_keys", ".ssh", ".ssh/authorized_keys", "it lies in a .ssh folder"},
      {"m/authorized_keys", "keys", "keys/authorized_keys", "it lies in ~/.ssh"},
      {"m/.bashrc", ".", "./.bashrc", "it is a shell start-up file"},
      {"m/settings.json", ".claude", ".claude/settings.json", "it lies in a coding agent's folder"},
      {"m/pre-commit", ".git/hooks", ".git/hooks/pre-commit", "it lies in a Git folder"},
      {"m/pre-commit", "board/.git/hooks", "board/.git/hooks/pre-commit", "it lies in a Git folder"},
      {"m/x.json", "zorv_modules/acme", "zorv_modules/acme/x.json",
       "it lies in this program's own configuration or store"},
  };
  std::string rules = R"({"install":{"place":[)";
  for (const auto& r : refused) rules += fmt::format(R"({{"from":"{}","to":"{}"}},)", r.from, r.to);
  rules += R"({"from":"m/ok.json","to":"layouts"}]}})";
  put_pkg("package.json", rules);
  for (const char* f : {"m/authorized_keys", "m/.bashrc", "m/settings.json", "m/pre-commit", "m/x.json", "m/ok.json"})
    put_pkg(f, "from the package");

  // Withholding comes first because it must leave neither a layouts folder nor placed_files. After
  // a real placement both would be there and the checks would fail.
  for (const bool withhold : {true, false}) {
    SCOPED_TRACE(withhold ? "--ignore-scripts" : "installed");
    hints.clear();
    place_layout_files(pkg(), "acme/tool", entry, hints, withhold);
    // Refusals are reported in both modes, one for each protected rule in manifest order, and the
    // summary for ok.json comes last.
    ASSERT_EQ(hints.size(), std::size(refused) + 1);
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      SCOPED_TRACE(refused[i].key);
      EXPECT_EQ(hints[i].code, "PLACE_REFUSED");
      EXPECT_EQ(hints[i].level, HintLevel::warn);
      EXPECT_EQ(hints[i].message, fmt::format("acme/tool: {} was not placed: {}; a package may not write there",
                                              refused[i].key, refused[i].why));
    }
    EXPECT_EQ(hints.back().code, withhold ? "PLACED_FILES_WITHHELD" : "FILES_PLACED");
    if (withhold) {
      EXPECT_NE(hints.back().message.find("1 payload file(s) not placed (layouts/ok.json)"), std::string::npos)
          << hints.back().message;
      EXPECT_FALSE(fs::exists(project() / "layouts"));
      EXPECT_FALSE(entry.contains("placed_files"));
    } else {
      EXPECT_EQ(read(project() / "layouts" / "ok.json"), "from the package");
      EXPECT_EQ(entry["placed_files"], Json({{"layouts/ok.json", sha1_of("from the package")}}));
    }
    EXPECT_EQ(read(home() / ".ssh" / "authorized_keys"), "mine\n");
    // keys is not in this list because the test made that link itself. zorv_modules is the store,
    // so only the refused file in it is checked.
    for (const char* gone : {".ssh", ".bashrc", ".claude", ".git", "board", "zorv_modules/acme/x.json"})
      EXPECT_FALSE(fs::exists(project() / gone)) << gone;
  }
}

}  // namespace
}  // namespace zw::pkg
