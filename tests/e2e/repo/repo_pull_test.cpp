// `repo pull` end to end: the blob-hash diff over a working copy made by `repo clone`, the
// five-at-a-time fetches, the archive road, recovery of altered bytes, old servers that list one
// folder at a time, failures that leave the copy as it was, and listed paths that are dropped.
#include <gtest/gtest.h>

#include <algorithm>

#include <future>

#include "repo_fixture.h"
#include "support/temp_owner.h"

namespace zw::test {
namespace {

// Checks pull by comparing three things after a run: what it printed, which requests the wiki
// recorded, and the bytes on disk. The usual order is clone() to lay down a copy, an edit of
// repo.files to stand for a change on the wiki, publish() to refresh the replies, then the pull.
// Routes meant to misbehave are set after publish(), which would otherwise overwrite them. The
// tests cover both ways to get files, one request per changed file or a single archive, and the
// cases where one falls back on the other.
std::string fmt_name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }
// Gives the opening of the archive hint, such as "6 of 10".
std::string fmt_text(int changed, int files) { return std::to_string(changed) + " of " + std::to_string(files); }

// repo.files is the content the wiki is supposed to hold, and the expectation that the copy on
// disk is measured against.
struct Pull : ::testing::Test {
  TempHome home;
  RepoWiki repo;
  fs::path dir() const { return home.path() / "widget"; }

  CliResult run(std::vector<std::string> args) const {
    CliRun r(home);
    r.wiki(repo.wiki);
    return r.run(args);
  }
  // Every file and the archive, as the map now holds them.
  void publish() {
    // The replies are built from the map as it is now, so a later edit needs another call. Routes
    // are added or replaced but not withdrawn: a file erased from the map keeps its old one,
    // though the listing no longer names it.
    for (const auto& [path, content] : repo.files)
      repo.wiki.route("GET", "/api/pages/acme/widget/files/" + path, Reply::bytes(200, content));
    repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(repo.files)));
  }
  // Clears the requests at the end so that the counts in a test cover the pull alone. A fatal
  // assertion leaves just the function it stands in, so a failed clone returns to the test with
  // its requests still recorded.
  void clone() {
    publish();
    auto c = run({"repo", "clone", "acme/widget"});
    ASSERT_EQ(c.status, 0) << c;
    repo.wiki.clear_requests();
  }
  // Compares by git blob hash and walks the map, not the folder, so additional files on disk go
  // unnoticed here. Tests that care about strays check for them by name.
  void expect_matches_listing() {
    for (const auto& [path, content] : repo.files) EXPECT_EQ(*git_blob_hash_file(dir() / path), *git_blob_hash(content)) << path;
  }
  // The slash at the end of the prefix keeps the listing request, which stops at "files", out of
  // the result.
  std::vector<Request> file_gets() const {
    std::vector<Request> out;
    for (auto& r : repo.wiki.requests())
      if (r.method == "GET" && r.path.starts_with("/api/pages/acme/widget/files/")) out.push_back(r);
    return out;
  }
  size_t archive_gets() const { return repo.wiki.requests_to("GET", "/api/pages/acme/widget/archive").size(); }
};

// Three of ten files changed, which is below half, so they are fetched one by one. The HTML file
// arrives with bytes that do not match its listed hash, and the archive is then fetched for that
// file.
TEST_F(Pull, ThreeChangedOneAlteredInTransitIsRecoveredThroughTheArchive) {
  repo.files.erase("docs/guide.md");
  repo.files["docs/index.html"] = "<html>guide</html>\n";
  clone();
  repo.files["README.md"] = "# widget v2\n";
  repo.files["src/main.c"] = "int main(){return 2;}\n";
  repo.files["docs/index.html"] = "<html>guide v2</html>\n";
  publish();
  // The edge injects a script into direct reads of the HTML file; the archive stays clean.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/docs/index.html",
                  Reply::bytes(200, "<html>guide v2</html>\n<script>challenge()</script>", "text/html"));
  std::ofstream(dir() / "mine.txt") << "local only";

  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  ASSERT_TRUE(env.is_object()) << r.out;
  // The recovered file counts as changed: two direct fetches plus one from the archive make 3, and
  // 7 of the ten are left.
  EXPECT_EQ(env["data"], Json::parse(R"({"pulled": "acme/widget", "dir": "widget", "changed": 3, "unchanged": 7,
                                        "failed": [], "complete": true})"));
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"TRANSPORT_ALTERED", "PULL_INCREMENTAL"}));
  EXPECT_EQ(env["hints"][0]["message"].get<std::string>().substr(0, 25), "1 fetched file(s) did not");
  EXPECT_NE(env["hints"][0]["message"].get<std::string>().find("were NOT written; 1 recovered byte-faithfully via the archive"),
            std::string::npos);
  EXPECT_EQ(env["hints"][1]["message"], "3 changed file(s) fetched, 7 unchanged (blob-hash diff over 1 listing "
                                        "request(s): recursive listing)");
  expect_matches_listing();
  EXPECT_EQ(file_text(dir() / "mine.txt"), "local only");  // pull never deletes
  EXPECT_TRUE(fs::is_empty(home.tmp_dir()));                // no recovery folder left
  // Includes the altered read, so that file was not asked for a second time on its own.
  EXPECT_EQ(file_gets().size(), 3u);
  EXPECT_EQ(archive_gets(), 1u);
  EXPECT_EQ(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files")[0].query(), "recursive=1");

  // Nothing changed: one listing, no fetches; the human form is the data and the hints.
  repo.wiki.clear_requests();
  auto again = run({"repo", "pull", "acme/widget", "--dir", "widget", "--ref", "v 2"});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_NE(again.out.find("\"unchanged\": 10"), std::string::npos) << again.out;
  EXPECT_NE(again.err.find("[PULL_INCREMENTAL]: 0 changed file(s) fetched, 10 unchanged"), std::string::npos) << again.err;
  EXPECT_EQ(repo.wiki.requests().size(), 1u);
  // The ref joins the recursive listing as a second parameter, with its space escaped as %20.
  EXPECT_EQ(repo.wiki.requests()[0].query(), "recursive=1&ref=v%202");
}

TEST_F(Pull, AtMostFiveFileRequestsInFlight) {
  repo.files.clear();
  // Seven of fourteen is exactly half, which still goes file by file, and seven is more than the
  // limit of five, so the limit can show.
  for (int i = 0; i < 14; ++i) repo.files[fmt_name(i)] = "v1 " + std::to_string(i);
  clone();
  for (int i = 0; i < 7; ++i) repo.files[fmt_name(i)] = "v2 " + std::to_string(i);
  publish();
  auto gate = std::make_shared<Gate>();
  // Held replies have to come after publish(), which would replace them with plain ones.
  for (int i = 0; i < 7; ++i)
    repo.wiki.route("GET", "/api/pages/acme/widget/files/" + fmt_name(i),
                    Reply::bytes(200, repo.files[fmt_name(i)]).held(gate));
  // The pull runs on its own thread because its replies wait for the gate, which this thread
  // opens.
  auto pulled = std::async(std::launch::async, [&] { return run({"repo", "pull", "acme/widget", "--dir", "widget"}); });
  // EXPECT and not ASSERT: leaving the test here would skip release(), and the destructor of a
  // future from std::async waits for the pull to end.
  EXPECT_TRUE(gate->wait_holding(5));
  gate->release();
  auto r = pulled.get();
  ASSERT_EQ(r.status, 0) << r;
  // Equality checks both sides: five were reached and five were not exceeded.
  EXPECT_EQ(repo.wiki.max_in_flight("GET", "/api/pages/acme/widget/files/"), 5u);
  EXPECT_EQ(file_gets().size(), 7u);
  EXPECT_EQ(archive_gets(), 0u);
  expect_matches_listing();
}

TEST_F(Pull, MoreThanHalfChangedTakesTheArchive) {
  struct Case {
    int files, changed;
    bool archive;
  };
  // Six of ten is over half and takes the archive, five of ten is exactly half and does not, and a
  // single changed file in a copy of one is over half again.
  for (const Case c : {Case{10, 6, true}, Case{10, 5, false}, Case{1, 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.changed << " of " << c.files);
    fs::remove_all(dir());
    repo.files.clear();
    for (int i = 0; i < c.files; ++i) repo.files[fmt_name(i)] = "old";
    clone();
    for (int i = 0; i < c.changed; ++i) repo.files[fmt_name(i)] = "new " + std::to_string(i);
    publish();
    auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
    ASSERT_EQ(r.status, 0) << r;
    Json env = parse_json(r.out);
    EXPECT_EQ(archive_gets(), c.archive ? 1u : 0u);
    EXPECT_EQ(file_gets().size(), c.archive ? 0u : static_cast<size_t>(c.changed));
    // The archive form of the data has files and via in place of unchanged, failed and complete.
    // The whole object is compared, so an added key fails here.
    if (c.archive) {
      EXPECT_EQ(env["data"], Json({{"pulled", "acme/widget"}, {"dir", "widget"}, {"files", c.files},
                                   {"changed", c.changed}, {"via", "archive"}}));
      EXPECT_EQ(env["hints"][0]["code"], "PULL_VIA_ARCHIVE");
      EXPECT_EQ(env["hints"][0]["message"],
                fmt_text(c.changed, c.files) + " files had changed; refreshed the whole copy from one archive instead "
                                               "of " + std::to_string(c.changed) + " fetches");
    } else {
      EXPECT_EQ(env["data"]["changed"], c.changed);
    }
    expect_matches_listing();
  }
}

TEST_F(Pull, ArchiveWithABadEntryLeavesThatFileAndGoesOnFileByFile) {
  clone();
  // Six of the ten files change, enough to choose the archive.
  for (const char* p : {"README.md", "src/main.c", "src/util.c", "docs/guide.md", "boards/r1.kicad", "LICENSE"})
    repo.files[p] = std::string("changed ") + p;
  publish();
  // The archive's copy of a changed file fails its CRC, and so does an unchanged one's: the first
  // is fetched on its own, the second is never read; the other files come from the archive.
  std::vector<ZipItem> items{{.name = "src/main.c", .content = "garbage", .declared_crc = 1},
                             {.name = "src/lib/x.h", .content = "garbage", .declared_crc = 1}};
  for (const auto& [path, content] : repo.files)
    if (path != "src/main.c" && path != "src/lib/x.h") items.push_back({.name = path, .content = content});
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, make_zip(items)));
  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  // Five files from the archive and one fetched directly. Once a file has to be fetched on its
  // own, the result takes the file-by-file form, with complete in it.
  EXPECT_EQ(env["data"]["changed"], 6);
  EXPECT_EQ(env["data"]["complete"], true);
  EXPECT_EQ(file_text(dir() / "src/main.c"), "changed src/main.c");
  EXPECT_EQ(file_text(dir() / "src/lib/x.h"), "#pragma once\n");
  EXPECT_EQ(archive_gets(), 1u);
  const std::vector<Request> gets = file_gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].path, "/api/pages/acme/widget/files/src/main.c");
  expect_matches_listing();
}

TEST_F(Pull, OldServerIsWalkedFolderByFolderEachOnce) {
  repo.files.clear();
  // Gives seven folders below the top. With d0/sub and the top itself that is nine folders to
  // list, holding nine files.
  for (int i = 0; i < 7; ++i) repo.files["d" + std::to_string(i) + "/f"] = "f";
  repo.files["d0/sub/deep"] = "deep";
  repo.files["top"] = "top";
  clone();
  repo.files["d0/sub/deep"] = "deeper";
  publish();
  auto gate = std::make_shared<Gate>();
  // recursive=1 is ignored; "d1" lists itself and "d0" names its subfolder twice.
  repo.wiki.route("GET", "/api/pages/acme/widget/files", [this, gate](const Request& r) {
    const std::string folder = query_value(r, "path");
    Json files = listing(repo.files, folder, false);
    // Joined to its parent this is d1 again; a walk that followed it would list that folder more
    // than once.
    if (folder == "d1") files.push_back(Json{{"name", "."}, {"type", "dir"}});
    if (folder == "d0") files.push_back(Json{{"name", "sub"}, {"type", "dir"}});
    // Names alone count in a folder listing.
    for (auto& e : files) e.erase("path");
    Reply reply = Reply::json(200, Json{{"files", files}}.dump());
    // The top listing is answered at once, because no folder is known until it has been read. The
    // seven folder requests that follow can then fill the five places.
    if (!folder.empty()) reply.held(gate, std::chrono::seconds(10));
    return reply;
  });
  auto pulled = std::async(std::launch::async, [&] { return run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"}); });
  EXPECT_TRUE(gate->wait_holding(5));
  gate->release();
  auto r = pulled.get();
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  // Nine requests are the top, d0 to d6 and d0/sub. Of the nine files, d0/sub/deep is the one that
  // changed.
  EXPECT_EQ(env["hints"][0]["message"], "1 changed file(s) fetched, 8 unchanged (blob-hash diff over 9 listing "
                                        "request(s): per-directory walk, old server)");
  // Counts the listings by folder, with the top under the empty path. Nine distinct keys with a
  // count of one show that nothing was skipped or repeated.
  std::map<std::string, int> listed;
  for (const auto& q : repo.wiki.requests_to("GET", "/api/pages/acme/widget/files")) ++listed[query_value(q, "path")];
  EXPECT_EQ(listed.size(), 9u);
  for (const auto& [folder, n] : listed) EXPECT_EQ(n, 1) << folder;
  EXPECT_EQ(repo.wiki.max_in_flight("GET", "/api/pages/acme/widget/files"), 5u);
  expect_matches_listing();
}

// Three of ten files change and each fails in its own way: a 404, a folder standing at the path,
// and bytes that are wrong on both roads.
TEST_F(Pull, FailuresAreListedAndLeaveTheCopyAsItWas) {
  clone();
  repo.files["README.md"] = "new readme";
  repo.files["src/main.c"] = "new main";
  repo.files["LICENSE"] = "new license";
  publish();
  repo.wiki.route("GET", "/api/pages/acme/widget/files/README.md", Reply::json(404, R"({"error": "gone"})"));
  // Where the changed file goes, the copy holds a folder.
  fs::remove(dir() / "src/main.c");
  fs::create_directories(dir() / "src/main.c");
  std::ofstream(dir() / "src/main.c" / "inside") << "kept";
  // Altered on the direct read, and the archive's copy differs too.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/LICENSE", Reply::bytes(200, "altered"));
  auto zipped = repo.files;
  zipped["LICENSE"] = "also altered";
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(zipped)));

  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  // An incomplete pull still ends with status 0; a caller has to read complete and failed to
  // notice.
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["complete"], false);
  EXPECT_EQ(env["data"]["changed"], 0);
  // Gathered into a set because parallel fetches end in no fixed order. LICENSE alone has a fixed
  // place, the last.
  std::set<std::string> failed;
  for (const auto& f : env["data"]["failed"]) failed.insert(f.get<std::string>());
  EXPECT_EQ(failed, (std::set<std::string>{"README.md", "src/main.c", "LICENSE"}));
  EXPECT_EQ(env["data"]["failed"][2], "LICENSE");  // recovery comes after the fetches
  // The folder in the way is not a failed fetch: it has its own reason and no re-run advice.
  EXPECT_EQ(hint_codes(env),
            (std::vector<std::string>{"TRANSPORT_ALTERED", "PULL_INCREMENTAL", "PULL_INCOMPLETE", "PULL_REFUSED"}));
  EXPECT_NE(env["hints"][0]["message"].get<std::string>().find("; 0 recovered"), std::string::npos);
  // Two, not three: src/main.c is left out of this count and named in the refusal hint instead.
  EXPECT_TRUE(env["hints"][2]["message"].get<std::string>().starts_with("2 changed file(s) failed to fetch: "));
  EXPECT_EQ(env["hints"][2]["message"].get<std::string>().find("src/main.c"), std::string::npos);
  EXPECT_NE(env["hints"][3]["message"].get<std::string>().find("src/main.c (widget/src/main.c: Is a directory)"),
            std::string::npos);
  // The old bytes are still there, so neither a failed fetch nor a failed recovery touched the
  // file it was meant to replace.
  EXPECT_EQ(file_text(dir() / "README.md"), "# widget\n");
  EXPECT_EQ(file_text(dir() / "LICENSE"), "MIT\n");
  EXPECT_EQ(file_text(dir() / "src/main.c" / "inside"), "kept");
  EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
}

TEST_F(Pull, UnsafeListedPathsAreDroppedAndUpperCaseHashesNeverMatch) {
  clone();
  repo.wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request&) {
    Json files = listing(repo.files, "", true);
    for (auto& e : files)
      if (e["path"] == "LICENSE") {
        // The same digest in capitals is different text from the lower-case one computed here.
        // LICENSE therefore counts as changed, is fetched, and fails the check even though its
        // bytes are right.
        std::string h = e["hash"];
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        e["hash"] = h;
      }
    // One name climbs out, one is absolute, one has a drive prefix, one uses backslashes, and
    // three hold control characters, the last in its second segment. Their hashes are well formed,
    // so the path alone is the ground for dropping them.
    for (const char* bad : {"../x", "/abs/x", "C:x", "a\\..\\b", "ctl\x01name", "nel\u0085name", "dir/csi\u009bname"})
      files.push_back(Json{{"path", bad}, {"type", "file"}, {"hash", *git_blob_hash("evil")}});
    return Reply::json(200, Json{{"files", files}, {"recursive", true}}.dump());
  });
  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["unchanged"], 9);
  // The dropped names are not reported as failures; they do not appear in the result.
  EXPECT_EQ(env["data"]["failed"], Json::parse(R"(["LICENSE"])"));
  ASSERT_EQ(file_gets().size(), 1u);
  EXPECT_EQ(file_gets()[0].path, "/api/pages/acme/widget/files/LICENSE");
  EXPECT_EQ(file_text(dir() / "LICENSE"), "MIT\n");
  // The first is where ../x would land. The last is the parent folder of the csi name, so not even
  // a folder was made for a dropped path.
  for (const fs::path& p : {home.path() / "x", dir() / "abs", dir() / "C:x", dir() / "a\\..\\b", dir() / "ctl\x01name",
                            dir() / "nel\u0085name", dir() / "dir"})
    EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(Pull, NothingIsWrittenThroughALinkInTheCopyOnEitherRoad) {
  // With these five changed, the linked README.md makes six of ten and the two files below docs
  // make seven, both over half. Without them it is one or two of ten, which stays file by file.
  const std::vector<std::string> others{"src/main.c", "src/util.c", "LICENSE", "boards/r1.kicad", "boards/r2.kicad"};
  struct Case {
    const char* name;
    const char* link;  // replaced by a link to a file or folder outside
    bool archive;      // five more changed files tip the pull onto the archive road
    std::vector<std::string> failed;
  } cases[] = {
      {"a file link, file by file", "README.md", false, {"README.md"}},
      {"a folder link, file by file", "docs", false, {"docs/a b/#1.txt", "docs/guide.md"}},
      {"a file link, archive", "README.md", true, {"README.md"}},
      {"a folder link, archive", "docs", true, {"docs/a b/#1.txt", "docs/guide.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    repo.files = widget_files();
    clone();
    const fs::path outside = home.path() / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside / "docsdir");
    std::ofstream(outside / "victim.txt") << "victim";
    fs::remove_all(dir() / c.link);
    // The file link leads to a file with content and the folder link to an empty folder, so a
    // write through either would show outside the copy.
    fs::create_symlink(std::string(c.link) == "docs" ? outside / "docsdir" : outside / "victim.txt", dir() / c.link);
    if (c.archive)
      for (const auto& p : others) repo.files[p] = "changed " + p;
    publish();

    auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
    ASSERT_EQ(r.status, 0) << r;
    // In JSON mode the hints travel in the envelope on stdout, and stderr stays empty.
    EXPECT_EQ(r.err, "");
    Json env = parse_json(r.out);
    ASSERT_TRUE(env.is_object()) << r.out;
    EXPECT_EQ(env["data"]["complete"], false);
    // The fetches run side by side, so the failures come in the order they ended.
    std::vector<std::string> failed = env["data"]["failed"].get<std::vector<std::string>>();
    std::vector<std::string> expected_failed = c.failed;
    std::sort(failed.begin(), failed.end());
    std::sort(expected_failed.begin(), expected_failed.end());
    EXPECT_EQ(failed, expected_failed);
    // Refused files are not counted as changed: five on the archive road, none on the other.
    EXPECT_EQ(env["data"]["changed"], c.archive ? others.size() : 0u);
    // A refused path is not a failed fetch: each is named with its reason, and a re-run is no help.
    EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PULL_INCREMENTAL", "PULL_REFUSED"}));
    const std::string said = env["hints"][1]["message"];
    EXPECT_TRUE(said.starts_with(std::to_string(c.failed.size()) +
                                 " changed file(s) were not written, since what stands at their path here is not "
                                 "written through: "))
        << said;
    for (const std::string& path : c.failed) EXPECT_NE(said.find(path + " ("), std::string::npos) << said;
    EXPECT_EQ(env["hints"][1]["action"],
              "re-running pull will not help: move what stands at each path aside, then pull again");
    // What lies outside is untouched and the user's link stays a link.
    EXPECT_EQ(file_text(outside / "victim.txt"), "victim");
    EXPECT_TRUE(fs::is_empty(outside / "docsdir"));
    EXPECT_TRUE(fs::is_symlink(dir() / c.link));
    for (const auto& p : c.archive ? others : std::vector<std::string>{})
      EXPECT_EQ(file_text(dir() / p), "changed " + p) << p;
    // The archive road takes the linked paths from the archive and refuses them there; file by
    // file they are fetched, then refused.
    EXPECT_EQ(archive_gets(), c.archive ? 1u : 0u);
    EXPECT_EQ(file_gets().size(), c.archive ? 0u : c.failed.size());
    EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
  }

  // A folder made where a changed file goes is refused the same way, with its reason.
  fs::remove_all(dir());
  repo.files = widget_files();
  clone();
  // An empty folder this time, unlike the one in the failures test, and it is kept as well.
  fs::remove(dir() / "README.md");
  fs::create_directories(dir() / "README.md");
  publish();
  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["failed"], Json::array({"README.md"}));
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PULL_INCREMENTAL", "PULL_REFUSED"})) << r;
  EXPECT_NE(env["hints"][1]["message"].get<std::string>().find("README.md (widget/README.md: Is a directory)"),
            std::string::npos)
      << r;
  EXPECT_TRUE(fs::is_directory(dir() / "README.md"));
}

TEST_F(Pull, TheArchiveRoadMovesOnlyListedFilesCheckedAgainstTheListing) {
  clone();
  std::ofstream(dir() / "mine.txt") << "local only";
  // Six of ten, so that both rounds go by the archive.
  const std::vector<std::string> changed{"README.md", "src/main.c", "src/util.c", "docs/guide.md", "boards/r1.kicad",
                                         "LICENSE"};
  for (const auto& p : changed) repo.files[p] = "changed " + p;
  publish();
  struct Case {
    const char* name;
    std::string top;            // the archive's single top folder, or none
    bool bad_license;           // the archive's LICENSE differs from the listing
  } cases[] = {{"wrapped in one top folder", "w-main/", false}, {"flat, one copy altered", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that the archive can differ from the listing while repo.files stays the measure
    // for the files on disk.
    auto zipped = repo.files;
    zipped["unlisted.txt"] = "not in the listing";
    if (c.bad_license) zipped["LICENSE"] = "altered";
    repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(zipped, c.top)));
    // Missing here, so each is the wiki's to write (a local edit would be kept).
    for (const auto& p : changed) fs::remove(dir() / p);
    repo.wiki.clear_requests();

    auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
    ASSERT_EQ(r.status, 0) << r;
    Json env = parse_json(r.out);
    ASSERT_TRUE(env.is_object()) << r.out;
    expect_matches_listing();
    EXPECT_EQ(file_text(dir() / "mine.txt"), "local only");
    // The wrapping folder is stripped: w-main/README.md lands as README.md.
    EXPECT_FALSE(fs::exists(dir() / "w-main"));
    EXPECT_FALSE(fs::exists(dir() / "unlisted.txt"));
    EXPECT_EQ(archive_gets(), 1u);
    if (!c.bad_license) {
      // files is 11 although the listing has ten, so it is not the listing's count; changed is the
      // six files removed above.
      EXPECT_EQ(env["data"], Json({{"pulled", "acme/widget"}, {"dir", "widget"}, {"files", 11}, {"changed", 6},
                                   {"via", "archive"}}));
      EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PULL_VIA_ARCHIVE"}));
      EXPECT_TRUE(file_gets().empty());
    } else {
      // The one copy the archive got wrong is fetched on its own.
      EXPECT_EQ(env["data"]["changed"], 6);
      // Five files come from the archive and LICENSE from its own request, so the copy is complete
      // after all.
      EXPECT_EQ(env["data"]["complete"], true);
      EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PULL_INCREMENTAL"}));
      ASSERT_EQ(file_gets().size(), 1u);
      EXPECT_EQ(file_gets()[0].path, "/api/pages/acme/widget/files/LICENSE");
    }
    EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
  }
}

TEST_F(Pull, AKilledRunsTemporariesGoFromTheFoldersItWrites) {
  clone();
  // One changed file at the top and one in src make these the two folders that the pull writes to,
  // and so the two it sweeps.
  repo.files["README.md"] = "new readme";
  repo.files["src/main.c"] = "new main";
  publish();
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // src/big.bin is not a file of the repository, so the sweep goes by the suffix and not by the
  // listed names. The lock file lies in a swept folder, and its suffix alone saves it.
  struct Orphan {
    std::string path;
    bool swept;
  } orphans[] = {
      {"README.md.zorv-fetch-gsP7tv", true},
      {"src/big.bin.zorv-part-Ab12Cd", true},
      {"docs/guide.md.zorv-part-Zz99yy", false},  // a folder this pull does not write
      {"notes.zorv-lock-abc123", false},          // not pull's own suffix
  };
  for (const auto& o : orphans) {
    std::ofstream(dir() / o.path) << "left by a killed run";
    // Set after the write, which would itself stamp the file with the present time.
    fs::last_write_time(dir() / o.path, old);
  }
  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["changed"], 2);
  for (const auto& o : orphans) EXPECT_EQ(fs::exists(dir() / o.path), !o.swept) << o.path;
  expect_matches_listing();
  // Nothing of this run is left beside its files either.
  for (auto& e : fs::recursive_directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".zorv-fetch-"), std::string::npos) << e.path();
}

// A repository file named like a temporary is the wiki's: the pull's sweep of the folder it
// writes leaves it, while a dead run's real temporary beside it goes.
TEST_F(Pull, AListedFileNamedLikeATemporaryIsKept) {
  // Has the same suffix form as a fetch temporary and lies in docs, the folder that the change to
  // one.txt causes to be swept.
  repo.files["docs/notes.zorv-fetch-Ab12Cd"] = "the wiki's notes";
  repo.files["docs/one.txt"] = "one";
  clone();
  const fs::path orphan = dir() / "docs" / dead_temp_name("one.txt", "fetch", "Dead01");
  std::ofstream(orphan) << "left by a killed run";
  // Both files get the same age, so age cannot be what tells them apart.
  for (const fs::path& p : {dir() / "docs" / "notes.zorv-fetch-Ab12Cd", orphan})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Needed for the sweep: a folder the pull does not write to keeps its orphans.
  repo.files["docs/one.txt"] = "one, changed";
  publish();
  auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_or_missing(dir() / "docs" / "notes.zorv-fetch-Ab12Cd"), "the wiki's notes");
  EXPECT_FALSE(fs::exists(orphan));
  expect_matches_listing();
}

// The first folder does not exist and the second exists but is empty. Both take the path of a
// clone and print its line, with the folder named as it was given.
TEST_F(Pull, MissingOrEmptyFolderBecomesAClone) {
  publish();
  fs::create_directories(home.path() / "empty");
  for (const char* d : {"fresh", "empty"}) {
    auto r = run({"repo", "pull", "acme/widget", "--dir", d});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, std::string("cloned acme/widget -> ") + d + " (10 files, via archive)\n");
  }
  // With no copy to compare there is nothing to diff, so the listing is not requested and the
  // archive supplies the files.
  EXPECT_TRUE(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files").empty());
}

}  // namespace
}  // namespace zw::test
