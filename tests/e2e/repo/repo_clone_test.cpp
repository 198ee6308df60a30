// `repo clone` end to end: the archive road, hoisting and merging, hostile archives, the per-file
// fallback with its retries and failures, busy answers and the workspace notice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "repo_fixture.h"
#include "support/temp_owner.h"

namespace zw::test {
namespace {

// GoogleTest builds a new fixture for each test, so a route or file that one test changes in its
// wiki or home does not reach the next test.
struct Clone : ::testing::Test {
  TempHome home;
  RepoWiki repo;
  // Starts the real program against the fake wiki and collects its status and both output streams.
  // With no cwd the program works in the home folder, which is why the tests look for "widget"
  // under home.path().
  CliResult run(std::vector<std::string> args, const fs::path& cwd = {}) {
    CliRun r(home);
    r.wiki(repo.wiki);
    if (!cwd.empty()) r.cwd(cwd);
    return r.run(args);
  }
  // Reads repo.files at the time of the call, so files a test has added are checked as well. It
  // finds missing or altered files but does not notice extra ones, and it goes on after a
  // mismatch, naming each path that differs.
  void expect_widget(const fs::path& dir) {
    for (const auto& [path, content] : repo.files) EXPECT_EQ(file_text(dir / path), content) << path;
  }
};

TEST_F(Clone, ViaTheArchiveInBothModes) {
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  // The ten files are the entries of widget_files(), and the folder name is the last part of the
  // slug.
  EXPECT_EQ(r.out, "cloned acme/widget -> widget (10 files, via archive)\n");
  expect_widget(home.path() / "widget");
  // Nothing of the download is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(home.tmp_dir()));

  auto j = run({"--json", "repo", "clone", "acme/widget", "--dir", "w2"});
  ASSERT_EQ(j.status, 0) << j;
  // With --json the result sits under "data" in an envelope. The object is compared whole, so an
  // added or renamed key fails the test too.
  Json env = parse_json(j.out);
  EXPECT_EQ(env["data"], Json::parse(R"({"cloned": "acme/widget", "dir": "w2", "files": 10, "complete": true,
                                        "via": "archive"})"));
}

TEST_F(Clone, TrailingSlashAndUnsafeNames) {
  // The slug keeps its slash on the wire; only the folder name drops it.
  repo.wiki.route("GET", "/api/pages/acme/widget//archive", Reply::bytes(200, widget_zip(repo.files)));
  // The slug "acme/widget/" followed by "/archive" gives the double slash of the route above. The
  // fixture's own archive route has a single slash and would not match.
  auto r = run({"repo", "clone", "acme/widget/"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(fs::exists(home.path() / "widget" / "README.md"));
  // The last part of the slug names the folder to create, and ".." would mean the parent folder.
  // The command ends with status 1 and sends no archive request under that path.
  auto bad = run({"repo", "clone", "acme/.."});
  EXPECT_EQ(bad.status, 1) << bad;
  EXPECT_EQ(repo.wiki.requests_to("GET", "/api/pages/acme/../archive").size(), 0u);
}

TEST_F(Clone, WrappedArchiveIsHoistedAndAUsersFolderIsMerged) {
  // Both entries share the top folder "a", which is dropped. The file inside it is also called
  // "a", so it has to end up under the very name its wrapping folder had, and a plain move upwards
  // would collide with that folder.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                  Reply::bytes(200, make_zip({{.name = "a/a", .content = "inner", .deflate = true},
                                              {.name = "a/b/c", .content = "c"}})));
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(file_text(home.path() / "widget" / "a"), "inner");
  EXPECT_EQ(file_text(home.path() / "widget" / "b" / "c"), "c");

  // A folder that already holds one folder is merged into, never flattened.
  fs::create_directories(home.path() / "mine" / "keep");
  // This file is not in the archive and has to survive the merge.
  std::ofstream(home.path() / "mine" / "keep" / "k") << "k";
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(repo.files)));
  // Here the archive does hold a file of the same name, and its text replaces "old".
  std::ofstream(home.path() / "mine" / "LICENSE") << "old";
  auto m = run({"repo", "clone", "acme/widget", "--dir", "mine"});
  ASSERT_EQ(m.status, 0) << m;
  // The count is of the files in the folder after the clone: ten from the archive plus keep/k.
  // LICENSE is replaced, not added, so it does not make twelve.
  EXPECT_EQ(m.out, "cloned acme/widget -> mine (11 files, via archive)\n");
  EXPECT_EQ(file_text(home.path() / "mine" / "keep" / "k"), "k");
  EXPECT_EQ(file_text(home.path() / "mine" / "LICENSE"), "MIT\n");
}

// An archive without entries is still a valid archive. The clone succeeds with a count of 0 and
// stays on the archive road instead of fetching file by file.
TEST_F(Clone, EmptyRepository) {
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, make_zip({})));
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "cloned acme/widget -> widget (0 files, via archive)\n");
  EXPECT_NE(r.err.find("NEXT_STEP"), std::string::npos) << r.err;
}

TEST_F(Clone, HostileArchiveFallsBackAndWritesNothingOutside) {
  // One harmless entry is followed by two that climb out of the target and a symbolic link to a
  // system file. A single bad entry refuses the archive as a whole, and the files then come one by
  // one from their own routes.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                  Reply::bytes(200, make_zip({{.name = "README.md", .content = "hi"},
                                              {.name = "../escape-1", .content = "x"},
                                              {.name = "a/../../escape-2", .content = "x"},
                                              {.name = "pw", .content = "/etc/passwd", .link = true}})));
  // Running two levels below the home keeps any escaped file inside the home, where the test can
  // look for it. The target is n1/n2/widget, so "../escape-1" would land at n1/n2/escape-1.
  const fs::path nested = home.path() / "n1" / "n2";
  fs::create_directories(nested);
  auto r = run({"repo", "clone", "acme/widget"}, nested);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("CLONE_ARCHIVE_FALLBACK"), std::string::npos) << r.err;
  // Entries are numbered from 0: README.md is entry 0, so the first one that escapes is entry 1.
  EXPECT_NE(r.err.find("entry 1 escapes the target dir: ../escape-1"), std::string::npos) << r.err;
  // The missing "via archive" shows that the per-file road made this copy.
  EXPECT_EQ(r.out, "cloned acme/widget -> widget (10 files)\n");
  // These are the places the names could lead to, whether resolved against the target, the working
  // folder or a folder above them.
  for (const fs::path& p : {nested / "escape-1", nested.parent_path() / "escape-1", nested / "escape-2",
                            home.path() / "escape-2", nested / "widget" / "escape-2"})
    EXPECT_FALSE(fs::exists(p)) << p;
  // The iterator does not follow links to folders by default, so a link left behind would be seen
  // as a link.
  for (auto& e : fs::recursive_directory_iterator(nested)) EXPECT_FALSE(e.is_symlink()) << e.path();
  expect_widget(nested / "widget");
}

// A per-file fetch that fails is tried once more. One file recovers on the second try, another
// stays wrong, and the clone reports itself incomplete while still ending with status 0.
TEST_F(Clone, FallbackRetriesOnceAndReportsMissingFiles) {
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::text(500, "boom"));
  // Listed replies are served in order: the first request for LICENSE gets the 404 and the retry
  // gets the file.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/LICENSE", {Reply::json(404, "{}"), Reply::bytes(200, "MIT\n")});
  // Altered bytes never reach the disk.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/README.md", Reply::bytes(200, "<script>bad</script>"));
  auto r = run({"--json", "repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("CLONE_ARCHIVE_FALLBACK"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("archive endpoint returned 500"), std::string::npos) << r.err;
  Json env = parse_json(r.out);
  ASSERT_TRUE(env.is_object()) << r.out;
  // Ten files are listed and README.md is left out, which makes nine. LICENSE counts because its
  // retry worked.
  EXPECT_EQ(env["data"]["files"], 9);
  EXPECT_EQ(env["data"]["complete"], false);
  // The status is 200 because the transfer itself went well. What fails is the comparison with the
  // listing, whose size and hash still describe the real README.md.
  EXPECT_EQ(env["data"]["failed"], Json::parse(R"([{"path": "README.md", "http_status": 200}])"));
  EXPECT_EQ(file_text(home.path() / "widget" / "LICENSE"), "MIT\n");
  EXPECT_FALSE(fs::exists(home.path() / "widget" / "README.md"));
  // Two requests are the first try and its one retry.
  EXPECT_EQ(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files/README.md").size(), 2u);
  // The hints are searched by code, so the test does not depend on their number or order.
  bool incomplete = false;
  for (const auto& h : env["hints"]) incomplete |= h["code"] == "CLONE_INCOMPLETE";
  EXPECT_TRUE(incomplete) << r.out;
}

// A link already in the target folder has the name of something the repository holds. Writing
// through it would change a file outside the target, so the affected paths are reported as failed
// and the others are still written.
TEST_F(Clone, NothingIsWrittenThroughALinkInAnExistingFolder) {
  struct Case {
    const char* name;
    const char* link;
    bool archive_works;  // else the archive fails and the clone goes file by file at once
    std::vector<std::string> failed;
  } cases[] = {
      {"a file link, archive refused then file by file", "README.md", true, {"README.md"}},
      // Folders are walked after the files beside them.
      {"a folder link, file by file", "docs", false, {"docs/guide.md", "docs/a b/#1.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mine = home.path() / "mine", outside = home.path() / "outside";
    // The cases share one home, so both folders are built afresh. Removing "mine" takes away the
    // link itself and not what it points to.
    fs::remove_all(mine);
    fs::remove_all(outside);
    fs::create_directories(mine);
    fs::create_directories(outside / "docsdir");
    std::ofstream(outside / "victim.txt") << "victim";
    // The file link leads to victim.txt and the folder link to an empty folder, so a write through
    // either one would show. The name is turned into a std::string because comparing two char
    // pointers would compare addresses.
    fs::create_symlink(std::string(c.link) == "docs" ? outside / "docsdir" : outside / "victim.txt", mine / c.link);
    repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                    c.archive_works ? Reply::bytes(200, widget_zip(repo.files)) : Reply::text(500, "boom"));
    repo.wiki.clear_requests();

    auto r = run({"--json", "repo", "clone", "acme/widget", "--dir", "mine"});
    ASSERT_EQ(r.status, 0) << r;
    // With a working archive the link is met during extraction and becomes the reason for the
    // fallback. In the other case the 500 is the reason, and the link is met later, file by file.
    if (c.archive_works) {
      EXPECT_NE(r.err.find("a symbolic link stands in the way); falling back to per-file fetch"), std::string::npos)
          << r.err;
    }
    Json env = parse_json(r.out);
    ASSERT_TRUE(env.is_object()) << r.out;
    EXPECT_EQ(env["data"]["complete"], false);
    // One blocked file leaves 9 of 10, and the two files below docs leave 8.
    EXPECT_EQ(env["data"]["files"], 10 - c.failed.size());
    ASSERT_EQ(env["data"]["failed"].size(), c.failed.size());
    // Failures are compared by position, so the order in which the folders are walked matters
    // here. Each has status 200 because the download worked and the write was refused.
    for (std::size_t i = 0; i < c.failed.size(); ++i) {
      EXPECT_EQ(env["data"]["failed"][i]["path"], c.failed[i]);
      EXPECT_EQ(env["data"]["failed"][i]["http_status"], 200);
      EXPECT_NE(env["data"]["failed"][i]["error"].get<std::string>().find("a symbolic link stands in the way"),
                std::string::npos);
    }
    bool incomplete = false;
    for (const auto& h : env["hints"]) incomplete |= h["code"] == "CLONE_INCOMPLETE";
    EXPECT_TRUE(incomplete) << r.out;
    // The text behind the link is unchanged, the linked folder is still empty and the link itself
    // has not been replaced.
    EXPECT_EQ(file_text(outside / "victim.txt"), "victim");
    EXPECT_TRUE(fs::is_empty(outside / "docsdir"));
    EXPECT_TRUE(fs::is_symlink(mine / c.link));
    // A file that no link blocks is still written.
    EXPECT_EQ(file_text(mine / "LICENSE"), "MIT\n");
    EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
  }
}

// The temporary folders carry a process number in their names. Those of an ended process are
// removed at the next clone, while those of a living process or with a foreign prefix stay.
TEST_F(Clone, LeftoversOfKilledRunsAreSwept) {
  // A process that has ended, and this test's own, which lives.
  const pid_t child = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the output buffers it
  // inherited from the test.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // The child has to be reaped here. Until then it remains as a zombie, and its process number
  // would still count as existing.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  fs::create_directories(home.tmp_dir());
  const fs::path dead = home.tmp_dir() / ("zorv-wiki-clone-" + std::to_string(child) + "-Ab12Cd");
  // A second prefix of the same program, which the clone sweeps as well.
  const fs::path dead_fix = home.tmp_dir() / ("zorv-wiki-pullfix-" + std::to_string(child) + "-Zz99yy");
  const fs::path live = home.tmp_dir() / ("zorv-wiki-clone-" + std::to_string(::getpid()) + "-Ab12Cd");
  // This name has the ended process's number but another prefix, so it is not the program's to
  // remove.
  const fs::path other = home.tmp_dir() / ("someone-else-" + std::to_string(child) + "-Ab12Cd");
  // Each folder gets a file, so removing it has to work on folders that are not empty. The file in
  // the live folder bears the ended process's number and must stay, because the folder's own name
  // decides.
  for (const fs::path& d : {dead, dead_fix, live, other}) {
    fs::create_directories(d);
    std::ofstream(d / ("zorv-wiki-clone-" + std::to_string(child) + ".part")) << "1.4 GB, once";
  }
  // And in the folder cloned into, an extraction's orphan from before this run.
  const fs::path mine = home.path() / "mine";
  fs::create_directories(mine / "src");
  std::ofstream(mine / "src" / "main.c.zorv-part-Qq11Ww") << "half";
  // This name holds no process number. Moving its time back an hour makes it clearly older than
  // the run.
  fs::last_write_time(mine / "src" / "main.c.zorv-part-Qq11Ww", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // And a top folder a killed run had set aside to move its entries up.
  fs::create_directories(mine / ".zorv-hoist-Hh22Jj" / "w-main");
  std::ofstream(mine / ".zorv-hoist-Hh22Jj" / "w-main" / "LICENSE") << "MIT\n";
  // The time is set after the contents are made, since creating an entry in a folder renews that
  // folder's own modification time.
  fs::last_write_time(mine / ".zorv-hoist-Hh22Jj", fs::file_time_type::clock::now() - std::chrono::hours(1));

  auto r = run({"repo", "clone", "acme/widget", "--dir", "mine"});
  ASSERT_EQ(r.status, 0) << r;
  // Ten files: neither the half-written source file nor the LICENSE set aside in the hoist folder
  // is counted.
  EXPECT_EQ(r.out, "cloned acme/widget -> mine (10 files, via archive)\n");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead_fix));
  EXPECT_TRUE(fs::exists(live / ("zorv-wiki-clone-" + std::to_string(child) + ".part")));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(mine / "src" / "main.c.zorv-part-Qq11Ww"));
  EXPECT_FALSE(fs::exists(mine / ".zorv-hoist-Hh22Jj"));
  expect_widget(mine);
}

// A stopped clone's temporaries, made just now (within the same second) and in a folder this
// clone never writes, are no files of the copy: the count leaves them out, while a repository
// file that merely looks like a temporary counts.
TEST_F(Clone, TheCountLeavesOutTemporariesOfAStoppedRun) {
  // This name has the form of a temporary but belongs to the repository, so it has to be written
  // and counted.
  repo.files["docs/notes.zorv-fetch-Ab12Cd"] = "the wiki's notes";
  // The fixture built its archive before this file was added, so the route needs a newly made one.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(repo.files), "application/zip"));
  const fs::path mine = home.path() / "mine";
  fs::create_directories(mine / "elsewhere");
  std::ofstream(mine / "elsewhere" / dead_temp_name("big.bin", "part", "Dead01")) << "half";
  std::ofstream(mine / "elsewhere" / dead_temp_name("f.txt", "fetch", "Dead02")) << "half";
  auto r = run({"--json", "repo", "clone", "acme/widget", "--dir", "mine"});
  ASSERT_EQ(r.status, 0) << r;
  // The expected count is 11, the ten usual files and the added one, without the two halves in
  // "elsewhere".
  EXPECT_EQ(parse_json(r.out)["data"]["files"], repo.files.size());
  EXPECT_EQ(file_text(mine / "docs" / "notes.zorv-fetch-Ab12Cd"), "the wiki's notes");
}

TEST_F(Clone, ElevenFailuresAreNamedTenAndOneMore) {
  repo.files.clear();
  // The names run from f10 to f20. Starting at 10 gives each number two digits, so the sorted
  // order is also the numeric one.
  for (int i = 0; i < 11; ++i) repo.files["f" + std::to_string(10 + i)] = "x";
  // The reply promises 5000 bytes and breaks off after a few, which is a transport failure and not
  // an error status.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::cut(200, "PK\x03\x04partial", 5000));
  for (int i = 0; i < 11; ++i) repo.wiki.route("GET", "/api/pages/acme/widget/files/f" + std::to_string(10 + i), Reply::json(404, "{}"));
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("whole-repo archive unavailable (transport: "), std::string::npos) << r.err;
  // Even with no file saved the status is 0. The word PARTIAL and the hint on standard error carry
  // the bad news.
  EXPECT_EQ(r.out, "PARTIAL clone of acme/widget -> widget (0 files)\n");
  // The message names ten paths and sums up the rest: 11 - 10 gives "and 1 more".
  EXPECT_NE(r.err.find("11 listed file(s) failed to download and are MISSING from the clone: f10, f11, f12, f13, "
                       "f14, f15, f16, f17, f18, f19, and 1 more"),
            std::string::npos)
      << r.err;
}

// A JSON refusal with a code of its own ends the command with status 1, unlike the plain 500 in
// the tests above, which leads to the per-file road.
TEST_F(Clone, BusyAndCodedRefusalsEndWithoutFallback) {
  repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                  Reply::json(403, R"({"code": "PAGE_PRIVATE", "error": "private"})"));
  auto r = run({"repo", "clone", "acme/widget"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.find("CLONE_ARCHIVE_FALLBACK"), std::string::npos) << r.err;
  // The per-file road begins with the listing, so no request for it shows that this road was not
  // taken.
  EXPECT_TRUE(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files").empty());
}

TEST_F(Clone, BusyAnswersAreWaitedOut) {
  // The header's "+1" is read as one second.
  auto busy = Reply::json(429, R"({"code": "429"})").with_header("Retry-After", "+1");
  // Two busy replies come before the archive, so the third try succeeds.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive",
                  {busy, busy, Reply::bytes(200, widget_zip(repo.files), "application/zip")});
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  // The first request counts as try 1, so the two notices speak of tries 2 and 3. They are matched
  // as one text, which means they must follow each other directly.
  EXPECT_NE(r.err.find("429: the wiki is busy building archives; retrying acme/widget in 1s (try 2 of 6)\n"
                       "429: the wiki is busy building archives; retrying acme/widget in 1s (try 3 of 6)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "cloned acme/widget -> widget (10 files, via archive)\n");
}

TEST_F(Clone, WorkspaceNoticeAndApply) {
  // This file makes the repository a workspace, and the archive is built again below so that it
  // contains it.
  repo.files["kestane/workspace.json"] = "{}";
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(repo.files)));
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  // Without --apply the clone only points out the workspace.
  EXPECT_NE(r.err.find("WORKSPACE_AVAILABLE"), std::string::npos) << r.err;

  // A stand-in tool in the home's .local/bin records its arguments.
  const fs::path bin = home.path() / ".local" / "bin";
  fs::create_directories(bin);
  {
    // The inner block closes the stream before the script is run. That writes out its text, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream tool(bin / "zorv-cli");
    tool << "#!/bin/sh\necho \"$@\" > \"$HOME/args\"\necho tool-output\n";
  }
  // A file made by a stream has no execute permission, so it is added here.
  fs::permissions(bin / "zorv-cli", fs::perms::owner_all);
  auto a = run({"--json", "repo", "clone", "acme/widget", "--dir", "w2", "--apply"});
  ASSERT_EQ(a.status, 0) << a;
  EXPECT_EQ(file_text(home.path() / "args"), "kestane workspace apply acme/widget\n");
  EXPECT_TRUE(parse_json(a.out).is_object()) << a.out;  // the tool's output went to standard error
  EXPECT_NE(a.err.find("tool-output"), std::string::npos) << a.err;

  // Without the tool the clone still succeeds, and the message gives the command to run by hand.
  fs::remove(bin / "zorv-cli");
  auto missing = run({"repo", "clone", "acme/widget", "--dir", "w3", "--apply"});
  ASSERT_EQ(missing.status, 0) << missing;
  EXPECT_NE(missing.err.find("zorv-cli is not on PATH; apply the workspace with: zorv-cli kestane workspace apply "
                             "acme/widget"),
            std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace zw::test
