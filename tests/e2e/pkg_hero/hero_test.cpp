// `pkg hero` end to end: the real binary on component page folders made from the hero fixtures,
// with a fake wiki that must receive nothing and a TMPDIR that must be left empty.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/hero_fixtures.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::TempHome;
using test::parse_json;
using test::hint_codes;

// A path that cannot be opened gives an empty string rather than an error, so a missing file shows
// up in the comparison or parse that follows.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lengths are in metres: AlignmentRefusal passes 0.002 where the second argument has its first 0
// here and gets "offset 2.0 mm" reported. With the zeros the build reports align OK at 0.0 mm.
std::string seated_box() { return test::make_box_glb({0.0069, 0.00441, 0.00004}, {0, 0, 0.00002}); }

// The pin numbers are strings in some entries and integers in others, so each build over this page
// has to take both forms.
const char* const kPins = R"([
  {"number": "1", "name": "OUT_A"}, {"number": 2, "name": "IN-_A"}, {"number": "3", "name": "IN+_A"},
  {"number": 4, "name": "V-"}, {"number": "5", "name": "IN+_B"}, {"number": "6", "name": "IN-_B"},
  {"number": 7, "name": "OUT_B"}, {"number": "8", "name": "V+"}])";

// Equality covers the bytes, the inode and the modification time, so a file rewritten with
// identical content still counts as changed. That is how the tests tell "left alone" from "written
// again the same".
struct File {
  std::string bytes;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const File&) const = default;
};

// The member order matters: dir is built from home.path(), so home has to be declared before it.
struct PkgHeroE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  fs::path dir = home.path() / "page";

  // Besides the call the framework makes before a test, Refusals calls this by hand to undo a
  // case's change. It overwrites its four files but deletes nothing else. The temp folder is made
  // here because fs::is_empty in expect_quiet throws on a path that does not exist.
  void SetUp() override {
    fs::create_directories(home.tmp_dir());
    // No component.parts is declared, so a test starts with no hero named; the Check test relies
    // on that to see an empty model_3d.
    page(Json{{"kind", "component"}, {"slug", "r1"}, {"component", {{"pins", Json::parse(kPins)}}}});
    write("package.json", json::pretty(Json{{"name", "r1"},
                                            {"component", Json::object()},
                                            {"files", Json::array({"page.json"})}}) +
                              "\n");
    write("r1.kicad_mod", test::hero_fixture_text("soic8_kicad6.kicad_mod"));
    write("r1.glb", seated_box());
  }

  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // binary started next sees the whole file.
  void write(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void page(const Json& doc) const { write("page.json", json::pretty(doc) + "\n"); }
  Json manifest(const std::string& name) const { return parse_json(read_all(dir / name)); }

  // Keys are paths relative to the page folder. Folders are entries too, with empty bytes but
  // their own inode and time. lstat describes a link itself, not its target.
  std::map<std::string, File> snapshot() const {
    std::map<std::string, File> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      // Seconds and nanoseconds are joined into one count: 1,700,000,000 s becomes 1.7e18, which
      // fits a signed 64-bit integer (about 9.2e18 at most).
      out[e.path().lexically_relative(dir).string()] =
          File{e.is_regular_file() ? read_all(e.path()) : "", static_cast<std::uint64_t>(st.st_ino),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }
    return out;
  }

  // The arguments always carry --path, so a test that depends on the working folder must start
  // CliRun itself, as Check does. With json_mode off the same command prints its human form.
  CliResult run(std::vector<std::string> args, bool json_mode = true) const {
    std::vector<std::string> argv = {"pkg", "hero", "--path", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (json_mode) argv.push_back("--json");
    return CliRun(home).wiki(wiki).run(argv);
  }

  // The request count runs from the construction of the fixture, so one call at the end of a test
  // covers all the runs before it.
  void expect_quiet() const {
    EXPECT_EQ(wiki.request_count(), 0u);
    EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
  }
};

// page.json and package.json are the user's files: the keys the hero sets change, every number
// and key order stays as written.
TEST_F(PkgHeroE2E, TheManifestsKeepTheirNumbers) {
  // Written as raw text instead of through page(), so that the spelling is fixed here: the serial
  // has 30 digits, far beyond 64 bits, and a double would not remember the trailing zero of 1.50.
  write("page.json", R"({"kind": "component", "slug": "r1", "serial": 123456789012345678901234567890,
  "ratio": 1.50, "component": {"pins": )" + std::string(kPins) + R"(}})");
  write("package.json", R"({"name": "r1", "n": 99999999999999999999, "e": 1E3, "component": {},
  "files": ["page.json"]})");
  CliResult r = run({});
  ASSERT_EQ(r.status, 0) << r;
  const std::string page_json = read_all(dir / "page.json");
  const std::string package_json = read_all(dir / "package.json");
  // The comma in the sought text closes the number, so a value that gained digits, an exponent or
  // a fraction does not match.
  EXPECT_NE(page_json.find("\"serial\": 123456789012345678901234567890,"), std::string::npos) << page_json;
  EXPECT_NE(page_json.find("\"ratio\": 1.50,"), std::string::npos) << page_json;
  EXPECT_NE(package_json.find("\"n\": 99999999999999999999,"), std::string::npos) << package_json;
  EXPECT_NE(package_json.find("\"e\": 1E3,"), std::string::npos) << package_json;
  // find returns npos, the largest value, for a missing key. A lost "n" would therefore pass here,
  // but the check for it above has already ruled that out.
  EXPECT_LT(package_json.find("\"name\""), package_json.find("\"n\""));
  // Shows that the run really edited the manifest, so the numbers above survived a rewrite and not
  // merely an untouched file.
  EXPECT_EQ(manifest("page.json")["component"]["parts"]["model_3d"], "r1-hero.glb");
}

// The steps depend on each other: the first run builds, the next two must leave that result
// exactly as the snapshot has it, and the last replaces the hero.
TEST_F(PkgHeroE2E, BuildThenCurrentThenForce) {
  CliResult r = run({});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  const Json& data = env["data"];
  EXPECT_EQ(data["hero"], (dir / "r1-hero.glb").string());
  EXPECT_EQ(data["built"], true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  // The comparison is by position, so the order of the keys in the output is fixed as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"hero", "built", "zorvHero"}));
  // The block inside the hero, written whole.
  const std::string hero = read_all(dir / "r1-hero.glb");
  // The compact text of the reported block must occur byte for byte inside the GLB, so the output
  // and the file cannot differ in a value, a key order or a number's spelling.
  const std::string block = json::compact(data["zorvHero"]);
  EXPECT_NE(hero.find(block), std::string::npos);
  // The version is spelled out, so this line has to change together with the generator string of
  // the binary.
  EXPECT_EQ(data["zorvHero"]["generator"], "zorv-wiki 1.8.52 (component_hero)");
  EXPECT_FALSE(data["zorvHero"].contains("labels"));
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_BUILT"});
  const std::string built = env["hints"][0]["message"].get<std::string>();
  // Only the two ends of the message are fixed; what stands between "pads 8, " and "; align OK" is
  // left open.
  EXPECT_TRUE(built.starts_with("r1-hero.glb: pads 8, ")) << built;
  EXPECT_TRUE(built.ends_with("; align OK (offset 0.0 mm). page.json: model_3d = the hero, model_3d_plain = the clean model"))
      << built;
  EXPECT_TRUE(fs::is_regular_file(dir / "r1-hero.overlay.json"));
  for (const char* name : {"page.json", "package.json"}) {
    EXPECT_EQ(manifest(name)["component"]["parts"]["model_3d"], "r1-hero.glb") << name;
    EXPECT_EQ(manifest(name)["component"]["parts"]["model_3d_plain"], "r1.glb") << name;
  }
  // The array is compared in order. The list is sorted bytewise, with the three new names added:
  // '-' comes before '.', so r1-hero.glb precedes r1.glb. The footprint is not among them.
  EXPECT_EQ(manifest("package.json")["files"],
            Json::parse(R"(["page.json","r1-hero.glb","r1-hero.overlay.json","r1.glb"])"));
  expect_quiet();

  // Current: nothing touched, mtimes kept.
  const auto before = snapshot();
  r = run({});
  ASSERT_EQ(r.status, 0) << r;
  env = parse_json(r.out);
  // Comparing the dumped text also proves that no zorvHero block is printed for a current hero.
  // The folder path goes in unescaped, so it must hold no character that JSON would escape.
  EXPECT_EQ(env["data"].dump(), R"({"hero":")" + (dir / "r1-hero.glb").string() + R"(","built":false})");
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_CURRENT"});
  EXPECT_EQ(env["hints"][0]["message"], "the hero is current for this footprint, model and pinout (--force rebuilds)");
  EXPECT_EQ(snapshot(), before);

  // --check --force only checks.
  r = run({"--check", "--force"});
  ASSERT_EQ(r.status, 0) << r;
  env = parse_json(r.out);
  EXPECT_EQ(env["data"].dump(), R"({"dir":")" + dir.string() + R"(","ok":true})");
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_OK"});
  EXPECT_EQ(env["hints"][0]["message"], "the hero meets zorv-hero 1.4");
  // An unchanged inode is the proof that --force did not act, because a forced build gives the
  // hero a new one, as the next step shows.
  EXPECT_EQ(snapshot(), before);

  // --force: rebuilt into a new file with the same bytes.
  r = run({"--force"});
  ASSERT_EQ(r.status, 0) << r;
  env = parse_json(r.out);
  EXPECT_EQ(env["data"]["built"], true);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"HERO_BUILT"});
  const auto after = snapshot();
  EXPECT_EQ(after.at("r1-hero.glb").bytes, before.at("r1-hero.glb").bytes);
  // A new inode means the file was replaced, not written in place.
  EXPECT_NE(after.at("r1-hero.glb").inode, before.at("r1-hero.glb").inode);
  // The whole File is compared, so a rebuild that has nothing to change in page.json must not
  // write it again, even with the same bytes.
  EXPECT_EQ(after.at("page.json"), before.at("page.json"));
  expect_quiet();
}

TEST_F(PkgHeroE2E, HumanMode) {
  // A first build: data on standard output, the hint on standard error.
  CliResult r = run({}, false);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("{\n  \"hero\": ")) << r.out;
  EXPECT_TRUE(r.err.starts_with("hint [HERO_BUILT]: r1-hero.glb: pads 8, ")) << r.err;
  r = run({}, false);
  ASSERT_EQ(r.status, 0) << r;
  // The whole output is compared: in human mode it is the bare data object, indented by two
  // spaces, without the status and hints of the JSON envelope.
  EXPECT_EQ(r.out, "{\n  \"hero\": \"" + (dir / "r1-hero.glb").string() + "\",\n  \"built\": false\n}\n");
  EXPECT_EQ(r.err, "hint [HERO_CURRENT]: the hero is current for this footprint, model and pinout (--force rebuilds)\n");

  // Refusals: data and hint on standard error.
  page(Json{{"kind", "molecule"}, {"slug", "r1"}, {"component", Json::object()}});
  r = run({}, false);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"kind\": \"molecule\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error [HERO_NOT_COMPONENT]: this page's kind is molecule: the component hero is for parts "
                       "(kind \"component\" or unset), not molecule or board pages"),
            std::string::npos)
      << r.err;
}

// The box is moved by 0.002 m along x, which the message reports as 2.0 mm. Both output modes run
// on the same folder, so the first refusal must leave nothing behind for the second to find.
TEST_F(PkgHeroE2E, AlignmentRefusal) {
  write("r1.glb", test::make_box_glb({0.0069, 0.00441, 0.00004}, {0.002, 0, 0.00002}));
  const auto before = snapshot();
  for (bool json_mode : {true, false}) {
    CliResult r = run({}, json_mode);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    if (json_mode) {
      const Json env = parse_json(r.err);
      EXPECT_EQ(env["status"], "error");
      // built is true although no hero is on disk: it tells that one was computed in this run. The
      // file check at the end of the test shows that it was not kept.
      EXPECT_EQ(env["data"]["built"], true);
      EXPECT_EQ(env["data"]["zorvHero"]["align"]["ok"], false);
      ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_ALIGN_FAILED"});
      const std::string message = env["hints"][0]["message"].get<std::string>();
      EXPECT_NE(message.find("align FAIL (offset 2.0 mm). The 3D model is offset or turned relative to the "
                             "footprint: fix its placement; the hero was not written or declared"),
                std::string::npos)
          << message;
    } else {
      EXPECT_NE(r.err.find("error [HERO_ALIGN_FAILED]: r1-hero.glb: pads 8, "), std::string::npos) << r.err;
    }
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_FALSE(fs::exists(dir / "r1-hero.glb"));
  expect_quiet();
}

TEST_F(PkgHeroE2E, PlainModelChangedNote) {
  struct Case {
    std::string former;
    bool etched;
  };
  // The first case has the etched file on disk. In the second no file of the upper-case name is
  // written, so the note still reports the replaced name but without the clause about the etched
  // model.
  for (const auto& c : {Case{"r1-etched.glb", true}, Case{"R1-ETCHED.GLB", false}}) {
    // Removing the hero makes the second pass build again; on the first pass there is none, and
    // fs::remove then just returns false.
    fs::remove(dir / "r1-hero.glb");
    if (c.etched) write("r1-etched.glb", seated_box());
    Json doc = manifest("page.json");
    // The nested braces make an object with one key, which replaces the whole parts block,
    // including the model_3d that the first pass declared.
    doc["component"]["parts"] = {{"model_3d_plain", c.former}};
    page(doc);
    CliResult r = run({});
    ASSERT_EQ(r.status, 0) << r;
    const Json env = parse_json(r.out);
    // The order counts, and stopping here on a mismatch keeps the index 1 below from reaching past
    // the end of the hints.
    ASSERT_EQ(hint_codes(env), (std::vector<std::string>{"HERO_BUILT", "PLAIN_MODEL_CHANGED"})) << r;
    const Json& note = env["hints"][1];
    EXPECT_EQ(note["level"], "warn");
    const std::string etched = " (" + c.former +
                               " is the etched model, which carries the part-number mark and is the hero's source, "
                               "not the clean board-use model)";
    EXPECT_EQ(note["message"], "component.parts.model_3d_plain is now r1.glb; it said " + c.former +
                                   (c.etched ? etched : std::string()));
    EXPECT_EQ(note["action"], "if " + c.former +
                                  " was right, set it back in page.json and package.json and publish again; the hero "
                                  "build keeps a declared plain model that exists and is neither the hero nor an "
                                  "-etched GLB");
    EXPECT_FALSE(note.contains("cmd"));
    EXPECT_FALSE(note.contains("data"));
  }
}

TEST_F(PkgHeroE2E, Refusals) {
  struct Case {
    const char* name;
    std::function<void(PkgHeroE2E&)> change;
    std::string data;  // {dir} is the folder
    std::string message;
  };
  const Case cases[] = {
      {"a molecule page",
       [](PkgHeroE2E& t) { t.page(Json{{"kind", "molecule"}, {"slug", "r1"}, {"component", Json::object()}}); },
       R"({"dir":"{dir}","kind":"molecule"})",
       "this page's kind is molecule: the component hero is for parts (kind \"component\" or unset), not molecule or "
       "board pages"},
      {"no footprint", [](PkgHeroE2E& t) { fs::remove(t.dir / "r1.kicad_mod"); }, R"({"dir":"{dir}"})",
       "no component page here: needs page.json with a component block, a .kicad_mod and a .glb (the clean board-use "
       "model)"},
  };
  for (const auto& c : cases) {
    // Puts back the page or footprint that the previous case changed, so that each refusal has a
    // single cause.
    SetUp();
    c.change(*this);
    const auto before = snapshot();
    CliResult r = run({});
    EXPECT_EQ(r.status, 1) << c.name << r;
    EXPECT_EQ(r.out, "");
    const Json env = parse_json(r.err);
    std::string data = c.data;
    // The 5 is the length of "{dir}". Each case's data must contain that mark, since replace
    // throws when find returns npos.
    data.replace(data.find("{dir}"), 5, dir.string());
    EXPECT_EQ(env["data"].dump(), data) << c.name;
    ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_NOT_COMPONENT"}) << c.name;
    EXPECT_EQ(env["hints"][0]["message"], c.message);
    EXPECT_EQ(snapshot(), before) << c.name;
  }

  // An unsafe slug: the refusal on standard error, nothing written inside or outside.
  SetUp();
  Json doc = manifest("page.json");
  doc["slug"] = "../x";
  page(doc);
  const auto before = snapshot();
  CliResult r = run({}, false);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unsafe slug name '../x' from "), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(), before);
  // The slug "../x" joined to the page folder would give page/../x-hero.glb, which is x-hero.glb
  // in the home folder. The snapshot covers the page folder alone, so this place is checked
  // separately.
  EXPECT_FALSE(fs::exists(home.path() / "x-hero.glb"));
  expect_quiet();
}

// A footprint with a number that is not finite does not read: neither a build nor a check goes on
// as if the pad sat at 0. The refusal names the pad and the value.
TEST_F(PkgHeroE2E, ANonFiniteNumberRefusesTheFootprint) {
  // A valid hero is built first, so the later --check has one to look at and fails because of the
  // footprint, not for want of a hero.
  ASSERT_EQ(run({}).status, 0);
  std::string fp = test::hero_fixture_text("soic8_kicad6.kicad_mod");
  const std::string at = "(at -2.475 -1.905)";
  // The fixture must contain this exact text, or replace throws. Only the first match changes,
  // which is the pad 1 that the message names.
  fp.replace(fp.find(at), at.size(), "(at nan -1.905)");
  write("r1.kicad_mod", fp);
  const std::string why = (dir / "r1.kicad_mod").string() + ": pad 1 has nan in its (at ...), which is not a finite number";
  CliResult build = run({"--force"});
  EXPECT_EQ(build.status, 1) << build;
  EXPECT_NE(build.err.find(why), std::string::npos) << build;
  CliResult check = run({"--check"});
  EXPECT_EQ(check.status, 1) << check;
  EXPECT_NE(check.err.find(why), std::string::npos) << check;
}

// A page.json that does not parse is reported by its path and the parse error, not as "no
// component page".
TEST_F(PkgHeroE2E, AnUnreadablePageJsonIsNamed) {
  // 1E400 is well-formed JSON but lies beyond the largest double, about 1.8E308, so the parse
  // fails on the number's size and not on its syntax.
  write("page.json", R"({"kind":"component","slug":"r1","big":1E400,"component":{}})");
  CliResult r = run({});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.find("HERO_NOT_COMPONENT"), std::string::npos) << r;
  EXPECT_NE(r.err.find((dir / "page.json").string() + " does not parse: "), std::string::npos) << r;
}

TEST_F(PkgHeroE2E, Check) {
  const auto before = snapshot();
  CliResult r = run({"--check"});
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  // Nothing has been built, so the page names no model_3d and the parentheses in the failure are
  // empty. The same text is given in failures and as the hint's message.
  EXPECT_EQ(env["data"].dump(),
            R"({"dir":")" + dir.string() + R"(","ok":false,"failures":["model_3d () is not a readable GLB"]})");
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"HERO_CHECK"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
  EXPECT_EQ(env["hints"][0]["message"], "model_3d () is not a readable GLB");
  EXPECT_EQ(snapshot(), before);

  // From the page folder itself, without --path.
  ASSERT_EQ(CliRun(home).wiki(wiki).cwd(dir).run({"pkg", "hero", "--json"}).status, 0);
  r = CliRun(home).wiki(wiki).cwd(dir).run({"pkg", "hero", "--check"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "hint [HERO_OK]: the hero meets zorv-hero 1.4\n");
  expect_quiet();
}

}  // namespace
}  // namespace zw
