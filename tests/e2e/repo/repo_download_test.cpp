// `repo download` end to end: names (the server's, the defaults, the refused ones), truncated and
// broken streams, extraction, busy refusals, the machine-wide lock and moves that fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "repo_fixture.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

// Each test sets the archive reply with serve() and then starts the program through cli(). The
// wiki and home are new for each test.
struct Download : ::testing::Test {
  TempHome home;
  RepoWiki repo;
  // Declared after repo because it is built from repo.files, and members are initialised in the
  // order of their declaration.
  std::string zip = widget_zip(repo.files);
  // Returns the prepared run instead of starting it, so a test can still add a variable, a
  // deadline or another program.
  CliRun cli() {
    CliRun r(home);
    r.wiki(repo.wiki);
    return r;
  }
  // Replaces the earlier archive reply, so one test can go through several replies in turn.
  void serve(Reply reply) { repo.wiki.route("GET", "/api/pages/acme/widget/archive", std::move(reply)); }
  void expect_no_temporaries() { EXPECT_TRUE(fs::is_empty(home.tmp_dir())); }
};

// A server name with a slash, "..", a colon or the control character U+0085 is refused and the
// default name is used. The default is the repository's name, with the ref added when one is given
// and its slash turned into a dash: "feature/x" gives widget-feature-x.zip.
TEST_F(Download, FileNames) {
  struct Case {
    std::optional<std::string> disposition;
    std::vector<std::string> extra;
    std::string want;
  } cases[] = {
      {"attachment; filename=\"server.zip\"", {}, "server.zip"},
      {std::nullopt, {}, "widget.zip"},
      {std::nullopt, {"--ref", "feature/x"}, "widget-feature-x.zip"},
      {"attachment; filename=\"a/b.zip\"", {}, "widget.zip"},
      {"attachment; filename=x..y.zip", {}, "widget.zip"},
      {"attachment; filename=C:x.zip", {}, "widget.zip"},
      {"attachment; filename=\"nel\u0085.zip\"", {}, "widget.zip"},
      {"attachment; filename=\"a.zip\"; filename*=UTF-8''a.zip", {}, "a.zip"},
  };
  for (const auto& c : cases) {
    Reply reply = Reply::bytes(200, zip, "application/zip");
    // with_header changes the reply in place, so its result need not be kept.
    if (c.disposition) reply.with_header("Content-Disposition", *c.disposition);
    serve(reply);
    std::vector<std::string> args{"repo", "download", "acme/widget"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = cli().run(args);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(file_text(home.path() / c.want), zip) << c.want;
    EXPECT_NE(r.out.find("\"zip\": \"" + c.want + "\""), std::string::npos) << r.out;
    // Several cases expect widget.zip, so each starts without the file of the one before.
    fs::remove(home.path() / c.want);
    EXPECT_FALSE(fs::exists(home.path() / "nel\u0085.zip"));
  }
  // An existing file of the server's name is left alone.
  std::ofstream(home.path() / "server.zip") << "mine";
  // The name server.zip is taken, so the download goes to the default name instead of overwriting
  // it.
  serve(Reply::bytes(200, zip).with_header("Content-Disposition", "attachment; filename=server.zip"));
  ASSERT_EQ(cli().run({"repo", "download", "acme/widget"}).status, 0);
  EXPECT_EQ(file_text(home.path() / "server.zip"), "mine");
  EXPECT_EQ(file_text(home.path() / "widget.zip"), zip);
  expect_no_temporaries();
}

// The saved file gets the mode any new file of the user gets (0666 less the umask), on the road
// that renames the temporary into place as on the one that copies it.
TEST_F(Download, TheSavedFileHasTheUsersMode) {
  serve(Reply::bytes(200, zip, "application/zip"));
  // The modes follow from 0666 with the mask's bits cleared: 022 leaves 0644, 077 leaves 0600 and
  // 002 leaves 0664.
  for (const auto& [mask, want] : {std::pair{"022", 0644u}, std::pair{"077", 0600u}, std::pair{"002", 0664u}}) {
    // An existing file could pass on its old mode, so each round creates a new one. In the first
    // round there is nothing to remove, which is no error.
    fs::remove(home.path() / "widget.zip");
    // The mask is set in a shell that then becomes the program, so the test's own mask stays as it
    // was. After -c and the script, the first argument becomes $0, here the program's path, and
    // the rest become "$@".
    std::vector<std::string> sh = {"-c", std::string("umask ") + mask + "; exec \"$0\" \"$@\"", kZorvWikiBin,
                                   "repo", "download", "acme/widget"};
    auto r = cli().program("/bin/sh").run(sh);
    ASSERT_EQ(r.status, 0) << r;
    struct stat st {};
    ASSERT_EQ(::stat((home.path() / "widget.zip").c_str(), &st), 0);
    // The mask 07777 drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, want) << mask;
  }
}

TEST_F(Download, TruncatedAndBrokenStreams) {
  // The reply arrives complete and begins like a zip, but it is not a whole one.
  serve(Reply::bytes(200, "PK\x03\x04 not a whole zip"));
  auto r = cli().run({"repo", "download", "acme/widget", "--out", "x.bin"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("ARCHIVE_TRUNCATED"), std::string::npos) << r.err;
  // The bytes are kept under a name that shows their state: the .bin of x.bin gives way to
  // .zip.truncated.
  EXPECT_EQ(file_text(home.path() / "x.zip.truncated"), "PK\x03\x04 not a whole zip");
  EXPECT_FALSE(fs::exists(home.path() / "x.bin"));

  // Here the connection breaks after 100 bytes of the promised size. Nothing is kept, and the
  // error names the address that was being streamed.
  serve(Reply::cut(200, zip.substr(0, 100), zip.size()));
  auto cut = cli().run({"repo", "download", "acme/widget"});
  EXPECT_EQ(cut.status, 1) << cut;
  EXPECT_NE(cut.err.find("streaming " + repo.wiki.url("/api/pages/acme/widget/archive")), std::string::npos)
      << cut.err;
  EXPECT_FALSE(fs::exists(home.path() / "widget.zip"));
  expect_no_temporaries();
}

TEST_F(Download, ExtractAndAFailedExtraction) {
  // Neither "new" nor "new/folder" exists yet, so both are created. After a good extraction the
  // zip is not kept.
  auto r = cli().run({"repo", "download", "acme/widget", "--extract", "new/folder"});
  ASSERT_EQ(r.status, 0) << r;
  for (const auto& [path, content] : repo.files) EXPECT_EQ(file_text(home.path() / "new/folder" / path), content);
  EXPECT_FALSE(fs::exists(home.path() / "widget.zip"));
  EXPECT_NE(r.out.find("\"extracted_to\""), std::string::npos) << r.out;

  // The declared checksum 7 does not match the text "abc", so the extraction fails on its data.
  serve(Reply::bytes(200, make_zip({{.name = "f", .content = "abc", .declared_crc = 7}})));
  auto bad = cli().run({"repo", "download", "acme/widget", "--extract", "other"});
  // The download itself worked, so the status is 0, and the zip is kept in place of the extracted
  // files.
  ASSERT_EQ(bad.status, 0) << bad;
  EXPECT_NE(bad.err.find("EXTRACTION_FAILED"), std::string::npos) << bad.err;
  EXPECT_TRUE(fs::exists(home.path() / "widget.zip"));
  expect_no_temporaries();
}

TEST_F(Download, BusyRefusalsAndMovesThatFail) {
  // A retry_after of 0 asks for no pause between tries, and the deadline stops the test from
  // hanging.
  serve(Reply::json(429, R"({"code": "ARCHIVE_BUSY", "retry_after": 0})"));
  auto busy = cli().deadline(std::chrono::seconds(30)).run({"repo", "download", "acme/widget"});
  EXPECT_EQ(busy.status, 1) << busy;
  EXPECT_NE(busy.err.find("ARCHIVE_BUSY"), std::string::npos) << busy.err;
  EXPECT_EQ(busy.err.find("ARCHIVE_RATE_CAP"), std::string::npos) << busy.err;
  // The same status with another code is reported as a rate cap and not as a busy archive.
  serve(Reply::json(429, R"({"code": "RATE", "retry_after": 0})"));
  auto cap = cli().deadline(std::chrono::seconds(30)).run({"repo", "download", "acme/widget"});
  EXPECT_NE(cap.err.find("ARCHIVE_RATE_CAP"), std::string::npos) << cap.err;

  serve(Reply::bytes(200, zip));
  // Unlike the folder for --extract, a missing parent folder for --out is not created, and the
  // temporary is cleaned up after the failed move.
  auto missing = cli().run({"repo", "download", "acme/widget", "--out", "no/such/dir/a.zip"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("moving archive into no/such/dir/a.zip: "), std::string::npos) << missing.err;
  expect_no_temporaries();
}

TEST_F(Download, TheSecondProcessWaitsForTheFirst) {
  auto gate = std::make_shared<Gate>();
  // The gate holds back this reply, which keeps the first process in the middle of its download.
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, zip).held(gate));
  // Another repository, to show that the lock covers the machine and not one slug.
  repo.wiki.route("GET", "/api/pages/acme/other/archive", Reply::bytes(200, zip));
  CliResult first, second;
  std::thread a([&] { first = cli().run({"repo", "download", "acme/widget"}); });
  // Once a reply is being held, the first process has sent its request and has the lock. Starting
  // the second earlier would leave open which one comes first.
  ASSERT_TRUE(gate->wait_holding(1));
  std::thread b([&] { second = cli().run({"repo", "download", "acme/other"}); });
  // The second process announces its wait and sends nothing while the first holds the lock.
  for (int i = 0; i < 1000 && repo.wiki.request_count() < 2; ++i) {
    // Watches for up to 1000 * 5 ms, or 5 seconds, and stops early if a second request does
    // arrive. The check below then fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(repo.wiki.request_count(), 1u);
  gate->release();
  // The threads write to first and second, so these may be read only after both joins.
  a.join();
  b.join();
  ASSERT_EQ(first.status, 0) << first;
  ASSERT_EQ(second.status, 0) << second;
  const std::string line = "waiting for another zorv-wiki archive download on this machine to finish (one at a time)...\n";
  const auto at = second.err.find(line);
  ASSERT_NE(at, std::string::npos) << second.err;
  // The notice appears once, however long the wait is.
  EXPECT_EQ(second.err.find(line, at + 1), std::string::npos);
}

// The archive request is redirected to a second fake wiki, which must not receive the user's
// token.
TEST_F(Download, NoCredentialsFollowARedirectElsewhere) {
  FakeWiki other;
  other.route("GET", "/z.zip", Reply::bytes(200, zip));
  serve(Reply::redirect(302, other.url("/z.zip")));
  auto r = cli().env("ZORV_WIKI_TOKEN", "tok-0123456789abcdef0123").run({"repo", "download", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  auto got = other.requests_to("GET", "/z.zip");
  // One arrived request proves that the redirect was followed. Without it the missing header would
  // prove nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].has_header("Authorization"));
}

}  // namespace
}  // namespace zw::test
