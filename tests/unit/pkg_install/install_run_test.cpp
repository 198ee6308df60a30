// The install run and `pkg install`: the resolve request, the wanted packages, the records the
// run writes (also after a failure), what it prints in both modes.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/pkg/install/install.h"
#include "commands/pkg/install/install_run.h"
#include "core/package/records.h"
#include "output/output.h"
#include "road_fixture.h"
#include "support/envelope.h"
#include "support/in_process.h"

namespace zw::pkg {
namespace {

using test::parse_json;
using test::hint_codes;

namespace fs = std::filesystem;

// Drives the install run in-process against a scripted wiki and checks the exit status, the
// output, the requests sent and the two JSON records in the store. A typical test sets the
// resolver's answer first, calls run or install_cmd, then reads the request log and the record
// files. Json keeps its keys in insertion order, so comparing a dump or the result of keys_of also
// checks order. Errors the run returns without printing reach the tests as text on r.err, by way
// of told.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

class InstallRunTest : public test::RoadFixture {
 protected:
  // A returned error that was not printed ends the run with status 1 and its text on standard
  // error; a printed end keeps its status.
  template <class R>
  static R told(R r) {
    if (!r && !r.error().printed_status()) {
      output::stderr_sink().write("FAILED: " + r.error().text() + "\n");
      return output::ended(1);
    }
    return r;
  }
  // Runs the install run in-process, as the command would.
  test::InProcessResult run(const Json& specs, bool json_mode = true, InstallOptions options = {},
                            std::vector<std::string> pinned = {}) {
    // JSON mode is the default, so a test that parses r.out need not ask for it. A failure test
    // can look for FAILED: on r.err, because told writes that prefix for an error not yet printed.
    return test::run_in_process(
        json_mode, [&] { return told(resolve_and_install(specs, *client, options, pinned, std::nullopt, steps)); });
  }
  // Goes in through the command, so the arguments are first turned into wanted packages. The mode
  // is fixed to JSON because the callers parse the data object.
  test::InProcessResult install_cmd(const InstallArgs& args) {
    return test::run_in_process(true, [&] { return told(cmd_pkg_install(args, *client, steps)); });
  }
  // Picks the resolve requests out of the full request log in order of arrival, so at(0) is the
  // first resolve even if key or page requests were sent too.
  std::vector<Json> resolve_bodies() const {
    std::vector<Json> out;
    for (const test::Request& r : wiki.requests())
      if (r.path == "/api/packages/resolve") out.push_back(parse_json(r.body));
    return out;
  }
  // A file that cannot be read is handed to the parser as empty text, so a test that expects no
  // index checks fs::exists instead.
  Json installed_file() const { return parse_json(read(store() / ".installed.json").value_or("")); }
  Json lock_file() const { return parse_json(read(store() / ".lock.json").value_or("")); }

  // Must stay above steps: members are initialised in declaration order, and steps is built from
  // log.
  test::CallLog log;
  InstallRunSteps steps = test::recording_steps(log);
};

TEST_F(InstallRunTest, FreshRunWritesBothRecordsAndPrintsTheInstalledList) {
  resolve_with(Json::array({serve("acme", "tool", "1.0.0", tool_members())}));
  const auto r = run(Json{{"acme/tool", "latest"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"], parse_json(R"({"installed":[{"name":"acme/tool","version":"1.0.0","type":"board"}],"count":1})"));
  // The run's own order of advice: downgrade, page layer, install, sync, pin and platform notes.
  std::vector<std::string> codes = hint_codes(out);
  // Hints from elsewhere may stand between these, so the check proves the relative order of the T_
  // codes and not that they are adjacent.
  std::erase_if(codes, [](const std::string& c) { return !c.starts_with("T_"); });
  EXPECT_EQ(codes, (std::vector<std::string>{"T_DOWNGRADE", "T_PAGE_LAYER", "T_SKILLS", "T_SYNC", "T_PIN",
                                             "T_PLATFORM"}));

  ASSERT_EQ(resolve_bodies().size(), 1u);
  // With org and dev unset their keys are missing altogether, not sent as empty or false.
  EXPECT_EQ(resolve_bodies()[0].dump(), R"({"packages":{"acme/tool":"latest"},"platform":"linux"})");
  EXPECT_EQ(requests_to("/api/signing-key"), 1u);

  const Json index = installed_file();
  EXPECT_EQ(keys_of(index), std::vector<std::string>{"acme/tool"});
  EXPECT_EQ(index["acme/tool"]["version"], "1.0.0");
  const Json lock = lock_file();
  EXPECT_EQ(keys_of(lock), (std::vector<std::string>{"resolved", "order", "packages", "generatedAt"}));
  EXPECT_EQ(lock["order"], Json::array({"acme/tool"}));
  EXPECT_EQ(lock["resolved"].size(), 1u);
  EXPECT_EQ(keys_of(lock["packages"]), std::vector<std::string>{"acme/tool"});

  // Again: the heal path, no second download, the lock's lists not repeated.
  const auto again = run(Json{{"acme/tool", "latest"}});
  ASSERT_EQ(again.status, 0) << again.err;
  // The count covers both runs, so 1 means that the second run fetched no archive.
  EXPECT_EQ(requests_to("/t/tool-1.0.0.tgz"), 1u);
  EXPECT_EQ(parse_json(again.out)["data"]["count"], 1);
  EXPECT_EQ(lock_file()["order"], Json::array({"acme/tool"}));
  EXPECT_EQ(lock_file()["resolved"].size(), 1u);
}

TEST_F(InstallRunTest, RequestBodyCarriesOrgAndDevOnlyWhenSet) {
  resolve_with(Json::array());
  InstallOptions options;
  options.org = "team";
  options.dev = true;
  options.platform = "windows";
  const auto r = run(Json{{"b", "^1"}, {"a", "latest"}}, true, options);
  ASSERT_EQ(r.status, 0) << r.err;
  // b was given before a and must stay first, so the request keeps the caller's order and does not
  // sort the names.
  EXPECT_EQ(resolve_bodies().at(0).dump(),
            R"({"packages":{"b":"^1","a":"latest"},"platform":"windows","org":"team","includeDev":true})");
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"installed":[],"count":0})"));
  // An empty answer from the resolver is a success, and the lock is stamped all the same.
  EXPECT_TRUE(lock_file().contains("generatedAt"));
}

TEST_F(InstallRunTest, AFailureStillRecordsWhatWasCompleted) {
  std::vector<test::TarMember> failing = tool_members();
  // Only this copy of the members gets the script that exits with 5; the archive for acme/tool is
  // built from a fresh, unchanged list.
  for (auto& m : failing)
    if (m.name == "install.sh") m.content = "exit 5\n";
  resolve_with(Json::array({serve("acme", "tool", "1.0.0", tool_members()), serve("acme", "lib", "1.0.0", failing)}));
  const auto r = run(Json{{"acme/tool", "latest"}, {"acme/lib", "latest"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FAILED: acme/lib's install script failed"), std::string::npos) << r.err;
  EXPECT_EQ(keys_of(installed_file()), std::vector<std::string>{"acme/tool"});
  EXPECT_EQ(lock_file()["order"], Json::array({"acme/tool"}));
  EXPECT_EQ(keys_of(lock_file()["packages"]), std::vector<std::string>{"acme/tool"});
  // Neither record mentions the failed package, so its folder must not stay behind.
  EXPECT_FALSE(fs::exists(store() / "acme" / "lib"));
}

TEST_F(InstallRunTest, AnOptionalFailureIsOnlyTheSkipLine) {
  Json broken = serve("acme", "lib", "1.0.0", tool_members());
  // A digest of the right length that does not match the archive, so the failure comes from the
  // comparison and not from a malformed value.
  broken["integrity"] = "sha256-" + std::string(64, 'b');
  broken["optional"] = true;
  // The broken package stands first, so the run has to go on past it to reach acme/tool.
  resolve_with(Json::array({broken, serve("acme", "tool", "1.0.0", tool_members())}));
  for (bool json_mode : {true, false}) {
    SCOPED_TRACE(json_mode);
    // Emptied so that the second mode also makes a fresh install instead of finding the package in
    // place.
    fs::remove_all(store());
    const auto r = run(Json{{"acme/tool", "latest"}}, json_mode);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("skip optional acme/lib: integrity check failed for acme/lib@1.0.0: expected sha256-bbbb"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(keys_of(installed_file()), std::vector<std::string>{"acme/tool"});
    EXPECT_EQ(lock_file()["order"], Json::array({"acme/tool"}));
  }
}

TEST_F(InstallRunTest, HumanModeSummaryOnStdoutHintsOnStderr) {
  resolve_with(Json::array({serve("acme", "tool", "1.0.0", tool_members())}));
  // Gives the record writer something to warn about, which the last check needs.
  put(store() / ".installed.json", "{ damaged");
  const auto r = run(Json{{"acme/tool", "latest"}}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 package(s) installed. (run: zorv-wiki pkg list)\n");
  std::vector<std::string> lines;
  // Without a final newline nl is npos: substr cuts the overlong count at the end of the text, and
  // start jumps to the size to end the loop. For "a\nb" the first pass takes "a" and sets start to
  // 2, the second takes "b" and stops.
  for (std::size_t start = 0; start < r.err.size();) {
    const std::size_t nl = r.err.find('\n', start);
    lines.push_back(r.err.substr(start, nl - start));
    start = nl == std::string::npos ? r.err.size() : nl + 1;
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find("[T_DOWNGRADE]: d"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MANAGED_FILE_REASSERTED"), std::string::npos) << r.err;
  // The record writer's warning comes last, after the run's own advice.
  ASSERT_NE(r.err.find("[RECORD_DAMAGED]"), std::string::npos) << r.err;
  // The presence check before this is needed: a missing RECORD_DAMAGED would give npos, which is
  // greater than any offset and would pass here.
  EXPECT_GT(r.err.find("[RECORD_DAMAGED]"), r.err.find("[T_PLATFORM]")) << r.err;
}

TEST_F(InstallRunTest, ResolverRefusalWithoutTheSweepIsTheErrorEnvelope) {
  wiki.route("POST", "/api/packages/resolve", test::Reply::json(409, R"({"error":"conflict"})"));
  const auto r = run(Json{{"acme/tool", "latest"}});
  EXPECT_EQ(r.status, 1);
  const Json envelope = parse_json(r.out.empty() ? r.err : r.out);
  EXPECT_EQ(envelope["data"]["http_status"], 409);
  EXPECT_EQ(envelope["data"]["response"], parse_json(R"({"error":"conflict"})"));
  // The refusal ends the run before the key is fetched or an index is written.
  EXPECT_EQ(requests_to("/api/signing-key"), 0u);
  EXPECT_FALSE(fs::exists(store() / ".installed.json"));
}

TEST_F(InstallRunTest, WantedPackagesFromRefs) {
  wiki.route("GET", "/api/pages/pg_123", test::Reply::json(200, R"({"page":{"owner":"acme","slug":"tool"}})"));
  wiki.route("GET", "/api/pages/pg_404", test::Reply::json(404, R"({"error":"not found"})"));
  struct Case {
    std::vector<std::string> refs;
    const char* specs;
    std::vector<std::string> pinned;
  };
  // A missing or empty version means latest, an exact version is pinned, and a range is not. In
  // the last row b/x comes twice: it keeps its first position, takes the later spec ^2, and stays
  // pinned by the earlier 1.0.0. A page that is not found leaves its reference as the package
  // name.
  const Case cases[] = {
      {{"acme/tool"}, R"({"acme/tool":"latest"})", {}},
      {{"acme/tool@1.4.0"}, R"({"acme/tool":"1.4.0"})", {"acme/tool"}},
      {{"acme/tool@^1.4.0"}, R"({"acme/tool":"^1.4.0"})", {}},
      {{"acme/tool@"}, R"({"acme/tool":"latest"})", {}},
      {{"pg_123"}, R"({"acme/tool":"latest"})", {}},
      {{"pg_123@2.0.0"}, R"({"acme/tool":"2.0.0"})", {"acme/tool"}},
      {{"pg_404"}, R"({"pg_404":"latest"})", {}},
      {{"b/x@1.0.0", "a/y", "b/x@^2"}, R"({"b/x":"^2","a/y":"latest"})", {"b/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refs.front());
    const WantedPackages w = wanted_from_refs(c.refs, *client);
    EXPECT_EQ(w.specs.dump(), parse_json(c.specs).dump());
    EXPECT_EQ(w.pinned, c.pinned);
  }
}

TEST_F(InstallRunTest, NoRefsReinstallsTheIndexOrSaysThereIsNothing) {
  const auto nothing = install_cmd(InstallArgs{});
  ASSERT_EQ(nothing.status, 0) << nothing.err;
  EXPECT_EQ(parse_json(nothing.out)["data"], parse_json(R"({"installed":[],"note":"nothing to install"})"));
  EXPECT_TRUE(wiki.requests().empty());

  resolve_with(Json::array());
  // The text version is asked for again as it stands; the number 3 is not a usable version, so
  // acme/lib falls back to latest.
  put(store() / ".installed.json", R"({"acme/tool":{"version":"1.2.0"},"acme/lib":{"version":3}})");
  const auto again = install_cmd(InstallArgs{});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(resolve_bodies().at(0)["packages"].dump(), R"({"acme/tool":"1.2.0","acme/lib":"latest"})");
}

}  // namespace
}  // namespace zw::pkg
