// `page thumbnail` as the real binary against the fake wiki: the reference list, the file names
// and folders the pictures are saved in, the rows and problem lines, the route miss, and replies
// that point elsewhere or are too large.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// Builds just enough of a PNG for its size to be read: the 8-byte signature, a 4-byte chunk length
// of 13, "IHDR", then width and height, 24 bytes in all. Both literals are given an explicit
// length because the zero bytes in the chunk length would otherwise end the string early.
std::string png(std::uint32_t w, std::uint32_t h, std::size_t size) {
  std::string b = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\x0D", 4) + "IHDR";
  // Width and height go out high byte first, as PNG stores them: 512 becomes 00 00 02 00.
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  // Pads with zeros to exactly `size`, so the byte count in a row can be checked. A size under 24
  // would cut into the dimensions; the smallest used here is 40.
  b.resize(size, '\0');
  return b;
}

// A file that cannot be opened reads as an empty string, so a picture that was not saved shows up
// as a failed comparison and not as an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Thumbs : public ::testing::Test {
 protected:
  // `home` has to stay above `work`, whose initializer calls `home.path()`; members are built in
  // the order they are declared. GoogleTest makes a new fixture for each test, so folders and
  // routes do not carry over.
  TempHome home;
  FakeWiki wiki;
  fs::path work = home.path() / "work";

  void SetUp() override { fs::create_directories(work); }

  // The picture question of `owner/slug` names /files/{n}, which serves `bytes` as `type`.
  void picture(const std::string& ref, const std::string& bytes, const std::string& type = "image/png",
               const std::string& kind = "square") {
    // The hash keeps slashes, colons and newlines of the reference out of the file route. It gives
    // the same value throughout one run of the program, so a test can work out the expected URL
    // again from the reference alone.
    const std::string file = fmt::format("/files/{}", std::hash<std::string>{}(ref));
    // The redirect names a path on the wiki itself, and the kind travels in a header of this first
    // reply, not with the picture.
    wiki.route("GET", "/api/pages/" + ref + "/thumbnail", Reply::redirect(302, file).with_header("X-Thumbnail-Kind", kind));
    wiki.route("GET", file, Reply::bytes(200, bytes, type));
  }
  CliResult thumb(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), {"page", "thumbnail"});
    CliRun run(home);
    // The command runs inside `work`, so relative output paths land where `files()` looks. The
    // fixed token lets tests check which server received it.
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // Lists what is below `work`, folders left out, as paths relative to it. The sort is needed
  // because directory iteration has no defined order.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(work))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), work).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Thumbs, OneReferenceGivenThriceAndItsGoldenRow) {
  picture("acme/board", png(512, 512, 48213));
  // The trailing slash and the surrounding spaces are dropped before references are compared, so
  // the three words are one page: one row, and one request below.
  CliResult r = thumb({"acme/board", "acme/board/", " acme/board "});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/board  square (512 x 512, png, 48213 bytes)  board.png\n") << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/board/thumbnail").size(), 1u);
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/board/thumbnail")[0].header("Authorization"), "Bearer tok-e2e");
  EXPECT_EQ(read(work / "board.png"), png(512, 512, 48213));

  // The body is 1830 letters and holds no dimensions, so width and height are expected to be null.
  // The extension .svg can come from nothing but the content type.
  picture("acme/logo", std::string(1830, 'x'), "image/svg+xml", "hero");
  CliResult j = thumb({"acme/logo"}, true);
  ASSERT_EQ(j.status, 0) << j;
  Json data = (*json::parse(j.out))["data"];
  EXPECT_EQ(data["file"], "logo.svg");
  EXPECT_EQ(data["kind"], "hero");
  EXPECT_EQ(data["content_type"], "image/svg+xml");
  EXPECT_EQ(data["bytes"], 1830);
  EXPECT_TRUE(data["width"].is_null());
  EXPECT_TRUE(data["height"].is_null());
  // The wiki redirected to a bare path; the JSON is expected to carry the full URL.
  EXPECT_EQ(data["url"], wiki.url(fmt::format("/files/{}", std::hash<std::string>{}("acme/logo"))));
}

// Covers the ways two file names can clash. Board and board differ only in case, so both get their
// owner in front; mount is alone and stays bare. "a:b" and "a\b" are different slugs that both
// clean up to a-b, so the second gets "-2". A slug with a newline falls back to "thumbnail".
TEST_F(Thumbs, FileNamesOfSeveralPages) {
  for (const char* ref : {"acme/Board", "lab/board", "acme/mount", "acme/a:b", "lab/a\\b", "acme/x\ny"})
    picture(ref, png(4, 3, 40));
  // A reference without an owner is looked up first, and the owner and slug in the reply then lead
  // to the thumbnail route of acme/mount.
  wiki.route("GET", "/api/pages/pg_x", Reply::json(200, R"({"page":{"owner":"acme","slug":"mount"}})"));
  // Inside the raw string \n stays two characters until the JSON is parsed; the slug then matches
  // the "acme/x" plus newline registered above.
  wiki.route("GET", "/api/pages/pg_nl", Reply::json(200, R"({"page":{"owner":"acme","slug":"x\ny"}})"));
  CliResult r = thumb({"acme/Board", "lab/board", "pg_x", "acme/a:b", "lab/a\\b", "pg_nl"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // "a-b-2.png" sorts before "a-b.png" because '-' comes before '.' in ASCII.
  EXPECT_EQ(files(), (std::vector<std::string>{"a-b-2.png", "a-b.png", "acme-Board.png", "lab-board.png", "mount.png",
                                               "thumbnail.png"}));
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/mount/thumbnail").size(), 1u);
  Json data = (*json::parse(r.out))["data"];
  ASSERT_EQ(data["count"], 6);
  // The row names the page that was found, not the pg_x that was typed.
  EXPECT_EQ(data["thumbnails"][2]["reference"], "acme/mount");
  EXPECT_EQ(data["thumbnails"][3]["file"], "a-b.png");
  EXPECT_EQ(data["thumbnails"][4]["file"], "a-b-2.png");  // would have overwritten the one before
  EXPECT_EQ(data["thumbnails"][5]["file"], "thumbnail.png");
}

TEST_F(Thumbs, OutFoldersAndFiles) {
  picture("acme/board", png(8, 8, 64));
  // These 16 bytes stop right after the VP8X tag, before any dimensions, so the row below shows
  // the type and size alone.
  picture("acme/mount", "RIFF....WEBPVP8X", "image/webp", "hero");
  // The trailing slash makes `pics/` a folder although it does not exist yet.
  CliResult into = thumb({"acme/board", "acme/mount", "-o", "pics/"});
  ASSERT_EQ(into.status, 0) << into;
  EXPECT_EQ(into.out,
            "acme/board  square (8 x 8, png, 64 bytes)  pics/board.png\n"
            "acme/mount  hero (webp, 16 bytes)  pics/mount.webp\n");

  // The temporary stream is closed at the end of this statement, so the old content is on disk
  // before the command runs.
  std::ofstream(work / "pic.png") << "old picture";
  CliResult one = thumb({"acme/mount", "-o", "pic.png"});
  ASSERT_EQ(one.status, 0) << one;
  EXPECT_EQ(read(work / "pic.png"), "RIFF....WEBPVP8X");  // replaced, whatever type the wiki sent

  // A folder that already exists is recognised without a trailing slash.
  fs::create_directories(work / "shots");
  ASSERT_EQ(thumb({"acme/board", "-o", "shots"}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(work / "shots" / "board.png"));

  // Clearing the log here lets both later checks for an empty log prove that the refusals came
  // before any request.
  wiki.clear_requests();
  CliResult file = thumb({"acme/board", "acme/mount", "-o", "pic.png"}, true);
  // This refusal exits with 2, while the empty path further down exits with 1.
  EXPECT_EQ(file.status, 2) << file;
  EXPECT_EQ(file.out, "") << file;
  Json env = *json::parse(file.err);
  EXPECT_EQ(env["data"]["out"], "pic.png");
  EXPECT_EQ(env["hints"][0]["code"], "OUT_NOT_A_FOLDER");
  EXPECT_EQ(env["hints"][0]["message"], "pic.png is a file; several pages need a folder for -o");
  EXPECT_TRUE(wiki.requests().empty());
  EXPECT_EQ(read(work / "pic.png"), "RIFF....WEBPVP8X");

  // An empty path is said to be one, before anything is asked.
  const std::vector<std::string> before = files();
  // Covers the empty value as a separate word and after "=", with one page and with two.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"acme/board", "-o", ""},
                                                std::vector<std::string>{"acme/board", "acme/mount", "--out="}}) {
    CliResult empty = thumb(words);
    EXPECT_EQ(empty.status, 1) << empty;
    EXPECT_EQ(empty.out, "") << empty;
    EXPECT_NE(empty.err.find("-o/--out: the path is empty"), std::string::npos) << empty;
  }
  EXPECT_TRUE(wiki.requests().empty());
  EXPECT_EQ(files(), before);
}

TEST_F(Thumbs, ALinkInThePlaceOfAPictureIsReplacedNotFollowed) {
  picture("acme/board", png(8, 8, 64));
  std::ofstream(work / "notes.txt") << "keep me";
  // The target is relative to the folder of the link, so board.png points at work/notes.txt.
  // Writing through the link would destroy the notes.
  fs::create_symlink("notes.txt", work / "board.png");
  CliResult r = thumb({"acme/board"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read(work / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(work / "board.png"));
  EXPECT_EQ(read(work / "board.png"), png(8, 8, 64));
}

TEST_F(Thumbs, PagesWithoutAPictureAndPagesThatFail) {
  picture("acme/board", png(8, 8, 64));
  // With several pages this 404 is an ordinary answer: the page keeps its row on standard output
  // and the exit status stays 0. The 500 below counts as a failure.
  wiki.route("GET", "/api/pages/acme/plain/thumbnail",
             Reply::json(404, R"({"error":"no square thumbnail","code":"THUMBNAIL_NONE"})"));
  wiki.route("GET", "/api/pages/acme/broken/thumbnail", Reply::json(500, R"({"error":"boom"})"));

  CliResult none = thumb({"acme/board", "acme/plain", "--square"});
  ASSERT_EQ(none.status, 0) << none;
  EXPECT_EQ(none.out,
            "acme/board  square (8 x 8, png, 64 bytes)  board.png\n"
            "acme/plain  no picture: no square thumbnail\n");
  EXPECT_NE(none.err.find("1 of 2 pages have no square thumbnail"), std::string::npos) << none;
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/plain/thumbnail")[0].query(), "kind=square");

  // One page alone: the wiki's refusal is the command's error.
  CliResult alone = thumb({"acme/plain", "--square"}, true);
  EXPECT_EQ(alone.status, 1) << alone;
  EXPECT_EQ(alone.out, "") << alone;
  EXPECT_EQ((*json::parse(alone.err))["status"], "error") << alone;
  EXPECT_NE(alone.err.find("no square thumbnail"), std::string::npos) << alone;

  // A partial failure exits with 1 but still prints an "ok" envelope on standard output, since the
  // other page was done. The failed row keeps its place in the argument order, and its code is
  // null because the reply had none.
  CliResult failed = thumb({"acme/broken", "acme/board"}, true);
  EXPECT_EQ(failed.status, 1) << failed;
  Json ok = *json::parse(failed.out);
  EXPECT_EQ(ok["status"], "ok");
  EXPECT_EQ(ok["data"]["thumbnails"][0],
            Json({{"reference", "acme/broken"}, {"error", "boom"}, {"code", nullptr}, {"http_status", 500}}));
  EXPECT_EQ(ok["hints"][0]["code"], "THUMBNAILS_FAILED");
  EXPECT_EQ(ok["hints"][0]["message"], "1 of 2 pages could not be read; the others are done");

  // With --url standard output carries nothing but URLs, so it can be piped; the two problem lines
  // go to standard error in argument order.
  CliResult urls = thumb({"acme/broken", "acme/board", "acme/plain", "--url"});
  EXPECT_EQ(urls.status, 1) << urls;
  EXPECT_EQ(urls.out, wiki.url(fmt::format("/files/{}", std::hash<std::string>{}("acme/board"))) + "\n") << urls;
  EXPECT_TRUE(urls.err.starts_with("acme/broken  failed: boom\nacme/plain  no picture: no square thumbnail\n"))
      << urls;
  EXPECT_NE(urls.err.find("THUMBNAIL_URL"), std::string::npos) << urls;
}

TEST_F(Thumbs, AWikiWithoutTheRoute) {
  // Also a 404, but its hint says the endpoint does not exist. That fails the whole command with
  // one error instead of a row per page, and the suggested command uses the first reference.
  wiki.route("GET", "/api/pages/acme/board/thumbnail",
             Reply::json(404, R"({"error":"not found","hint":"No such API endpoint"})"));
  CliResult r = thumb({"acme/board", "acme/mount"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "") << r;
  Json env = *json::parse(r.err);
  EXPECT_EQ(env["data"]["http_status"], 404);
  EXPECT_EQ(env["hints"][0]["code"], "THUMBNAILS_UNAVAILABLE");
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki page stats acme/board");
  EXPECT_TRUE(files().empty());
}

TEST_F(Thumbs, HostileReplies) {
  FakeWiki other;
  other.route("GET", "/pic.png", Reply::bytes(200, png(2, 2, 40), "image/png"));
  // The thumbnail question itself is answered with another server's address. This is refused
  // before that server is contacted, and the message names it.
  wiki.route("GET", "/api/pages/acme/away/thumbnail", Reply::redirect(302, other.url("/pic.png")));
  CliResult away = thumb({"acme/away"});
  EXPECT_EQ(away.status, 1) << away;
  EXPECT_EQ(away.out, "") << away;
  EXPECT_NE(away.err.find(other.base_url()), std::string::npos) << away;
  EXPECT_TRUE(other.requests().empty());

  // The picture on the wiki moves to another server: followed, without the token.
  wiki.route("GET", "/api/pages/acme/moved/thumbnail", Reply::redirect(302, "/files/moved"));
  wiki.route("GET", "/files/moved", Reply::redirect(302, other.url("/pic.png")));
  CliResult moved = thumb({"acme/moved"});
  ASSERT_EQ(moved.status, 0) << moved;
  // One request in total also confirms that the refused redirect above sent nothing to this
  // server.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  EXPECT_TRUE(fs::is_regular_file(work / "moved.png"));

  // 33 MiB is one above the limit in the message, and no partial file may stay behind.
  picture("acme/huge", std::string(33u * 1024 * 1024, 'x'));
  CliResult huge = thumb({"acme/huge"});
  EXPECT_EQ(huge.status, 1) << huge;
  EXPECT_NE(huge.err.find("the reply is larger than 32 MiB"), std::string::npos) << huge;
  EXPECT_FALSE(fs::exists(work / "huge.png"));
}

// A picture that cannot be saved is that page's failed row; the pages after it are still saved.
TEST_F(Thumbs, AWriteErrorIsThatPagesRow) {
  // 300 characters plus ".png" exceed the 255 bytes that common Linux file systems allow for a
  // name, so the download works and the save fails.
  const std::string long_slug(300, 'x');
  picture("acme/board", png(8, 8, 64));
  picture("acme/" + long_slug, png(8, 8, 64));
  picture("acme/b3", png(8, 8, 64));
  CliResult r = thumb({"acme/board", "acme/" + long_slug, "acme/b3", "-o", "./"}, true);
  EXPECT_EQ(r.status, 1) << r;
  const Json env = *json::parse(r.out);
  const Json& rows = env["data"]["thumbnails"];
  ASSERT_EQ(rows.size(), 3u) << r;
  EXPECT_EQ(rows[1]["reference"], "acme/" + long_slug);
  EXPECT_NE(rows[1]["error"].get<std::string>().find(long_slug + ".png: File name too long"), std::string::npos) << r;
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"THUMBNAILS_FAILED"});
  EXPECT_EQ(env["hints"][0]["message"], "1 of 3 pages could not be read or saved; the others are done");
  EXPECT_EQ(files(), (std::vector<std::string>{"b3.png", "board.png"}));

  // In text mode the failure is its line.
  fs::remove(work / "board.png");
  fs::remove(work / "b3.png");
  CliResult text = thumb({"acme/board", "acme/" + long_slug, "acme/b3"});
  EXPECT_EQ(text.status, 1) << text;
  EXPECT_NE(text.out.find("acme/" + long_slug + "  failed: writing "), std::string::npos) << text;
}

}  // namespace
}  // namespace zw::test
