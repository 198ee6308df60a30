// `library install` end to end with a stand-in `zorv-bridge` on PATH: a shell script that logs
// each call's arguments and answers from files the test writes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "library_fixture.h"
#include "support/zip_writer.h"

namespace zw::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the install command from export through staging to the two bridge calls, using the
// script's log to see what was sent and its answer files to steer each reply. The script takes the
// verb from its first argument for targets and from the fifth otherwise, then prints that verb's
// .out file and exits with the code in its .exit file, or 0 without one. During send_files it
// copies the staged zip aside, because the command deletes its staging folder before a test can
// look. The fixture prepares answers for a successful run, and each test changes just what it
// needs.
constexpr const char* kBridge = R"(#!/bin/sh
dir="$BRIDGE_DIR"
{ for a in "$@"; do printf '%s\n' "$a"; done; printf '%s\n' '--'; } >> "$dir/calls.log"
if [ "$1" = targets ]; then verb=targets; else verb="$5"; fi
if [ "$verb" = send_files ]; then
  for f in "$TMPDIR"/zorv-wiki-*/zorv-wiki-*.zip; do [ -f "$f" ] && cp "$f" "$dir/staged.zip"; done
fi
[ -f "$dir/$verb.out" ] && cat "$dir/$verb.out"
code=0
[ -f "$dir/$verb.exit" ] && code=$(cat "$dir/$verb.exit")
exit "$code"
)";

// A file that cannot be opened reads as empty, so a zip that was not staged fails the comparison.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct InstallE2E : LibraryE2E {
  std::string zip = make_zip({{"Sensors.kicad_sym", "(kicad_symbol_lib)"}});
  std::filesystem::path bridge = home.path() / "bridge";

  // Also called again inside a test to restore the default answers, so each step must work on a
  // folder that is already filled. It does not clear calls.log.
  void SetUp() override {
    std::filesystem::create_directories(bridge);
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(bridge / "zorv-bridge") << kBridge;
    ::chmod((bridge / "zorv-bridge").c_str(), 0755);
    wiki.route("GET", "/files/Sensors.zip", Reply::bytes(200, zip, "application/zip"));
    serve_export(digest());
    // The second entry has no name; the default run still picks desk without asking for --target,
    // so such an entry does not count as another desktop.
    answer("targets", R"({"status":"ok","targets":[{"name":"desk"},{"id":2}]})");
    answer("send_files", R"({"success":true,"destinationPaths":["C:/Temp/zorv-wiki-lib_1.zip"]})");
    // The footprints value is a string on purpose: the success hint must count it as 0 rather than
    // 2.
    answer("kicad_install_library_bundle",
           R"({"status":"ok","openedInBackground":true,"data":{"symbols":4,"footprints":"2","modelsInstalled":1,)"
           R"("restartNeeded":false,"kicadRunning":true}})");
  }
  std::string digest() const { return sha256_hex(zip)->substr(7); }
  // The reply has no data wrapper, and its bundle address is relative to the wiki.
  void serve_export(const std::string& sha) {
    wiki.route("POST", "/api/libraries/lib_1/export",
               Reply::json(200, R"({"report":{"included":1,"skipped":[],"libName":"Sensors","bundle":{"url":)"
                                R"("/files/Sensors.zip","sha256":")" + sha + R"("}}})"));
  }
  // Rewrites both files, so an exit code set earlier for the verb goes back to 0 unless it is
  // given again.
  void answer(const std::string& verb, const std::string& out, int exit_code = 0) {
    std::ofstream(bridge / (verb + ".out")) << out;
    std::ofstream(bridge / (verb + ".exit")) << exit_code;
  }
  CliResult install(std::vector<std::string> extra = {}, bool with_bridge = true) const {
    std::vector<std::string> line{"library", "install", "lib_1", "--json"};
    line.insert(line.end(), extra.begin(), extra.end());
    CliRun run = cli().env("BRIDGE_DIR", bridge.string());
    // The system folders stay on PATH because the script calls cat and cp.
    if (with_bridge) run.env("PATH", bridge.string() + ":/usr/bin:/bin");
    return run.run(line);
  }
  // Each call's arguments.
  std::vector<std::vector<std::string>> calls() const {
    // Starts with one open list and opens another at each "--" line, so the last is empty and is
    // dropped: "targets", "--" gives one call with one argument. A missing log gives no calls. An
    // argument that is itself "--" or holds a line break would be split wrongly.
    std::vector<std::vector<std::string>> out(1);
    std::ifstream in(bridge / "calls.log");
    for (std::string line; std::getline(in, line);) {
      if (line == "--") out.emplace_back();
      else out.back().push_back(line);
    }
    out.pop_back();
    return out;
  }
  // Lists staging folders left in the temporary folder, matched by name prefix; an empty result
  // means the command cleared up after itself.
  std::vector<std::string> staging_left() const {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(home.tmp_dir()))
      if (e.path().filename().string().starts_with("zorv-wiki-")) left.push_back(e.path().string());
    return left;
  }
};

TEST_F(InstallE2E, ExportsStagesAndInstallsThenClearsUp) {
  CliResult r = install();
  ASSERT_EQ(r.status, 0) << r;
  const auto c = calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_THAT(c[0], ElementsAre("targets"));
  // Six arguments: two options with their values, the verb at index 4 and its JSON payload at
  // index 5.
  ASSERT_EQ(c[1].size(), 6u);
  EXPECT_THAT(std::vector<std::string>(c[1].begin(), c[1].begin() + 5),
              ElementsAre("--target", "desk", "--ai-thread", "zorv-wiki library install", "send_files"));
  const Json send = parse_json(c[1][5]);
  ASSERT_EQ(send["filePaths"].size(), 1u);
  const std::string local = send["filePaths"][0];
  EXPECT_TRUE(local.starts_with((home.tmp_dir() / "zorv-wiki-").string())) << local;
  EXPECT_TRUE(local.ends_with("/zorv-wiki-lib_1.zip")) << local;
  // %TEMP% is sent unexpanded. The real path comes back in destinationPaths, and the install
  // payload below must use that one.
  EXPECT_EQ(send["dest"], "%TEMP%/zorv-wiki-lib_1.zip");
  EXPECT_EQ(file_text(bridge / "staged.zip"), zip);
  ASSERT_EQ(c[2].size(), 6u);
  EXPECT_EQ(c[2][4], "kicad_install_library_bundle");
  EXPECT_EQ(c[2][5], R"({"zipPath":"C:/Temp/zorv-wiki-lib_1.zip","libraryName":"Sensors","capture":true})");

  const Json env = envelope(r);
  EXPECT_EQ(env["data"]["target"], "desk");
  EXPECT_EQ(env["data"]["capture_proof"], true);
  EXPECT_EQ(env["data"]["installed"]["symbols"], 4);
  EXPECT_EQ(env["data"]["report"]["libName"], "Sensors");
  // The restart hint is expected although the reply says restartNeeded is false; the same reply
  // has kicadRunning set to true.
  EXPECT_THAT(hint_codes(env), ElementsAre("LIB_INSTALLED", "KICAD_RESTART_NEEDED"));
  EXPECT_EQ(env["hints"][0]["message"],
            "'Sensors' installed into desktop KiCad on desk: 4 symbol(s), 0 footprint(s), 1 3D model(s); both lib "
            "tables registered");
  EXPECT_EQ(env["hints"][1]["level"], "warn");
  EXPECT_THAT(staging_left(), ElementsAre());
}

TEST_F(InstallE2E, AGivenTargetSkipsTheQueryAndNoCaptureIsSent) {
  answer("kicad_install_library_bundle", R"({"status":"ok","data":null})", 3);  // the exit status is not judged
  // A true success is enough for send_files to pass, even beside a status of error.
  answer("send_files", R"({"status":"error","success":true,"destinationPaths":["/s.zip"]})");
  // A typed target goes as typed, white space and all (a name from a reply would be refused).
  CliResult r = install({"--target", "my desk", "--no-capture", "--library-name", "Mine"});
  ASSERT_EQ(r.status, 0) << r;
  const auto c = calls();
  // Without the targets query the log starts at send_files, so the indexes are one lower than in a
  // default run.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0][1], "my desk");
  // The name from the command line wins over the report's libName, Sensors.
  EXPECT_EQ(c[1][5], R"({"zipPath":"/s.zip","libraryName":"Mine","capture":false})");
  const Json env = envelope(r);
  EXPECT_TRUE(env["data"]["installed"].is_null());
  EXPECT_EQ(env["data"]["capture_proof"], false);
  EXPECT_THAT(hint_codes(env), ElementsAre("LIB_INSTALLED"));
  // With null data there is nothing to count, so each number in the message falls back to 0.
  EXPECT_THAT(env["hints"][0]["message"].get<std::string>(), HasSubstr(": 0 symbol(s), 0 footprint(s), 0 3D model(s)"));
}

TEST_F(InstallE2E, BridgeFailuresEndTheRunAndLeaveNoStagingFolder) {
  // The calls field counts the bridge calls logged, the failing one included: 1 for targets, 2 for
  // send_files, 3 for the install verb.
  struct Case {
    std::string verb;
    std::string out;
    std::string error;
    std::size_t calls;
  };
  // Replies that are empty, have text before the JSON or are not an object each fail. In the
  // destinationPaths case the first entry is a number, and the usable second one must not be taken
  // instead.
  const Case cases[] = {
      {"targets", R"({"targets":[{"name":"a"},{"name":"b"}],"status":"ok"})",
       "2 desktops connected; pick one with --target: a, b", 1},
      {"targets", R"({"status":"ok","targets":[]})", "no desktop is connected via Zorv Bridge; `library install` needs one", 1},
      {"targets", R"({"status":"ok","targets":[{"name":"-x"}]})",
       "zorv-bridge named the desktop '-x', which cannot be passed as an argument; pass --target, or use `library "
       "export` and carry the bundle yourself",
       1},
      {"targets", R"({"status":"ok","targets":[{"name":"my desk"}]})", "named the desktop 'my desk'", 1},
      {"targets", "ready {\"status\":\"ok\"}\n", "zorv-bridge returned non-JSON: ready {\"status\":\"ok\"}\n", 1},
      {"targets", "", "zorv-bridge returned non-JSON: ", 1},
      {"targets", "[1]", "zorv-bridge verb failed: [1]", 1},
      {"send_files", R"({"status":"error","why":"offline"})", R"(zorv-bridge send_files failed: {"status":"error","why":"offline"})", 2},
      {"send_files", R"({"status":"ok","destinationPaths":[5,"C:/x.zip"]})",
       R"(send_files reported no destinationPaths; bridge response: {"status":"ok","destinationPaths":[5,"C:/x.zip"]})", 2},
      {"kicad_install_library_bundle", R"({"success":false})", R"(zorv-bridge kicad_install_library_bundle failed: {"success":false})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.out);
    // Undoes the answer that the previous case replaced; otherwise a broken targets reply would
    // stop the later cases at their first call.
    SetUp();
    // The script appends to its log, so the old one has to go for the count to cover a single run.
    // Removing a file that does not exist is not an error, which covers the first case.
    std::filesystem::remove(bridge / "calls.log");
    answer(c.verb, c.out);
    CliResult r = install();
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    // Matches part of the message, so a case may list a fragment, as the one for 'my desk' does.
    EXPECT_THAT(parse_json(r.err)["data"]["error"].get<std::string>(), HasSubstr(c.error)) << r;
    EXPECT_EQ(calls().size(), c.calls);
    EXPECT_THAT(staging_left(), ElementsAre());
  }
}

TEST_F(InstallE2E, AFailedExportCallsNoBridgeAndLeavesNoStagingFolder) {
  // A well-formed digest that does not match the zip makes the export half fail after the
  // download.
  serve_export(std::string(64, 'f'));
  CliResult mismatch = install();
  EXPECT_EQ(mismatch.status, 1) << mismatch;
  EXPECT_EQ(parse_json(mismatch.err)["data"]["error"], "bundle sha256 mismatch") << mismatch;
  wiki.route("POST", "/api/libraries/lib_1/export", Reply::json(500, R"({"error":"boom"})"));
  CliResult failed = install();
  EXPECT_EQ(failed.status, 1) << failed;
  EXPECT_EQ(parse_json(failed.err)["data"]["http_status"], 500) << failed;
  // The script creates this log on its first call, so its absence proves that neither run reached
  // the bridge.
  EXPECT_FALSE(std::filesystem::exists(bridge / "calls.log"));
  EXPECT_THAT(staging_left(), ElementsAre());
}

TEST_F(InstallE2E, NoBridgeOnPathSaysHowToGoOn) {
  // Leaves PATH without the bridge folder, so the script exists on disk but cannot be found by
  // name.
  CliResult r = install({}, false);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("zorv-bridge is not installed or not on PATH ("));
  EXPECT_THAT(r.err, HasSubstr("or use `library export` and carry the bundle yourself"));
  EXPECT_THAT(staging_left(), ElementsAre());
}

TEST_F(InstallE2E, AnIdThatCannotNameAFileIsRefusedBeforeAnythingIsStaged) {
  // The slash would turn the staged file name into a path with a subfolder. This run omits --json,
  // so the message is looked for in the plain stderr text.
  CliResult r = cli().env("PATH", bridge.string() + ":/usr/bin:/bin").run({"library", "install", "lib_a/b"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, HasSubstr("unsafe library id name 'lib_a/b' from the library reference; nothing was changed"));
  // Not even the export request may go out, so the id has to be checked before any network use.
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw::test
