// `pkg lint` end to end: the real binary in a package folder made here, FakeWiki as the wiki and
// fake validators first on PATH. The report and its hints, the page checks, the hardware gates,
// and what --fix writes (and that nothing else is written).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pkg_local_fixture.h"
#include "core/package/manifest.h"
#include "core/package/validation.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::Reply;
using test::read_or_missing;

// Parent folders are made first because an ofstream doesn't create them. An existing file is
// replaced whole, which the tests use to swap one file of a finished package. The temporary stream
// closes at the end of its statement, so the bytes are on disk before the CLI starts.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// State of a folder keyed by relative path. The modification time is compared along with the
// bytes, so a file rewritten with identical content still counts as changed.
struct Snapshot {
  std::map<std::string, std::pair<std::string, long long>> files;  // bytes and mtime (ns)
  bool operator==(const Snapshot&) const = default;
};

// Builds the state that the --fix tests compare before and after a run. Paths ending in a slash
// are skipped, so an added empty folder would not show up as a difference.
Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  for (const auto& rel : test::tree(dir)) {
    if (rel.ends_with("/")) continue;
    struct stat st {};
    ::lstat((dir / rel).c_str(), &st);
    // lstat describes a link itself, and the link's target is not read: its bytes become the
    // marker <link>. A write through the link therefore has to be checked on the target
    // separately. The time is folded into one number, so 2 s and 5 ns become 2000000005.
    s.files[rel] = {S_ISLNK(st.st_mode) ? std::string("<link>") : read_or_missing(dir / rel),
                    st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return s;
}

// Flattens a report list for prefix searches. Anything but an array gives an empty list, and an
// element that isn't a string is kept as its JSON text, so indexes and sizes still match the
// source array.
std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  if (array.is_array())
    for (const auto& e : array) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return out;
}

// The JSON envelope: on standard output after a success, on standard error after a failure.
Json envelope(const CliResult& r) { return test::parse_json(r.status == 0 ? r.out : r.err); }

// False for an empty list, so a negative expectation built on this also holds when the report has
// no entries at all.
bool has_prefix(const std::vector<std::string>& texts, std::string_view prefix) {
  for (const auto& t : texts)
    if (t.starts_with(prefix)) return true;
  return false;
}

// Baseline that lints without errors once make_app has written its files. Two --fix tests search
// for the hero member by its exact text, so changing its spacing here makes their find fail and
// their replace throw.
constexpr std::string_view kAppManifest = R"({
  "name": "app", "slug": "app", "type": "app", "version": "1.0.0", "title": "Acme App",
  "description": "An app that does a thing well",
  "tags": ["tool"],
  "scripts": {"install": "./install.sh", "uninstall": "./uninstall.sh"},
  "hero": {"path": "docs/hero.png"},
  "discovery_triggers": ["do the thing", "run the app tool", "make it go"],
  "dependencies": {"acme/lib": "^1.0.0"}
})";

// The second colon followed by a space, inside an unquoted value, is what strict YAML rejects.
// --fix must turn this text into kFixedSkill byte for byte.
constexpr std::string_view kLooseSkill = "---\nname: app\ndescription: Use when: the user asks\n---\n\nBody\n";
// In a folded block scalar the colon is plain text, and the dash after > drops the trailing line
// break, so the description's value stays the same.
constexpr std::string_view kFixedSkill =
    "---\nname: app\ndescription: >-\n  Use when: the user asks\n---\n\nBody\n";

// Fixture for the app package: the constructor prepares the validators and the wiki's default
// answer, make_app writes the package, and lint runs the binary on it. Tests alter single files
// between the last two steps.
struct PkgLintE2E : test::PkgLocalE2E {
  fs::path bin() const { return home.path() / "bin"; }
  fs::path pkg() const { return work() / "app"; }

  PkgLintE2E() {
    // The validators: zorv-lbr answers its probe, zorv-ui-linter reports one finding on standard
    // output and some noise on standard error.
    write(bin() / "zorv-lbr", "#!/bin/sh\nexit 0\n");
    // The finding goes to standard output and the noise to standard error, so a test can tell
    // whether the lint keeps the two streams apart.
    write(bin() / "zorv-ui-linter",
          "#!/bin/sh\necho 'ui-linter: scanning' >&2\n"
          "echo '{\"findings\":[{\"code\":\"CLI-101\",\"message\":\"no --help\"}]}'\n");
    // Files made through a stream have no execute bit, and without it the PATH lookup would not
    // run these scripts.
    fs::permissions(bin() / "zorv-lbr", fs::perms::owner_all);
    fs::permissions(bin() / "zorv-ui-linter", fs::perms::owner_all);
    // A wiki path that a test doesn't route answers 404, so by default no page exists and no
    // dependency manifest is found.
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
  }

  // Writes a package with warnings but no errors: the README is short enough to be reported, the
  // hero is just the PNG signature, and the quoted description is already strict YAML.
  void make_app() {
    write(pkg() / "package.json", std::string(kAppManifest));
    write(pkg() / "README.md", "# Acme App\n\nDoes a thing.\n");
    write(pkg() / "docs/hero.png", "\x89PNG\r\n\x1a\n");
    write(pkg() / "install.sh", "#!/bin/sh\nset -e\necho hi\n");
    write(pkg() / "uninstall.sh", "#!/bin/sh\nset -e\necho bye\n");
    write(pkg() / "SKILL.md", "---\nname: app\ndescription: \"Use when the user asks\"\n---\n\nBody\n");
  }

  // Runs in the package folder unless another is given. PATH is replaced rather than extended: the
  // fake validators come first, and the system folders stay so that their sh can be found.
  CliResult lint(const std::vector<std::string>& extra = {}, const fs::path& cwd = {}) const {
    std::vector<std::string> args = {"pkg", "lint"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = runner();
    run.cwd(cwd.empty() ? pkg() : cwd).env("PATH", bin().string() + ":/usr/bin:/bin");
    return run.run(args);
  }
};

TEST_F(PkgLintE2E, WarningsOnlyPassWithRangeHintLastAndOneErrorFlipsTheReport) {
  make_app();
  // ^1.0.0 accepts 1.0.0 up to but not including 2.0.0, so this published version lies outside the
  // manifest's range and causes the STALE_RANGE hint.
  wiki.route("GET", "/api/packages/acme/lib/manifest", Reply::json(200, R"({"version":"2.0.0"})"));
  const CliResult ok = lint({"--json"});
  ASSERT_EQ(ok.status, 0) << ok;
  const Json env = test::parse_json(ok.out);
  EXPECT_EQ(env["status"], "ok");
  const Json& data = env["data"];
  // The order of the keys is part of the output. Alphabetical order would put fixed before
  // warnings, so these checks also catch a switch to a sorted JSON type.
  EXPECT_EQ(data.begin().key(), "errors");
  EXPECT_EQ((std::next(data.begin())).key(), "warnings");
  EXPECT_EQ((std::next(data.begin(), 2)).key(), "fixed");
  EXPECT_EQ(data["errors"], Json::array());
  EXPECT_EQ(data["fixed"], Json::array());
  const auto warnings = strings(data["warnings"]);
  ASSERT_FALSE(warnings.empty());
  // Group order: the README's findings come before the CLI validator's.
  EXPECT_TRUE(warnings.front().starts_with("README.md is only")) << warnings.front();
  EXPECT_TRUE(has_prefix(warnings, "CLI-101: no --help"));
  const Json& hints = env["hints"];
  // One hint for each warning, in the same order, then the range hint. With 3 warnings there are 4
  // hints: 0 to 2 mirror the warnings and 3 is STALE_RANGE.
  ASSERT_EQ(hints.size(), warnings.size() + 1);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(hints[i]["level"], "warn");
    EXPECT_EQ(hints[i]["message"], warnings[i]);
    EXPECT_EQ(hints[i]["code"], "LINT");  // prefix-form and code-less findings alike
  }
  EXPECT_EQ(hints.back()["code"], "STALE_RANGE");
  // Exactly one envelope on standard output; the validator's noise stays out of it.
  EXPECT_TRUE(json::parse(ok.out).has_value()) << ok.out;
  // The fake validator's standard error contains this text, so finding it here would mean that the
  // child's noise had leaked into the envelope.
  EXPECT_EQ(ok.out.find("ui-linter"), std::string::npos);
  // Counted before the second run, since the recorded requests add up across runs until they are
  // cleared.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/app").size(), 1u);

  // Human mode: standard output is exactly the indented data.
  const CliResult human = lint();
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_EQ(test::parse_json(human.out), data);
  // Parsing alone would accept any layout; this pins the two-space indent and the single closing
  // line break.
  EXPECT_EQ(human.out, data.dump(2) + "\n");
  EXPECT_NE(human.err.find("STALE_RANGE"), std::string::npos) << human.err;

  // One error: the error envelope on standard error, status 1, and no range lookup.
  fs::remove(pkg() / "README.md");
  // The successful runs above have already asked for the dependency manifest, so the closing check
  // for no lookup would fail without this.
  wiki.clear_requests();
  {
    const CliResult human = lint();
    EXPECT_EQ(human.status, 1) << human;
    EXPECT_EQ(human.out, "");
    EXPECT_NE(human.err.find("README.md is required to publish"), std::string::npos) << human.err;
  }
  {
    const CliResult bad = lint({"--json"});
    ASSERT_EQ(bad.status, 1) << bad;
    EXPECT_EQ(bad.out, "");
    const Json err = test::parse_json(bad.err);
    EXPECT_EQ(err["status"], "error") << bad.err;
    const auto errors = strings(err["data"]["errors"]);
    ASSERT_FALSE(errors.empty());
    const Json& h = err["hints"];
    ASSERT_GE(h.size(), errors.size());
    EXPECT_EQ(h[0]["level"], "error");
    EXPECT_EQ(h[0]["message"], errors[0]);
    // Errors come first and warnings after them. The last hint is an ordinary warning here,
    // because the range hint is left out of a failed report.
    EXPECT_EQ(h.back()["level"], "warn");
  }
  // Covers both failing runs, human and JSON, since nothing was cleared between them.
  EXPECT_TRUE(wiki.requests_to("GET", "/api/packages/acme/lib/manifest").empty());
}

TEST_F(PkgLintE2E, ManifestProblemsOpenTheErrorsWithTheLintCode) {
  write(pkg() / "package.json", R"({"slug": "x"})");
  const CliResult r = lint({"--json"});
  ASSERT_EQ(r.status, 1) << r;
  const Json env = test::parse_json(r.err);
  const auto errors = strings(env["data"]["errors"]);
  // The expected texts come from calling the validator directly, so this test follows its wording
  // and checks only where the messages land in the report.
  const auto expected = validate_manifest(Manifest{"package.json", Json{{"slug", "x"}}}, pkg());
  ASSERT_FALSE(expected.empty());
  ASSERT_GT(errors.size(), expected.size());  // the lint's own errors follow
  // Compares just the leading part: with 4 manifest problems, errors 0 to 3 must equal them in
  // order, and whatever follows is not examined.
  EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.begin() + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(env["hints"][0]["code"], "LINT");
  EXPECT_EQ(env["hints"][0]["message"], errors[0]);
}

TEST_F(PkgLintE2E, RefusalsWithoutAManifest) {
  // The folder has to exist because the binary is started inside it; only the manifest is absent.
  fs::create_directories(pkg());
  const CliResult none = lint({"--json"});
  EXPECT_EQ(none.status, 1) << none;
  EXPECT_NE(none.err.find(fmt::format("no package.json or page.json in {}. Run `zorv-wiki pkg init <slug>` to "
                                      "scaffold one.",
                                      pkg().string())),
            std::string::npos)
      << none.err;
  write(pkg() / "package.json", "{not json");
  // Taken after the broken manifest is written, so the comparison shows that --fix leaves an
  // unparsable file, and the rest of the folder, untouched.
  const Snapshot before = snapshot(pkg());
  const CliResult broken = lint({"--fix", "--json"});
  EXPECT_EQ(broken.status, 1) << broken;
  EXPECT_NE(broken.err.find("failed to parse package.json"), std::string::npos) << broken.err;
  EXPECT_EQ(snapshot(pkg()), before);
}

TEST_F(PkgLintE2E, FixRewritesLooseFrontMatterAndNothingElse) {
  make_app();
  write(pkg() / "SKILL.md", std::string(kLooseSkill));
  // Quotes make the inner colon valid YAML, so this file must not be listed as fixed or rewritten,
  // though it is a skill file too.
  write(pkg() / "skills/a/SKILL.md", "---\nname: a\ndescription: \"quoted: fine\"\n---\n");
  // A skill file that links to a fixable file outside the package is never written through.
  write(home.path() / "outside.md", std::string(kLooseSkill));
  fs::create_directories(pkg() / "skills/x");
  fs::create_symlink(home.path() / "outside.md", pkg() / "skills/x/SKILL.md");

  // Without --fix: the dry run writes nothing and reports the strict-YAML warning.
  const Snapshot before = snapshot(pkg());
  // The exit status isn't asserted here; envelope picks the stream that matches it, and only the
  // report's content matters.
  const CliResult dry = lint({"--json"});
  EXPECT_TRUE(has_prefix(strings(envelope(dry)["data"]["warnings"]), "SKILL.md: frontmatter is not strict")) << dry;
  EXPECT_EQ(snapshot(pkg()), before);

  const CliResult fixed = lint({"--fix", "--json"});
  const Json env = envelope(fixed);
  // Of the three skill files just the loose one in the package root is listed: the quoted one
  // needs no repair and the linked one is left alone.
  EXPECT_EQ(env["data"]["fixed"], Json::array({"SKILL.md"}));
  EXPECT_FALSE(has_prefix(strings(env["data"]["warnings"]), "SKILL.md: frontmatter is not strict"));
  EXPECT_EQ(env["hints"][0]["code"], "FRONTMATTER_FIXED");
  EXPECT_EQ(env["hints"][0]["level"], "info");
  EXPECT_EQ(env["hints"][0]["message"],
            "rewrote SKILL.md frontmatter in 1 file(s) as `>-` block scalars (text preserved): SKILL.md");
  EXPECT_EQ(read_or_missing(pkg() / "SKILL.md"), kFixedSkill);
  // Needed besides the folder comparison, which records the link as a marker and so can't see a
  // change to its target.
  EXPECT_EQ(read_or_missing(home.path() / "outside.md"), kLooseSkill);
  Snapshot after = snapshot(pkg());
  // The repaired file is then taken out of both states, and everything left must match in bytes
  // and modification time.
  ASSERT_EQ(after.files.size(), before.files.size());  // no file added, no temporary file left
  after.files.erase("SKILL.md");
  Snapshot rest = before;
  rest.files.erase("SKILL.md");
  EXPECT_EQ(after, rest);

  // Already fixed: nothing changes and no hint.
  const Snapshot settled = snapshot(pkg());
  const CliResult again = lint({"--fix", "--json"});
  EXPECT_EQ(envelope(again)["data"]["fixed"], Json::array()) << again;
  // The first hint is now one of the remaining warnings, such as the short README's, so reading
  // index 0 is valid.
  EXPECT_NE(envelope(again)["hints"][0]["code"], "FRONTMATTER_FIXED");
  // As modification times are compared, this also rules out a second run that writes the same
  // bytes again.
  EXPECT_EQ(snapshot(pkg()), settled);
}

TEST_F(PkgLintE2E, FixKeepsCrlfLineBreaks) {
  make_app();
  // Every line break is CRLF, in the front matter and in the body, so a repair that converts them
  // would show in the tail checked below.
  write(pkg() / "SKILL.md", "---\r\nname: app\r\ndescription: Use when: the user asks\r\n---\r\n\r\nBody\r\n");
  const CliResult r = lint({"--fix", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // The repaired field is a block scalar, the text and the body are kept, and the next run sees
  // strict YAML.
  const std::string text = read_or_missing(pkg() / "SKILL.md");
  EXPECT_NE(text.find("description: >-"), std::string::npos) << text;
  EXPECT_NE(text.find("  Use when: the user asks"), std::string::npos) << text;
  // The closing marker, the blank line and the body must keep their CRLF bytes.
  EXPECT_TRUE(text.ends_with("---\r\n\r\nBody\r\n")) << text;
  const CliResult next = lint({"--json"});
  EXPECT_FALSE(has_prefix(strings(test::parse_json(next.out)["data"]["warnings"]), "SKILL.md: frontmatter is not"));
}

TEST_F(PkgLintE2E, FixRewritesTheBillboardHeroFirst) {
  make_app();
  std::string manifest(kAppManifest);
  // Must match the text in kAppManifest exactly; replace throws when find comes back without a
  // position.
  const std::string image = R"("hero": {"path": "docs/hero.png"})";
  manifest.replace(manifest.find(image), image.size(),
                   R"("hero": {"type": "billboard", "image": "docs/hero.png", "headline": "Acme"})");
  write(pkg() / "package.json", manifest);
  write(pkg() / "SKILL.md", std::string(kLooseSkill));
  const CliResult r = lint({"--fix", "--json"});
  const Json env = test::parse_json(r.status == 0 ? r.out : r.err);
  const auto fixed = strings(env["data"]["fixed"]);
  // Two entries in a fixed order: the manifest's hero, reported as a sentence, then the skill
  // file, reported by its path.
  ASSERT_EQ(fixed.size(), 2u) << r;
  EXPECT_TRUE(fixed[0].starts_with("package.json: billboard hero rewritten")) << fixed[0];
  EXPECT_EQ(fixed[1], "SKILL.md");
  // The count covers the whole fixed list, so package.json and SKILL.md give 2, although the
  // sentence speaks of SKILL.md front matter.
  EXPECT_TRUE(env["hints"][0]["message"].get<std::string>().starts_with("rewrote SKILL.md frontmatter in 2 file(s)"));
}

// package.json is the user's file: --fix changes the hero and nothing else, numbers included.
TEST_F(PkgLintE2E, FixKeepsTheManifestsNumbers) {
  make_app();
  std::string manifest(kAppManifest);
  const std::string image = R"("hero": {"path": "docs/hero.png"})";
  // Three numbers that don't survive a trip through ordinary number types: the 30-digit integer
  // exceeds 64 bits, 1.50 would lose its zero, and 1E3 would be spelled differently.
  manifest.replace(manifest.find(image), image.size(),
                   R"("big":123456789012345678901234567890,"a":1.50,"b":1E3,)"
                   R"("hero":{"headline":"Hi","screenshot":"docs/hero.png"})");
  write(pkg() / "package.json", manifest);
  const CliResult r = lint({"--fix", "--json"});
  const Json env = test::parse_json(r.status == 0 ? r.out : r.err);
  ASSERT_FALSE(strings(env["data"]["fixed"]).empty()) << r;
  const std::string written = *test::read_file(pkg() / "package.json");
  // The input has no space after these colons but the expected text does: the layout may change,
  // the spelling of each number may not.
  for (const char* kept : {"\"big\": 123456789012345678901234567890,", "\"a\": 1.50,", "\"b\": 1E3,"})
    EXPECT_NE(written.find(kept), std::string::npos) << kept << " in " << written;
  // Shows that the hero really was rewritten, so the numbers above were kept through an actual
  // write and not because the file was left alone.
  EXPECT_NE(written.find("\"type\": \"image\""), std::string::npos) << written;
}

TEST_F(PkgLintE2E, ASparseHugeFileEndsNormally) {
  make_app();
  {
    // The inner scope closes the stream, so the file has its full size before the lint starts.
    std::ofstream f(pkg() / "big.bin", std::ios::binary);
    // Seeking to 2147483647 and writing one byte gives a size of exactly 2147483648, one more than
    // a signed 32-bit integer can hold. The skipped part is a hole that takes no disk space where
    // the file system supports it.
    f.seekp((2LL << 30) - 1);
    f.put('\0');
  }
  // The scan reads all 2 GiB (about 8 s on an idle machine): room for a loaded one and the sanitizers.
  auto run = runner();
  // The runner is built here because the lint helper offers no way to set a deadline.
  run.cwd(pkg()).env("PATH", bin().string() + ":/usr/bin:/bin").deadline(std::chrono::seconds(100));
  const CliResult r = run.run({"pkg", "lint", "--json"});
  // Either verdict is fine; what is ruled out is a crash, a timeout or a report that doesn't
  // parse.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r;
  EXPECT_TRUE(json::parse(r.status == 0 ? r.out : r.err).has_value()) << r;
}


// Complete distributor numbers but no hero. The org makes the page path acme/widget. Later tests
// cut members out by their exact text, so the spacing and the order of members matter.
constexpr std::string_view kWidgetManifest = R"({
  "name": "widget", "slug": "widget", "org": "acme", "type": "component", "version": "1.0.0",
  "title": "Acme Widget", "description": "A small widget board for sensing things", "tags": ["sensor"],
  "dependencies": {},
  "component": {"distributor_links": {"digikey": "ABC-123", "mouser": "579-ABC123", "lcsc": "C12345"}}
})";

// Adds a hardware package to the same validators and wiki.
struct PkgLintGatesE2E : PkgLintE2E {
  // This hides the base method and doesn't override it: the inherited lint helper would still run
  // in the app folder, so these tests use lint_widget.
  fs::path pkg() const { return work() / "widget"; }
  // The STEP file gives the package a CAD source, yet the 3D model gate still warns about it while
  // no GLB model is listed.
  void make_widget(std::string manifest = std::string(kWidgetManifest)) {
    write(pkg() / "package.json", manifest);
    write(pkg() / "README.md", "# Acme Widget\n\nA widget board.\n");
    write(pkg() / "widget.step", "ISO-10303-21;\nEND-ISO-10303-21;\n");
  }
  // Extra environment settings come as a flat list of name, value, name, value. A name left
  // without a value at the end is ignored: three entries set one variable.
  CliResult lint_widget(const std::vector<std::string>& env = {}) const {
    auto run = runner();
    run.cwd(pkg()).env("PATH", bin().string() + ":/usr/bin:/bin");
    for (std::size_t i = 0; i + 1 < env.size(); i += 2) run.env(env[i], env[i + 1]);
    return run.run({"pkg", "lint", "--json"});
  }
};

// The gate warnings of an envelope's hints, code and message.
std::vector<std::pair<std::string, std::string>> gate_hints(const Json& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : env["hints"]) {
    const std::string code = h["code"];
    // Other hints are dropped, but the gates keep their order in the envelope, which the tests
    // rely on when they index the result.
    if (code.starts_with("HARDWARE_")) out.emplace_back(code, h["message"].get<std::string>());
  }
  return out;
}

TEST_F(PkgLintGatesE2E, WithoutAPageTheGatesWarnAndNeverFail) {
  make_widget();
  const CliResult r = lint_widget();
  ASSERT_EQ(r.status, 0) << r;
  const Json env = test::parse_json(r.out);
  const auto gates = gate_hints(env);
  ASSERT_EQ(gates.size(), 2u) << env["hints"].dump(1);
  EXPECT_EQ(gates[0].first, "HARDWARE_3D_MODEL_REQUIRED");
  EXPECT_EQ(gates[1].first, "HARDWARE_HERO_REQUIRED");
  // The public-publish sentence, then " Fix: " and the action.
  EXPECT_NE(gates[0].second.find("A public publish is refused until this is fixed"), std::string::npos);
  EXPECT_NE(gates[0].second.find(" Fix: "), std::string::npos) << gates[0].second;
  EXPECT_NE(gates[1].second.find(" Fix: render one"), std::string::npos) << gates[1].second;
  const auto warnings = strings(env["data"]["warnings"]);
  // The gates close the warnings list in the same order as their hints, with identical text in
  // both places.
  EXPECT_EQ(warnings[warnings.size() - 2], gates[0].second);
  EXPECT_EQ(warnings.back(), gates[1].second);
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget").size(), 1u);
  // Without a page there is no file list to ask for, so the single page lookup is the only page
  // request.
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget/files").empty());

  // Just the exact value 0 switches the gates off. 00 and false leave both running, so the setting
  // is compared as text and not read as a number or a boolean.
  EXPECT_TRUE(gate_hints(test::parse_json(lint_widget({"ZORV_WIKI_HARDWARE_PRECHECK", "0"}).out)).empty());
  EXPECT_EQ(gate_hints(test::parse_json(lint_widget({"ZORV_WIKI_HARDWARE_PRECHECK", "00"}).out)).size(), 2u);
  EXPECT_EQ(gate_hints(test::parse_json(lint_widget({"ZORV_WIKI_HARDWARE_PRECHECK", "false"}).out)).size(), 2u);
}

TEST_F(PkgLintGatesE2E, AnExistingPageListsItsFilesAndGrandfathersDistributorNumbers) {
  std::string manifest(kWidgetManifest);
  // Cuts the manifest just before its last member and closes it again with an empty component,
  // which removes the distributor numbers and keeps the JSON valid.
  const auto from = manifest.find(",\n  \"component\"");
  manifest = manifest.substr(0, from) + ",\n  \"component\": {}\n}";
  make_widget(manifest);
  // No page yet: the missing numbers are an error.
  const CliResult fresh = lint_widget();
  ASSERT_EQ(fresh.status, 1) << fresh;
  EXPECT_TRUE(has_prefix(strings(test::parse_json(fresh.err)["data"]["errors"]), "DISTRIBUTOR_NUMBERS_REQUIRED:"));

  wiki.route("GET", "/api/pages/acme/widget",
             Reply::json(200, R"({"page": {"slug": "widget", "visibility": "private"}})"));
  // The model sits in a subfolder and has an upper-case extension; it still satisfies the 3D gate,
  // leaving just the hero warning.
  wiki.route("GET", "/api/pages/acme/widget/files",
             Reply::json(200, R"({"files": [{"path": "cad", "type": "dir"}, {"path": "cad/model.GLB"}]})"));
  const CliResult r = lint_widget();
  ASSERT_EQ(r.status, 0) << r;
  const Json env = test::parse_json(r.out);
  const auto gates = gate_hints(env);
  ASSERT_EQ(gates.size(), 1u) << env["hints"].dump(1);
  EXPECT_EQ(gates[0].first, "HARDWARE_HERO_REQUIRED");
  const auto warnings = strings(env["data"]["warnings"]);
  // Both parts must occur in the same warning: the code at its start and the grandfathering text
  // after it. The run succeeds because an existing page turns the error into this warning.
  bool grandfathered = false;
  for (const auto& w : warnings)
    grandfathered = grandfathered || (w.starts_with("DISTRIBUTOR_NUMBERS_REQUIRED:") &&
                                      w.find("grandfathers it as a warning") != std::string::npos);
  EXPECT_TRUE(grandfathered) << env["data"].dump(1);
  ASSERT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/files").size(), 1u);
  // The listing has to be recursive, or cad/model.GLB would not be seen below its folder.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/files")[0].query(), "recursive=1");
}

// Has no hero and carries the open-source tag, so a hero must come from the page, and a private
// page contradicts the licence.
constexpr std::string_view kToolManifest = R"({
  "name": "tool", "slug": "tool", "type": "cli", "version": "1.0.0", "title": "Acme Tool",
  "description": "A command-line tool that does one job", "tags": ["open-source"], "dependencies": {}
})";

TEST_F(PkgLintGatesE2E, AServedHeroAndTheLicenceAxisComeFromThePage) {
  write(work() / "tool/package.json", std::string(kToolManifest));
  write(work() / "tool/README.md", "# Acme Tool\n\nA tool.\n");
  write(work() / "tool/LICENSE", "MIT License\n");
  // Starts the binary in the tool folder, which neither of the fixture's own helpers does.
  auto run_tool = [&] {
    auto run = runner();
    run.cwd(work() / "tool").env("PATH", bin().string() + ":/usr/bin:/bin");
    return run.run({"pkg", "lint", "--json"});
  };
  // True when the "No hero." error is present; the name refers to that message and is not a
  // negation.
  auto has_no_hero_error = [](const Json& env) { return has_prefix(strings(env["data"]["errors"]), "No hero."); };

  // No page, a text body and a dropped connection all leave the error in place.
  for (const Reply& reply : {Reply::json(404, "{}"), Reply::text(200, "hello"), Reply::hang_up()}) {
    wiki.route("GET", "/api/pages/tool", reply);
    const CliResult r = run_tool();
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(has_no_hero_error(envelope(r))) << r;
    EXPECT_FALSE(has_prefix(strings(envelope(r)["data"]["warnings"]), "LICENSE_VISIBILITY_MISMATCH"));
  }
  // None of the three unusable answers counts as a page, so no run went on to ask for files.
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/tool/files").empty());

  wiki.route("GET", "/api/pages/tool",
             Reply::json(200, R"({"page": {"slug": "tool", "hero_path": "docs/hero.png", "visibility": "private"}})"));
  // A file list of the wrong type must not spoil the page data: the hero path and the visibility
  // are still used below.
  wiki.route("GET", "/api/pages/tool/files", Reply::json(200, R"({"files": "not a list"})"));
  const CliResult r = run_tool();
  const Json env = envelope(r);
  EXPECT_FALSE(has_no_hero_error(env)) << r;
  const auto warnings = strings(env["data"]["warnings"]);
  EXPECT_TRUE(has_prefix(warnings, "LICENSE_VISIBILITY_MISMATCH:")) << env["data"].dump(1);
  bool served = false;
  // The hero error doesn't vanish silently: some warning has to name the path that the page
  // serves.
  for (const auto& w : warnings) served = served || w.find("docs/hero.png") != std::string::npos;
  EXPECT_TRUE(served) << env["data"].dump(1);
}

TEST_F(PkgLintGatesE2E, AReferenceTheClientRefusesIsNoPageAndSendsNothing) {
  std::string manifest(kWidgetManifest);
  const std::string_view org = R"("org": "acme", )";
  // With the org gone the reference is the slug alone, and the next step makes that "..", which
  // would climb out of the pages path if it were put in a URL.
  manifest.replace(manifest.find(org), org.size(), "");
  manifest.replace(manifest.find(R"("slug": "widget")"), std::string_view(R"("slug": "widget")").size(),
                   R"("slug": "..")");
  make_widget(manifest);
  const CliResult r = lint_widget();
  EXPECT_EQ(gate_hints(envelope(r)).size(), 2u) << r;  // the gates still run, with no files
  // The refusal happens before anything is sent, so the wiki sees neither a page nor a file
  // request.
  EXPECT_TRUE(wiki.requests().empty());
}

TEST_F(PkgLintGatesE2E, NoSlugMeansNoRequestAndNoGates) {
  std::string manifest(kWidgetManifest);
  // The comma and space go along with the member, so the manifest stays valid JSON and the missing
  // slug is the only difference.
  manifest.replace(manifest.find(R"("slug": "widget", )"), std::string_view(R"("slug": "widget", )").size(), "");
  make_widget(manifest);
  const CliResult r = lint_widget();
  // Unlike the refused reference above, which still gets both gate warnings, a package without a
  // slug skips the gates altogether.
  EXPECT_TRUE(gate_hints(envelope(r)).empty()) << r;
  EXPECT_TRUE(wiki.requests().empty());
}

}  // namespace
}  // namespace zw
