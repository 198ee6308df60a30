// `pkg init` end to end: the refusals, the files written byte for byte, the result, and what an
// existing folder keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pkg_local_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;

// The whole package.json is compared byte for byte, so key order, two-space indentation and the
// newline after the last brace all count. The title is derived from the slug: "usb-cli-tool"
// splits at its hyphens, "usb" and "cli" become capitals throughout and "tool" only gets a capital
// first letter, giving "USB CLI Tool".
constexpr const char* kUsbManifest = R"({
  "slug": "usb-cli-tool",
  "title": "USB CLI Tool",
  "type": "app",
  "version": "0.1.0",
  "description": "Describe usb-cli-tool: what it does, who it is for, and how to use it.",
  "tags": [
    "cli"
  ],
  "dependencies": {},
  "discovery_triggers": [
    "use usb-cli-tool",
    "replace with a few short everyday phrasings a user would actually say"
  ],
  "discovery_pitch": "One line: when should an agent reach for usb-cli-tool?",
  "sample_prompts": [
    {
      "label": "Example",
      "prompt": "a real user utterance that should surface usb-cli-tool"
    }
  ],
  "metadata": {
    "activate": {
      "kind": "bridge",
      "skill": "usb-cli-tool",
      "requires": [],
      "verbPrefixes": []
    }
  },
  "scripts": {
    "install": "./install.sh",
    "uninstall": "./uninstall.sh"
  },
  "hero": {
    "path": "docs/hero.png"
  }
}
)";

// The heading takes the derived title, while the body takes the slug and the type word. "new app"
// here becomes "new component" for a hardware page, which HardwareAndFamilyManifests checks. The
// literals join into one paragraph, so the space at the end of a piece is part of the expected
// text.
constexpr const char* kUsbReadme =
    "# USB CLI Tool\n"
    "\n"
    "usb-cli-tool is a new app on the Zorv wiki. Replace this with a real description of what it does, who it is "
    "for, and how to use it. Add at least two screenshots of it in action, and add the hero image described in "
    "docs/HERO.md.\n"
    "\n"
    "## Usage\n"
    "\n"
    "Describe how to install and use usb-cli-tool here.\n";

// Unlike the README, this text holds neither slug nor title, so no part of it has to change with
// the name passed to init.
constexpr const char* kHero =
    "Generate `hero.png` for this folder in Luma Forge. It is the page-header image, reused on the homepage and the "
    "screensaver; the page overlays live stats on its lower third, so the image carries the title and artwork "
    "only.\n"
    "\n"
    "New app/skill heroes MUST come from Luma Forge (the server rejects anything else with LUMA_FORGE_REQUIRED; the "
    "studio stamps provenance into the PNG and exports at 2000x1250):\n"
    "\n"
    "1. `zorv-wiki pkg install zorv/luma-forge`\n"
    "2. start it (`luma-forge`, port 8846) and open the webview so the human sees it\n"
    "3. pose the hero (the UI, or POST /state), then Generate\n"
    "4. copy `generated/latest.png` here as `docs/hero.png`\n";

// The escaped quotes and "$PWD" are expected literally in the file. The test reads the script and
// does not run it, so a change of wording fails even where the shell would behave the same.
constexpr const char* kInstall =
    "#!/bin/sh\n"
    "set -e\n"
    "\n"
    "# Symlink your install targets back into the module dir so edits\n"
    "# propagate and reinstalls do not clobber, e.g.:\n"
    "#   ln -sfn \"$PWD/bin/run\" \"$HOME/.local/bin/run\"\n"
    "echo \"installed\"\n";

constexpr const char* kUninstall =
    "#!/bin/sh\n"
    "set -e\n"
    "\n"
    "# Undo what install.sh did (remove the symlinks you created).\n"
    "echo \"uninstalled\"\n";

// The front matter's name must be the slug, while the heading uses the title. Both come from the
// single name given on the command line.
constexpr const char* kUsbSkill =
    "---\n"
    "name: usb-cli-tool\n"
    "description: When to invoke this skill (Claude reads this to decide). Replace me.\n"
    "---\n"
    "\n"
    "# USB CLI Tool\n"
    "\n"
    "What this skill does and how to use it.\n";

// The action text of the NEXT_STEP hint. It is compared for equality and not searched for, so the
// space before the break between the two literals matters.
constexpr const char* kNextAction =
    "generate docs/hero.png in Luma Forge (see docs/HERO.md; new app/skill heroes must carry its provenance stamp), "
    "fill in the README and description, then lint";

// Adds nothing to the base fixture except a suite name of its own; the folders, the command runner
// and the wiki's request counter are inherited.
struct PkgInitE2E : test::PkgLocalE2E {};

// Runs each bad command line in the same work folder and demands status 1, nothing on standard
// output, the exact complaint on standard error, and a folder that is still empty.
TEST_F(PkgInitE2E, RefusalsCreateNothing) {
  // One refusal: the arguments that follow "pkg init", and a piece of text that standard error
  // must contain.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The slug cases share this prefix and add the rejected value in quotes, so the empty slug must
  // show up as ''.
  const std::string slug_msg = "slug must be lowercase kebab-case (a-z, 0-9, -): got ";
  // Letter case is not treated alike for all values: "App" is refused here, while "HARDWARE" is
  // accepted in HardwareAndFamilyManifests. The case with skillpack, hardware and a kind is
  // refused because skillpack turns the type into skill, and a kind needs a hardware page,
  // whatever --type said.
  const Case cases[] = {
      {{"My-Pkg"}, slug_msg + "'My-Pkg'"},
      {{"my_pkg"}, slug_msg + "'my_pkg'"},
      {{""}, slug_msg + "''"},
      {{"x", "--archetype", "Family"}, "unknown --archetype 'Family'. Use page | skillpack | family."},
      {{"x", "--type", "App"},
       "--type must be one of: app, skill, hardware (legacy alias: component), bootstrap (got 'App')"},
      {{"x", "--type", "bootstrap", "--kind", "board"}, "--kind applies to hardware (component) pages only"},
      {{"x", "--archetype", "skillpack", "--type", "hardware", "--kind", "board"},
       "--kind applies to hardware (component) pages only"},
      {{"x", "--type", "hardware", "--kind", "Board"},
       "--kind must be one of: component (purchasable part), molecule (Zorv-built module), board (PCB / board "
       "assembly), project (factory scaffold layout), equipment (factory gear), group (a set of parts: class | "
       "series | cad tier); got 'Board'"},
  };
  // There is no cleanup between the cases because none should leave anything behind. A case that
  // did create a file would fail its own tree check and those of the cases after it.
  for (const Case& c : cases) {
    std::vector<std::string> line = {"pkg", "init"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    CliResult r = run(line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    EXPECT_EQ(test::tree(work()), std::vector<std::string>{}) << c.message;
  }
  // The edges of the slug rule that are accepted: a single letter, a doubled hyphen and a trailing
  // hyphen. These runs create folders, so they must come after the loop that expects an empty work
  // folder.
  for (const char* slug : {"a", "my--pkg-"}) {
    CliResult r = run({"pkg", "init", slug});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(fs::is_regular_file(work() / slug / "package.json")) << slug;
  }
  // Covers refusals and successes together: init does its work without asking the wiki anything.
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Puts an obstacle where init wants a folder or a file, then checks that the message carries the
// full path of that obstacle and not just the name typed.
TEST_F(PkgInitE2E, SystemErrorsNameThePathTheyAreAbout) {
  // One obstacle: its label for failure output, its place and sort, the full command line, and the
  // text expected on standard error.
  struct Case {
    const char* what;
    std::string lay_out;  // what stands in the way, relative to the work folder
    bool folder;          // a folder there, else a file
    std::vector<std::string> args;
    std::string message;
  };
  // The command gets the relative "t", yet the messages must show the absolute path. The two cases
  // with something inside t need --force, since a folder that is not empty would otherwise be
  // refused before init reached docs or README.md. The last message stops at the colon, which
  // leaves the system's own reason unchecked.
  const std::string t = (work() / "t").string();
  // What stands in the way is named for what it is; the system's "File exists" or "Not a directory"
  // would name neither.
  const Case cases[] = {
      {"the target is a file", "t", false, {"pkg", "init", "t"}, t + " is a file, not a folder"},
      {"the target is a file, forced", "t", false, {"pkg", "init", "t", "--force"}, t + " is a file, not a folder"},
      {"docs is a file", "t/docs", false, {"pkg", "init", "t", "--force"}, t + "/docs is a file, not a folder"},
      {"a file to write is a folder", "t/README.md", true, {"pkg", "init", "t", "--force"},
       "writing " + t + "/README.md: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The obstacles exclude one another: after the first two cases t is a file, but the third
    // needs it to be a folder holding docs. remove_all copes with a file, a folder or nothing at
    // all.
    fs::remove_all(work() / "t");
    if (c.folder) {
      // Creates t as well as t/README.md, so the target itself is a proper folder and only the
      // file to be written is blocked.
      fs::create_directories(work() / c.lay_out);
    } else {
      home.write(work() / c.lay_out, "x");
    }
    CliResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Checks the default type from three sides: the files on disk, the JSON result and the form for
// people. The fixed texts above hold the expected bytes.
TEST_F(PkgInitE2E, AnAppGetsSixFilesByteForByteAndItsResult) {
  // The mask must be set before the command starts, since a child process inherits it. New files
  // asked for with 0666 then get 0666 & ~022 = 0644, whatever mask the test run itself was started
  // with.
  test::ScopedUmask mask(022);
  CliResult r = run({"pkg", "init", "usb-cli-tool", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const fs::path dir = work() / "usb-cli-tool";
  // Seven entries for six files: the listing also names the docs folder, marked by a trailing
  // slash. The order is by byte, so capitals come before small letters.
  EXPECT_EQ(test::tree(dir), (std::vector<std::string>{"README.md", "SKILL.md", "docs/", "docs/HERO.md",
                                                       "install.sh", "package.json", "uninstall.sh"}));
  // read_file returns an optional, so a file that was not written compares unequal and fails here
  // instead of passing as empty text.
  EXPECT_EQ(test::read_file(dir / "package.json"), kUsbManifest);
  EXPECT_EQ(test::read_file(dir / "README.md"), kUsbReadme);
  EXPECT_EQ(test::read_file(dir / "docs/HERO.md"), kHero);
  EXPECT_EQ(test::read_file(dir / "install.sh"), kInstall);
  EXPECT_EQ(test::read_file(dir / "uninstall.sh"), kUninstall);
  EXPECT_EQ(test::read_file(dir / "SKILL.md"), kUsbSkill);
  // The same mode is expected for all six, so the two shell scripts carry no execute bit either.
  for (const char* f : {"package.json", "README.md", "docs/HERO.md", "install.sh", "uninstall.sh", "SKILL.md"})
    EXPECT_EQ(test::mode_of(dir / f), 0644u) << f;

  const Json env = test::parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  // The comparison is made on dumped text and Json keeps the order of insertion, so the keys must
  // be added in the order the command prints them. The archetype must be present as null, not left
  // out, and the files are listed in a fixed order that differs from the sorted tree above.
  Json data = Json::object();
  data["created"] = dir.string();
  data["slug"] = "usb-cli-tool";
  data["type"] = "app";
  data["archetype"] = nullptr;
  data["files"] = {"package.json", "README.md", "docs/HERO.md", "install.sh", "uninstall.sh", "SKILL.md"};
  EXPECT_EQ(env["data"].dump(), data.dump());
  // An assertion that stops the test, because the lines below index into the array. An app gets
  // one hint; skill and family packages get a second.
  ASSERT_EQ(env["hints"].size(), 1u) << r;
  const Json& next = env["hints"][0];
  EXPECT_EQ(next["code"], "NEXT_STEP");
  EXPECT_EQ(next["level"], "info");
  // The hint speaks of the folder relative to where the command ran, whereas "created" in the data
  // is the absolute path.
  EXPECT_EQ(next["message"], "scaffolded app 'usb-cli-tool' in ./usb-cli-tool/");
  EXPECT_EQ(next["action"], kNextAction);
  EXPECT_EQ(next["cmd"], "cd usb-cli-tool && zorv-wiki pkg lint");

  // Without --json the data still goes to standard output, and the hint moves to standard error. A
  // new slug is needed because usb-cli-tool now exists with files in it and would be refused.
  CliResult human = run({"pkg", "init", "other"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_NE(human.out.find("\"created\": \"" + (work() / "other").string() + "\""), std::string::npos) << human;
  EXPECT_NE(human.err.find("scaffolded app 'other' in ./other/"), std::string::npos) << human;
  EXPECT_NE(human.err.find("cd other && zorv-wiki pkg lint"), std::string::npos) << human;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Two manifests that depart from the app's: hardware adds a kind and a component block, and a
// family adds an empty member list. Neither gets scripts, a SKILL.md or discovery fields.
TEST_F(PkgInitE2E, HardwareAndFamilyManifests) {
  // The type is given in capitals on purpose and must come out in small letters. The title is
  // given by hand, so it replaces the one that would be derived from the slug; its two escaped
  // bytes are one UTF-8 letter.
  CliResult hw = run({"pkg", "init", "sensor-board", "--type", "HARDWARE", "--kind", "board", "--title",
                      "Sensor \xC3\x9Cnit", "--json"});
  ASSERT_EQ(hw.status, 0) << hw;
  const fs::path dir = work() / "sensor-board";
  EXPECT_EQ(test::read_file(dir / "package.json"), R"({
  "slug": "sensor-board",
  "title": "Sensor )" "\xC3\x9C" R"(nit",
  "type": "hardware",
  "kind": "board",
  "version": "0.1.0",
  "description": "Describe sensor-board: what it does, who it is for, and how to use it.",
  "tags": [
    "hardware"
  ],
  "dependencies": {},
  "component": {
    "mpn": "",
    "distributor_links": {
      "digikey": "",
      "mouser": "",
      "lcsc": ""
    }
  },
  "hero": {
    "path": "docs/hero.png"
  }
}
)");
  // Only three files and the docs folder: the install scripts and SKILL.md are left out for this
  // type.
  EXPECT_EQ(test::tree(dir), (std::vector<std::string>{"README.md", "docs/", "docs/HERO.md", "package.json"}));
  EXPECT_NE(test::read_file(dir / "README.md").value_or("").find("sensor-board is a new component on the Zorv wiki."),
            std::string::npos);
  // The manifest says "hardware", but the result, the hint and the README say "component". Code
  // that reads the result must not expect the manifest's word.
  Json env = test::parse_json(hw.out);
  EXPECT_EQ(env["data"]["type"], "component");
  EXPECT_EQ(env["data"]["files"].dump(), R"(["package.json","README.md","docs/HERO.md"])");
  ASSERT_EQ(env["hints"].size(), 1u) << hw;
  EXPECT_EQ(env["hints"][0]["message"], "scaffolded component 'sensor-board' in ./sensor-board/");

  // The family archetype leaves the given type alone, unlike skillpack: type stays "bootstrap" in
  // the manifest while the result reports the archetype separately.
  CliResult family = run({"pkg", "init", "kit", "--archetype", "family", "--type", "bootstrap", "--json"});
  ASSERT_EQ(family.status, 0) << family;
  EXPECT_EQ(test::read_file(work() / "kit" / "package.json"), R"({
  "slug": "kit",
  "title": "Kit",
  "type": "bootstrap",
  "version": "0.1.0",
  "description": "Describe kit: what it does, who it is for, and how to use it.",
  "tags": [
    "meta"
  ],
  "dependencies": {},
  "family": {
    "members": []
  },
  "hero": {
    "path": "docs/hero.png"
  }
}
)");
  EXPECT_EQ(test::tree(work() / "kit"), (std::vector<std::string>{"README.md", "docs/", "docs/HERO.md", "package.json"}));
  env = test::parse_json(family.out);
  EXPECT_EQ(env["data"]["archetype"], "family");
  // The family hint is an addition and comes second, after the general next step.
  ASSERT_EQ(env["hints"].size(), 2u) << family;
  EXPECT_EQ(env["hints"][1]["code"], "FAMILY_NEXT_STEP");
  EXPECT_EQ(env["hints"][1]["level"], "info");
  EXPECT_EQ(env["hints"][1]["message"],
            "the manifest carries an empty family.members stub: publish the pages, then link the children and pick "
            "the anchor");
  EXPECT_EQ(env["hints"][1]["action"], "wire the family once its pages exist");
  // Only the slug is known at this point, so "kit" is filled in while the owner and child stay as
  // placeholders for the reader to replace.
  EXPECT_EQ(env["hints"][1]["cmd"],
            "zorv-wiki family add-child <owner>/kit <owner>/<child>  # then: family anchor <owner>/kit <owner>/<child>");
}

// Three ways to ask for a skill must give the same manifest, files and second hint; they differ
// only in the archetype that the result reports.
TEST_F(PkgInitE2E, SkillPackagesHaveSkillFileWithoutMetadata) {
  // skillpack wins over --type, which is not even tested then.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--archetype", "skillpack", "--type", "hardware"},
        std::vector<std::string>{"--archetype", "skillpack", "--type", "nonsense"},
        std::vector<std::string>{"--type", "skill"}}) {
    // The slug is reused in each round, and a folder left from the round before would be refused
    // as not empty.
    fs::remove_all(work() / "helper");
    std::vector<std::string> line = {"pkg", "init", "helper", "--json"};
    line.insert(line.end(), extra.begin(), extra.end());
    CliResult r = run(line);
    ASSERT_EQ(r.status, 0) << r;
    const Json manifest = test::parse_json(test::read_file(work() / "helper" / "package.json").value_or(""));
    // "skill" is expected even when --type said hardware or nonsense, which proves that the
    // archetype decided the type.
    EXPECT_EQ(manifest["type"], "skill");
    EXPECT_EQ(manifest["tags"].dump(), R"(["skill"])");
    // A skill shares the discovery fields and the scripts with an app, but not the app's metadata
    // block, and the ignored hardware type must not leave a component block behind.
    EXPECT_FALSE(manifest.contains("metadata"));
    EXPECT_FALSE(manifest.contains("component"));
    for (const char* key : {"discovery_triggers", "discovery_pitch", "sample_prompts", "scripts"})
      EXPECT_TRUE(manifest.contains(key)) << key;
    EXPECT_TRUE(fs::is_regular_file(work() / "helper" / "SKILL.md"));
    const Json env = test::parse_json(r.out);
    EXPECT_EQ(env["data"]["type"], "skill");
    // Reads only the first extra argument, so a new case with an archetype has to put it first.
    // The third case starts with --type and therefore expects null.
    EXPECT_EQ(env["data"]["archetype"], extra[0] == "--archetype" ? Json("skillpack") : Json(nullptr));
    ASSERT_EQ(env["hints"].size(), 2u) << r;
    EXPECT_EQ(env["hints"][1]["code"], "APP_SKILL_LOCATION");
    EXPECT_EQ(env["hints"][1]["level"], "info");
    EXPECT_EQ(env["hints"][1]["message"],
              "'helper' is a STANDALONE skill package (its own wiki page). If you actually want a skill FOR an app "
              "you're building, do NOT make a separate package -- put it in that app's repo as "
              "skills/helper/SKILL.md and it ships with the app. Standalone skill packages are only for reusable, "
              "cross-app skills (e.g. zorv/google).");
    EXPECT_EQ(env["hints"][1]["action"],
              "app skill -> move it into <app>/skills/<name>/SKILL.md and delete this package; reusable cross-app "
              "skill -> keep this");
    // This hint offers no command to run, and the key must then be absent, not null or empty.
    EXPECT_FALSE(env["hints"][1].contains("cmd"));
  }
}

// Goes through the states a target can be in: an empty folder, one with a hidden file, one forced
// over existing files, one whose docs is a link, and a plain file. Each uses its own name, so none
// disturbs the next.
TEST_F(PkgInitE2E, AnExistingFolderIsUsedOnlyWhenEmptyOrForced) {
  fs::create_directories(work() / "empty");
  CliResult empty = run({"pkg", "init", "empty"});
  EXPECT_EQ(empty.status, 0) << empty;

  // A lone dot file is enough to make the folder count as not empty, so a folder that looks empty
  // in a plain listing is still refused.
  home.write(work() / "hidden" / ".keep", "mine");
  CliResult hidden = run({"pkg", "init", "hidden"});
  EXPECT_EQ(hidden.status, 1) << hidden;
  EXPECT_NE(hidden.err.find((work() / "hidden").string() +
                            " already exists and is not empty. Re-run with --force to scaffold into it."),
            std::string::npos)
      << hidden;
  EXPECT_EQ(test::tree(work() / "hidden"), std::vector<std::string>{".keep"});

  // --force replaces the scaffold's own names, keeps the rest, and never writes through a link.
  const fs::path dir = work() / "forced";
  // The old manifest gets mode 0600, which differs from the 0644 of a new file. That lets the
  // check below tell that replacing the content kept the mode.
  home.write(dir / "package.json", "{\"old\": true}\n");
  ::chmod((dir / "package.json").c_str(), 0600);
  home.write(dir / "notes.txt", "keep me");
  // The link's target lies outside the work folder. If init opened README.md for writing in the
  // ordinary way, the text would land in this file.
  const fs::path outside = home.path() / "outside.txt";
  home.write(outside, "outside");
  fs::create_symlink(outside, dir / "README.md");
  CliResult forced = run({"pkg", "init", "forced", "--force", "--type", "bootstrap"});
  ASSERT_EQ(forced.status, 0) << forced;
  // The first 20 bytes reach just past the quoted slug: two for the brace and newline, two spaces,
  // and 16 for the slug key and its value. That is enough to show that the old content is gone.
  EXPECT_EQ(test::read_file(dir / "package.json").value_or("").substr(0, 20), "{\n  \"slug\": \"forced\"");
  EXPECT_EQ(test::mode_of(dir / "package.json"), 0600u);
  EXPECT_EQ(test::read_file(dir / "notes.txt"), "keep me");
  // The link itself must have been replaced by a regular file, with the new text in it and its
  // former target unchanged.
  EXPECT_FALSE(fs::is_symlink(dir / "README.md"));
  EXPECT_EQ(test::read_file(dir / "README.md").value_or("").substr(0, 9), "# Forced\n");
  EXPECT_EQ(test::read_file(outside), "outside");

  // A docs link is refused before the first file is written.
  const fs::path linked = work() / "linked";
  fs::create_directories(home.path() / "elsewhere");
  fs::create_directories(linked);
  fs::create_directory_symlink(home.path() / "elsewhere", linked / "docs");
  CliResult docs = run({"pkg", "init", "linked", "--force"});
  EXPECT_EQ(docs.status, 1) << docs;
  EXPECT_NE(docs.err.find("\"error\": \"" + (linked / "docs").string() + " is a symbolic link\""), std::string::npos)
      << docs;
  // "docs" has no trailing slash because the listing shows a link as a link, not as a folder. Its
  // being the only entry shows that no package.json was written before the refusal.
  EXPECT_EQ(test::tree(linked), std::vector<std::string>{"docs"});
  EXPECT_EQ(test::tree(home.path() / "elsewhere"), std::vector<std::string>{});

  // A slug naming a file: said so, the file as it was.
  home.write(work() / "plain", "a file");
  // --force permits writing into a folder that is not empty, but does not permit replacing a file
  // by a folder, so both rounds expect the same message.
  for (bool force : {false, true}) {
    std::vector<std::string> line = {"pkg", "init", "plain"};
    if (force) line.push_back("--force");
    CliResult file = run(line);
    EXPECT_EQ(file.status, 1) << file;
    EXPECT_NE(file.err.find((work() / "plain").string() + " is a file, not a folder"), std::string::npos) << file;
    EXPECT_EQ(test::read_file(work() / "plain"), "a file");
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw
