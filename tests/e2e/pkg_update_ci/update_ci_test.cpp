// `pkg update`, `pkg bootstrap` and `pkg ci` end to end: what the resolver is asked for, the
// lock file replayed entry by entry without it, the pins dropped for packages the wiki no longer
// has, and the failures that stop a replay with the store's records left consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "unit/pkg_install/road_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::Reply;
using test::parse_json;

// Each TEST_F gets a new fixture object, so the store, the routes and the signing key start fresh
// per test. Inside one test they persist from run to run, which is why the looping tests clear the
// store or the request list themselves.
struct UpdateCiE2E : ::testing::Test {
  test::TempHome home;
  test::FakeWiki wiki;
  test::RegistryKey key;

  UpdateCiE2E() {
    // resolve_body() parses what the command posted, so the bodies have to be recorded before the
    // first run.
    wiki.keep_request_bodies(true);
    // A path without a route answers 404. That is how a package made with `served` false looks
    // gone: its entry is complete and signed, and only the download fails.
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
    // The id k1 is the one release() writes as signing_key_id, and the public half belongs to the
    // key that signs there. Entries would fail their signature check if the two drifted apart.
    wiki.route("GET", "/api/signing-key",
               Reply::json(200, Json{{"key_id", "k1"}, {"public_key", key.public_b64()}}.dump()));
  }
  // home.write("store/...") and this path name the same directory, so files planted by a test are
  // the ones the command reads.
  fs::path store() const { return home.path() / "store"; }
  // A new CliRun is built per call; one run affects the next only through the files under home and
  // the wiki's state.
  CliResult run(const std::vector<std::string>& args) const {
    CliRun r(home);
    r.wiki(wiki).cwd(home.path()).env("ZORVPKG_PREFIX", store().string());
    return r.run(args);
  }
  // A signed release of acme/<slug>@<version> holding `files`, served at /t/<slug>-<version>.tgz
  // (unless `served` is false); returns its resolved entry.
  Json release(const std::string& slug, const std::string& version,
               const std::vector<test::TarMember>& files = {{"README.md", "hello\n"}}, bool served = true,
               std::shared_ptr<test::Gate> held = nullptr) {
    // make_tgz is given this directory, so it has to exist first. Creating it again is harmless,
    // which lets a test call release() many times.
    fs::create_directories(home.tmp_dir());
    // package.json is in the archive whatever `files` holds, so an empty list still gives an
    // installable package.
    std::vector<test::TarMember> members = {
        {"package.json", Json{{"name", "acme/" + slug}, {"version", version}}.dump()}};
    members.insert(members.end(), files.begin(), files.end());
    const std::string bytes = test::make_tgz(members, home.tmp_dir());
    // The digest is taken over the exact bytes served and is signed below, so an entry passes both
    // checks unless a test replaces its route afterwards.
    const std::string integrity = *sha256_hex(bytes);
    const std::string path = "/t/" + slug + "-" + version + ".tgz";
    if (served) {
      Reply reply = Reply::bytes(200, bytes, "application/gzip");
      // With a gate the reply is held back until the test releases it, which freezes the command
      // in the middle of this download.
      if (held) reply.held(held);
      wiki.route("GET", path, reply);
    }
    // The same shape serves both as an element of the lock file's "resolved" and as an element of
    // the resolver's answer.
    return Json{{"name", "acme/" + slug},
                {"owner", "acme"},
                {"slug", slug},
                {"version", version},
                {"type", "app"},
                {"tarball", path},
                {"integrity", integrity},
                {"signature", key.sign("acme", slug, version, integrity)},
                {"signing_key_id", "k1"},
                {"dependencies", Json::object()}};
  }
  // A lock file holding `entries` (in this order), written as a user's earlier install left it.
  std::string write_lock(const Json& entries) {
    Json lock = Json::object();
    lock["resolved"] = entries;
    // "order" and "packages" are derived from the entries: a 1.0.0 then b 2.1.0 gives
    // ["acme/a","acme/b"] and an object with those two keys, each holding version and integrity.
    Json order = Json::array();
    Json packages = Json::object();
    for (const Json& e : entries) {
      // An entry without a name has nothing to be keyed by, so it appears in "resolved" alone.
      if (!e.contains("name")) continue;
      order.push_back(e["name"]);
      packages[e["name"].get<std::string>()] = Json{{"version", e["version"]}, {"integrity", e["integrity"]}};
    }
    lock["order"] = std::move(order);
    lock["packages"] = std::move(packages);
    // A fixed stamp makes a rewrite visible: a lock file saved again carries another time.
    lock["generatedAt"] = "2026-01-01T00:00:00.000Z";
    lock["lockfileVersion"] = 1;
    // The returned text is byte for byte what is on disk, so a test can compare the file with it
    // to show that it was not rewritten.
    const std::string text = json::pretty(lock);
    home.write("store/.lock.json", text);
    return text;
  }
  // Keeps the wiki's recorded order and any repeats; key and resolver requests live under /api/
  // and fall out of the filter.
  std::vector<std::string> tarball_requests() const {
    std::vector<std::string> out;
    for (const auto& q : wiki.requests())
      if (q.path.starts_with("/t/")) out.push_back(q.path);
    return out;
  }
  // A request that was never sent gives a null value instead of reading past the end, and the
  // comparison with the expected packages then fails normally.
  Json resolve_body(std::size_t nth = 0) const {
    const auto sent = wiki.requests_to("POST", "/api/packages/resolve");
    return nth < sent.size() ? parse_json(sent[nth].body) : Json();
  }
};

// The index entry for acme/lib has neither version nor slug, so the names asked for have to come
// from the index keys.
TEST_F(UpdateCiE2E, UpdateAsksForTheLatestOfEachName) {
  home.write("store/.installed.json",
             R"({"acme/tool":{"version":"1.0.0","owner":"acme","slug":"tool"},"acme/lib":{"owner":"acme"}})");
  // An empty answer leaves nothing to download, so the planted index can serve all the cases and
  // the count stays 0.
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, R"({"resolved":[]})"));
  struct Case {
    std::vector<std::string> args;
    const char* packages;
  };
  // Without arguments the whole index is asked for. In the second case "acme/tool@2" loses its
  // version and merges with the plain "acme/tool" into one key; in the third the range ^3 is
  // replaced by "latest".
  const Case cases[] = {
      {{"pkg", "update"}, R"({"acme/tool":"latest","acme/lib":"latest"})"},
      {{"pkg", "update", "acme/tool@2", "acme/tool"}, R"({"acme/tool":"latest"})"},
      // Not installed: asked for like the others (the sweep reports it when it cannot move).
      {{"pkg", "update", "acme/new@^3"}, R"({"acme/new":"latest"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packages);
    // Needed so that resolve_body() reads this run's request and the count of one below is not
    // inflated by earlier cases.
    wiki.clear_requests();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["data"]["count"], 0) << r;
    ASSERT_EQ(wiki.requests_to("POST", "/api/packages/resolve").size(), 1u) << r;
    EXPECT_EQ(resolve_body()["packages"], parse_json(c.packages));
  }
}

// A missing index, an empty object and an array instead of an object all count as nothing
// installed, with exit status 0.
TEST_F(UpdateCiE2E, UpdateOfAnEmptyStoreSendsNothing) {
  for (const char* index : {"", "{}", "[1,2]"}) {
    SCOPED_TRACE(index);
    fs::remove_all(store());
    // An index text with no characters is not written at all, so that case runs against a store
    // that does not exist.
    if (*index != '\0') home.write("store/.installed.json", index);
    const CliResult r = run({"pkg", "update", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"updated":[],"note":"nothing installed to update"})")) << r;
    EXPECT_EQ(r.err, "");
    // This counts requests of every kind, so even the signing key must not be asked for.
    EXPECT_EQ(wiki.request_count(), 0u);
  }
}

// Version 1.0.0 is installed by a real `pkg ci` run, so the update starts from files and records
// the command itself wrote.
TEST_F(UpdateCiE2E, UpdateMovesAnInstalledPackageForward) {
  const Json v1 = release("tool", "1.0.0", {{"old.txt", "one\n"}});
  write_lock(Json::array({v1}));
  ASSERT_EQ(run({"pkg", "ci"}).status, 0);
  const Json v2 = release("tool", "2.0.0", {{"new.txt", "two\n"}});
  // The route is set only now because the replay above works without the resolver.
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, Json{{"resolved", Json::array({v2})}}.dump()));
  // Drops the replay's requests, so the resolver body checked below can only come from the update.
  wiki.clear_requests();

  const CliResult r = run({"pkg", "update", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(resolve_body()["packages"], parse_json(R"({"acme/tool":"latest"})"));
  EXPECT_EQ(parse_json(r.out)["data"]["count"], 1) << r;
  EXPECT_EQ(parse_json(home.read("store/.installed.json").value_or(""))["acme/tool"]["version"], "2.0.0");
  EXPECT_EQ(home.read("store/acme/tool/new.txt"), "two\n");
  // The new version replaces the directory instead of being unpacked over it; otherwise files
  // removed upstream would linger.
  EXPECT_FALSE(fs::exists(store() / "acme/tool/old.txt"));
}

// A linked package is a symlink from the store into a user's working directory. Deleting or
// extracting through that link would destroy source files, so the update has to replace the link
// and not what it points to.
TEST_F(UpdateCiE2E, UpdateOfALinkedPackageLeavesTheCheckoutAlone) {
  home.write("checkout/package.json", R"({"name":"acme/tool","version":"1.0.0"})");
  home.write("checkout/src/main.c", "int main(void) { return 0; }\n");
  // The parent directory must exist before the symlink can be created in it.
  fs::create_directories(store() / "acme");
  fs::create_directory_symlink(home.path() / "checkout", store() / "acme/tool");
  home.write("store/.installed.json",
             R"({"acme/tool":{"version":"1.0.0","owner":"acme","slug":"tool","linked":true}})");
  const Json v2 = release("tool", "2.0.0", {{"new.txt", "two\n"}});
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, Json{{"resolved", Json::array({v2})}}.dump()));

  const CliResult r = run({"pkg", "update", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(home.read("checkout/package.json"), R"({"name":"acme/tool","version":"1.0.0"})");
  EXPECT_EQ(home.read("checkout/src/main.c"), "int main(void) { return 0; }\n");
  EXPECT_FALSE(fs::exists(home.path() / "checkout/new.txt"));
  // Comparing the full listing also catches stray files that the reads above would miss. Directory
  // iteration order is unspecified, hence the sort.
  std::vector<std::string> checkout;
  for (const auto& e : fs::recursive_directory_iterator(home.path() / "checkout"))
    checkout.push_back(fs::relative(e.path(), home.path() / "checkout").string());
  std::sort(checkout.begin(), checkout.end());
  EXPECT_EQ(checkout, (std::vector<std::string>{"package.json", "src", "src/main.c"}));
  // The link itself is gone: the store now holds a real directory with the release's files.
  EXPECT_FALSE(fs::is_symlink(store() / "acme/tool"));
  EXPECT_EQ(home.read("store/acme/tool/new.txt"), "two\n");
}

// Without a slug the request is for zorv/core; a given slug takes its place and is not added to
// it.
TEST_F(UpdateCiE2E, BootstrapAsksForTheStarterOrTheGivenSlug) {
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, R"({"resolved":[]})"));
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"pkg", "bootstrap"}, R"({"zorv/core":"latest"})"},
      {{"pkg", "bootstrap", "acme/kit"}, R"({"acme/kit":"latest"})"},
  };
  for (const auto& [args, packages] : cases) {
    SCOPED_TRACE(packages);
    wiki.clear_requests();
    const CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("0 package(s) installed."), std::string::npos) << r;
    EXPECT_EQ(resolve_body()["packages"], parse_json(packages));
  }
  // An ordinary install: a refusal is an error, not a skipped package.
  const std::string prior = R"({"acme/app": {"version": "1.0.0"}})";
  // The index is compared as text at the end, so even a rewrite with the same content but other
  // spacing would show.
  home.write("store/.installed.json", prior);
  // Takes over from the successful resolver answer set at the top of the test.
  wiki.route("POST", "/api/packages/resolve", Reply::json(404, R"({"error":"no such package"})"));
  const CliResult refused = run({"pkg", "bootstrap", "acme/none"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(refused.out, "");
  // The HTTP status is part of the error on stderr, while stdout stays empty.
  EXPECT_NE(refused.err.find("\"http_status\": 404"), std::string::npos) << refused;
  EXPECT_EQ(home.read("store/.installed.json"), prior);
}

TEST_F(UpdateCiE2E, CiReplaysTheLockFileWithoutTheResolver) {
  const std::string lock = write_lock(Json::array({release("a", "1.0.0"), release("b", "2.1.0")}));
  const CliResult r = run({"pkg", "ci", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // `replayed` counts the entries installed, and `pruned` is present even when nothing was
  // dropped.
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"replayed":2,"pruned":[],"from":"lockfile"})")) << r;
  EXPECT_TRUE(wiki.requests_to("POST", "/api/packages/resolve").empty());
  // Each tarball is fetched once, in the order of the lock file.
  EXPECT_EQ(tarball_requests(), (std::vector<std::string>{"/t/a-1.0.0.tgz", "/t/b-2.1.0.tgz"}));
  // With nothing pruned the file is not saved again, so even generatedAt keeps its old value.
  EXPECT_EQ(home.read("store/.lock.json"), lock);
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  EXPECT_EQ(index["acme/a"]["version"], "1.0.0");
  EXPECT_EQ(index["acme/b"]["version"], "2.1.0");
  EXPECT_EQ(home.read("store/acme/b/README.md"), "hello\n");
}

// Shows that the index is written after each package and not once at the end, so an interrupted
// replay leaves no installed package without a record.
TEST_F(UpdateCiE2E, CiRecordsEachPackageBeforeItWaitsOnTheNext) {
  auto gate = std::make_shared<test::Gate>();
  // Only b's tarball is held: a installs completely and the command then blocks on its second
  // download.
  write_lock(Json::array({release("a", "1.0.0"), release("b", "2.1.0", {{"README.md", "hello\n"}}, true, gate)}));
  CliResult r;
  // The run needs its own thread because it cannot finish until this one opens the gate. `r` is
  // written there and may be read only after the join.
  std::thread run_ci([&] { r = run({"pkg", "ci", "--json"}); });
  const bool waiting = gate->wait_holding(1);
  // Stopped here, the store would hold acme/a: its record is there already.
  const Json while_waiting = parse_json(home.read("store/.installed.json").value_or("<none>"));
  // Release and join come before any ASSERT. A failed ASSERT returns from the test, and destroying
  // a thread that is still joinable calls std::terminate.
  gate->release();
  run_ci.join();
  // If b's request never reached the gate, the index was not read in the middle of a run and the
  // checks below would prove nothing.
  ASSERT_TRUE(waiting) << r;
  EXPECT_TRUE(fs::exists(store() / "acme" / "a" / "README.md"));
  EXPECT_EQ(while_waiting["acme/a"]["version"], "1.0.0") << while_waiting.dump();
  EXPECT_FALSE(while_waiting.contains("acme/b")) << while_waiting.dump();
  ASSERT_EQ(r.status, 0) << r;
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  EXPECT_EQ(index["acme/b"]["version"], "2.1.0");
}

TEST_F(UpdateCiE2E, CiDropsThePinsOfPackagesTheWikiNoLongerHas) {
  Json nameless = release("anon", "1.0.0", {}, false);
  // Owner and slug stay in the entry. That is why the run reports it as "?" while the download
  // error still speaks of acme/anon.
  nameless.erase("name");
  const std::string before =
      write_lock(Json::array({release("gone", "1.0.0", {}, false), release("kept", "1.0.0"), nameless}));
  const CliResult r = run({"pkg", "ci", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"], parse_json(R"({"replayed":1,"pruned":["acme/gone","?"],"from":"lockfile"})")) << r;
  // An ASSERT, because the first two hints are indexed right below.
  ASSERT_GE(out["hints"].size(), 2u) << r;
  EXPECT_EQ(out["hints"][0]["code"], "STALE_LOCK_ENTRY");
  EXPECT_EQ(out["hints"][0]["level"], "warn");
  EXPECT_EQ(out["hints"][0]["message"],
            "acme/gone no longer resolves (download failed for acme/gone@1.0.0: HTTP 404); dropped from the lockfile "
            "so future replays skip it");
  EXPECT_EQ(out["hints"][0]["action"], "if this package moved, install its new slug; the old pin is gone");
  EXPECT_EQ(out["hints"][1]["message"],
            "? no longer resolves (download failed for acme/anon@1.0.0: HTTP 404); dropped from the lockfile so "
            "future replays skip it");

  const Json was = parse_json(before);
  const Json lock = parse_json(home.read("store/.lock.json").value_or(""));
  ASSERT_EQ(lock["resolved"].size(), 1u) << lock.dump();
  // Index 1 of the old list is acme/kept; the surviving entry is carried over unchanged.
  EXPECT_EQ(lock["resolved"][0], was["resolved"][1]);
  EXPECT_EQ(lock["order"], parse_json(R"(["acme/kept"])"));
  EXPECT_FALSE(lock["packages"].contains("acme/gone")) << lock.dump();
  EXPECT_TRUE(lock["packages"].contains("acme/kept")) << lock.dump();
  EXPECT_EQ(lock["lockfileVersion"], 1);
  ASSERT_TRUE(lock["generatedAt"].is_string());
  // Pruning saves the file again, and the save puts in a new time.
  EXPECT_NE(lock["generatedAt"], "2026-01-01T00:00:00.000Z");

  // The next replay finds only the package that is still there.
  wiki.clear_requests();
  const CliResult again = run({"pkg", "ci", "--json"});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(parse_json(again.out)["data"], parse_json(R"({"replayed":1,"pruned":[],"from":"lockfile"})")) << again;
  // acme/kept 1.0.0 was installed by the first run, so the second counts it as replayed without
  // downloading it.
  EXPECT_TRUE(tarball_requests().empty());
}

// Each case puts its failing entry between packages that would install, with one missing package
// ahead of it. This shows together what is recorded, what is dropped and what is left alone when
// the replay ends early.
TEST_F(UpdateCiE2E, CiStopsAtAFailureThatIsNotAMissingPackage) {
  struct Case {
    const char* what;
    std::string reason;
  };
  const Case cases[] = {
      {"the tarball's bytes changed", "integrity check failed for acme/b@1.0.0"},
      {"an archive that does not extract", "not a valid gzip stream"},
      {"the connection drops", "Empty reply from server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's index, lock file and installed packages, so acme/a is really
    // installed again.
    fs::remove_all(store());
    Json second;
    const std::string what = c.what;
    // Digest and signature match these bytes, so the entry gets through both checks and fails only
    // when the archive is opened.
    if (what == "an archive that does not extract") {
      // Named so that its own name carries "404": that is no evidence that the wiki lost it.
      const std::string bytes = "this is not a gzip archive";
      const std::string integrity = *sha256_hex(bytes);
      wiki.route("GET", "/t/tool404.tgz", Reply::bytes(200, bytes, "application/gzip"));
      second = Json{{"name", "acme/tool404"},       {"owner", "acme"},
                    {"slug", "tool404"},            {"version", "1.0.404"},
                    {"type", "app"},                {"tarball", "/t/tool404.tgz"},
                    {"integrity", integrity},       {"signature", key.sign("acme", "tool404", "1.0.404", integrity)},
                    {"signing_key_id", "k1"},       {"dependencies", Json::object()}};
    } else {
      // release() sets a good route first and the lines below replace it. The entry keeps the
      // digest of the real archive, so "other bytes" fails the integrity check.
      second = release("b", "1.0.0");
      if (what == "the tarball's bytes changed")
        wiki.route("GET", "/t/b-1.0.0.tgz", Reply::bytes(200, "other bytes", "application/gzip"));
      else
        wiki.route("GET", "/t/b-1.0.0.tgz", Reply::hang_up());
    }
    // Order matters: a installs, g answers 404 and is pruned, `second` fails, and c must stay
    // untouched.
    const std::string lock = write_lock(Json::array({release("a", "1.0.0"), release("g", "1.0.0", {}, false),
                                                     second, release("c", "1.0.0")}));
    wiki.clear_requests();
    const CliResult r = run({"pkg", "ci", "--json"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r;
    // The run stops there: the entry after it is never fetched.
    const std::vector<std::string> fetched = tarball_requests();
    EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), "/t/c-1.0.0.tgz") == fetched.end()) << r;
    // What was installed before the failure is recorded; the failed entry keeps its pin, and
    // the missing one before it is still dropped.
    const Json index = parse_json(home.read("store/.installed.json").value_or(""));
    // Exactly one record: neither the failed package nor the one after it may appear.
    EXPECT_TRUE(index.contains("acme/a")) << index.dump();
    EXPECT_EQ(index.size(), 1u) << index.dump();
    const Json now = parse_json(home.read("store/.lock.json").value_or(""));
    // The pruned list is saved even though the run ends with an error.
    EXPECT_NE(home.read("store/.lock.json"), lock);
    // Four entries less g leaves three, which moves `second` from index 2 to index 1.
    ASSERT_EQ(now["resolved"].size(), 3u) << now.dump();
    EXPECT_EQ(now["resolved"][1], second);
    EXPECT_EQ(now["order"], Json::array({"acme/a", second["name"], "acme/c"}));
  }
}

// Counterpart of the test above: the same kind of failure with no missing package before it, so
// there is no reason to save the lock file.
TEST_F(UpdateCiE2E, CiStopsWithoutStaleEntriesLeavesTheLockFileAsItWas) {
  Json second = release("b", "1.0.0");
  // Must follow release("b"), which registers a working route for the same path.
  wiki.route("GET", "/t/b-1.0.0.tgz", Reply::hang_up());
  const std::string lock =
      write_lock(Json::array({release("a", "1.0.0"), release("a2", "1.0.0"), second, release("c", "1.0.0")}));
  const CliResult r = run({"pkg", "ci"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(home.read("store/.lock.json"), lock);
  const Json index = parse_json(home.read("store/.installed.json").value_or(""));
  // Both packages ahead of the failure keep their records although the command exits with 1.
  EXPECT_EQ(index.size(), 2u) << index.dump();
  EXPECT_TRUE(index.contains("acme/a") && index.contains("acme/a2")) << index.dump();
}

TEST_F(UpdateCiE2E, CiRefusesALockFileItCannotReplay) {
  struct Case {
    const char* lock;  // nullptr: no file
    const char* message;
  };
  // Three different answers: no file, a file that does not parse, and a file that parses but has
  // no non-empty array under "resolved". An object there counts as nothing to replay.
  const Case cases[] = {
      {nullptr, "no .lock.json found. Run `zorv-wiki pkg install` first to create a lockfile."},
      {"{\"resolved\": [", ".lock.json could not be read; fix it or delete it and run `zorv-wiki pkg install` to "
                            "write a new one. Nothing was installed."},
      {R"({"resolved": []})", ".lock.json has no resolved packages to replay."},
      {R"({"resolved": {"a": 1}})", ".lock.json has no resolved packages to replay."},
      {R"({"order": []})", ".lock.json has no resolved packages to replay."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Clears the lock file of the case before, which the case without a file depends on.
    fs::remove_all(store());
    if (c.lock != nullptr) home.write("store/.lock.json", c.lock);
    wiki.clear_requests();
    const CliResult r = run({"pkg", "ci"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    // The lock file is judged before any network use, so not even the key is requested.
    EXPECT_EQ(wiki.request_count(), 0u);
    EXPECT_FALSE(fs::exists(store() / ".installed.json"));
    if (c.lock != nullptr) {
      // An unusable lock file stays as it was, so the user can still repair it by hand.
      EXPECT_EQ(home.read("store/.lock.json"), c.lock);
    }
  }
}

// The index says 0.9.0 while lock file and resolver both offer 1.0.0, so each verb has real work
// to do and only the pin can be what stops it.
TEST_F(UpdateCiE2E, ABrokenKeyPinStopsCiAndUpdateBeforeAnyDownload) {
  const Json tool = release("tool", "1.0.0");
  write_lock(Json::array({tool}));
  home.write("store/.installed.json", R"({"acme/tool":{"version":"0.9.0","owner":"acme","slug":"tool"}})");
  wiki.route("POST", "/api/packages/resolve", Reply::json(200, Json{{"resolved", Json::array({tool})}}.dump()));
  const std::string pin = (store() / ".cache/registry-keys.json").string();
  // Cut-off JSON: the file exists but does not parse, which must not be treated like a missing
  // pin.
  home.write("store/.cache/registry-keys.json", "{\"a\":");
  for (const char* verb : {"ci", "update"}) {
    SCOPED_TRACE(verb);
    wiki.clear_requests();
    const CliResult r = run({"pkg", verb});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(pin + " is not valid JSON; fix or delete it"), std::string::npos) << r;
    // Only tarball requests are ruled out here; what else the command may ask for before it stops
    // is left open.
    EXPECT_TRUE(tarball_requests().empty()) << r;
    // The damaged file is not replaced with a newly fetched key. The second verb also relies on
    // finding it still broken.
    EXPECT_EQ(home.read("store/.cache/registry-keys.json"), "{\"a\":");
    EXPECT_EQ(parse_json(home.read("store/.installed.json").value_or(""))["acme/tool"]["version"], "0.9.0");
  }
}

}  // namespace
}  // namespace zw
