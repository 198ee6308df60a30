// `search --in-files` end to end: the files index cache, its revalidation and repairs, the word
// rule, the private pages and the hand-over to the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/gzip_bytes.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::Request;
using test::TempHome;
using test::parse_json;

// Runs the `search --in-files` command against a fake wiki and a temporary home, then checks its
// exit status, output, requests and the files it leaves on disk. Tests set up routes, call the
// fixture's run, and read back the wiki's request log. Several tests run the command more than
// once, because the index copy and tag stored by one run are the input of the next. Clearing the
// log between runs keeps both the routes and the cache, so request counts then cover the later run
// alone.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A path that stat cannot read gives 0, which equals none of the modes expected below, so a
  // missing file fails the check. The mask drops the file type bits: 0100600 becomes 0600.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// One page per line. The words slide and 3 match three of the four: LAB/env through slide-3.pdf,
// lab/deck through slide-03.png and lab/pages through slides/3/intro.md. The word slide alone
// matches all four. The totals 3 and 4 in the tests depend on these names.
const std::string kIndex =
    "{\"p\":\"lab/deck\",\"t\":\"app\",\"f\":[\"talks/slide-03.png\",\"slide-13.png\",\"slide-30.png\",\"notes.mp3\"]}\n"
    "{\"p\":\"lab/pages\",\"t\":\"hardware\",\"f\":[\"page-000.svg\",\"slides/3/intro.md\"]}\n"
    "{\"p\":\"LAB/env\",\"t\":\"app\",\"f\":[\"docs/.env3\",\"slide-3.pdf\"]}\n"
    "{\"p\":\"other/x\",\"t\":\"app\",\"f\":[\"slides/a.txt\"]}\n";

struct FilesE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  // Left unset, the command runs signed out. The private page tests set it before their first run.
  std::optional<std::string> token;

  // Each call builds a new CliRun over the same home and wiki, so a second call finds the cache of
  // the first.
  CliResult run(const std::vector<std::string>& args, bool json = true) {
    CliRun r(home);
    r.wiki(wiki);
    if (json) r.env("ZORV_WIKI_JSON", "1");
    if (token) r.env("ZORV_WIKI_TOKEN", *token);
    std::vector<std::string> line{"search", "--in-files"};
    line.insert(line.end(), args.begin(), args.end());
    return r.run(line);
  }
  fs::path cache() const { return home.app_data_dir() / "files-index-127.0.0.1.ndjson.gz"; }
  fs::path tag() const { return home.app_data_dir() / "files-index-127.0.0.1.ndjson.gz.etag"; }
  // Matches on the path and ignores the query, so a request for /api/files-index?parts=1 is
  // counted as well.
  std::vector<Request> index_requests() const { return wiki.requests_to("GET", "/api/files-index"); }

  // The public index with tag "v1" (304 when it is asked for with that tag); the private one as given.
  void serve(std::string body = kIndex, std::string etag = "\"v1\"") {
    // The handler is called after serve has returned, so it holds copies of both strings rather
    // than references.
    wiki.route("GET", "/api/files-index", [body, etag](const Request& r) {
      // Comes before the tag check, so a signed-in run under this route finds no private index.
      if (r.query().find("private=1") != std::string::npos) return Reply::json(404, R"({"code":"NO_PRIVATE_INDEX"})");
      // An empty etag skips this branch and the header below, which makes every public reply a
      // full download.
      if (!etag.empty() && r.header("If-None-Match") == etag) return Reply::empty(304);
      Reply reply = Reply::bytes(200, test::gzip(body), "application/gzip");
      if (!etag.empty()) reply.with_header("ETag", etag);
      return reply;
    });
  }
};

// The first run has no stored tag and must ask without one. The second sends the tag, gets a 304
// and must answer from the stored copy.
TEST_F(FilesE2E, FirstRunDownloadsSecondRevalidates) {
  serve();
  CliResult first = run({"slide", "3"});
  ASSERT_EQ(first.status, 0) << first;
  ASSERT_EQ(index_requests().size(), 1u);
  EXPECT_FALSE(index_requests()[0].has_header("If-None-Match"));
  EXPECT_EQ(index_requests()[0].target, "/api/files-index");
  // The tag is stored with its quotes, since the same text goes back in If-None-Match.
  EXPECT_EQ(test::read_file(tag()), "\"v1\"");
  EXPECT_EQ(mode_of(cache()), 0600u);
  EXPECT_EQ(mode_of(tag()), 0600u);
  EXPECT_EQ(mode_of(home.app_data_dir()), 0700u);
  Json data = parse_json(first.out)["data"];
  EXPECT_EQ(data["index"]["downloaded"], true);
  EXPECT_EQ(data["index"]["etag"], "\"v1\"");
  // Counts the pages searched, not the three that matched.
  EXPECT_EQ(data["index"]["pages"], 4);
  ASSERT_EQ(data["results"].size(), 3u);
  EXPECT_EQ(data["results"][1]["page"], "lab/deck");
  EXPECT_EQ(data["results"][1]["files"].size(), 1u);  // slide-13, slide-30 and notes.mp3 do not hold the word 3
  EXPECT_EQ(data["results"][2]["page"], "lab/pages");  // its file's name lacks both words
  // Taken before the second run, to show that a 304 leaves the stored bytes as they were.
  const std::string cached = *test::read_file(cache());

  wiki.clear_requests();
  CliResult second = run({"slide", "3"});
  ASSERT_EQ(second.status, 0) << second;
  ASSERT_EQ(index_requests().size(), 1u);
  EXPECT_EQ(index_requests()[0].header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(test::read_file(cache()), cached);
  Json again = parse_json(second.out)["data"];
  EXPECT_EQ(again["index"]["downloaded"], false);
  EXPECT_EQ(again["results"], data["results"]);
  EXPECT_EQ(again["total"], 3);
}

TEST_F(FilesE2E, AReplyWithoutATagIsDownloadedEveryTime) {
  serve(kIndex, "");
  ASSERT_EQ(run({"slide"}).status, 0);
  EXPECT_EQ(test::read_file(tag()), "");
  ASSERT_EQ(run({"slide"}).status, 0);
  ASSERT_EQ(index_requests().size(), 2u);
  EXPECT_FALSE(index_requests()[1].has_header("If-None-Match"));
}

// One good download comes first. Each 503 after it must still give status 0 with results from that
// stored copy.
TEST_F(FilesE2E, ARefusedRefreshUsesTheCachedCopy) {
  serve();
  ASSERT_EQ(run({"slide"}).status, 0);
  // The stale reason is the reply's code when it has one, otherwise the HTTP status.
  for (const auto& [body, stale] : {std::pair<std::string, std::string>{R"({"code":"MAINTENANCE"})", "MAINTENANCE"},
                                    {R"({"error":"x"})", "HTTP 503"}}) {
    wiki.route("GET", "/api/files-index", Reply::json(503, body));
    CliResult r = run({"slide"});
    ASSERT_EQ(r.status, 0) << r;
    const Json envelope = parse_json(r.out);
    EXPECT_EQ(envelope["data"]["index"]["stale"], stale);
    EXPECT_EQ(envelope["data"]["total"], 4);
    // The loop alone would pass if the hint were absent, so the flag makes its absence a failure.
    bool seen = false;
    for (const Json& h : envelope["hints"])
      if (h["code"] == "FILE_INDEX_STALE") {
        seen = true;
        EXPECT_EQ(h["message"], "the wiki could not refresh the file index (" + stale +
                                    "); searched the copy from the last download");
      }
    EXPECT_TRUE(seen) << r;
  }
}

// With no stored copy to fall back on, a 503 for an unfinished index sends the query to
// /api/search. The progress figure comes from the reply: 120 of 480 pages is 25%.
TEST_F(FilesE2E, AnIndexStillBeingBuiltHandsOverToTheRegistry) {
  wiki.route("GET", "/api/files-index",
             Reply::json(503, R"({"code":"FILE_INDEX_BUILDING","data":{"pages_done":120,"pages_total":480}})"));
  wiki.route("GET", "/api/search", Reply::json(200, R"({"results":[],"count":0})"));
  CliResult r = run({"slide", "3"}, false);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("the wiki is still reading every page's files for the file index (120 of 480 pages, 25%); "
                       "asking the server instead (in:files), which covers the pages read so far\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.requests().back().target, "/api/search?q=slide%203%20in%3Afiles");
  // The refused download must not leave a cache file that a later run would take for an index.
  EXPECT_FALSE(fs::exists(cache()));
}

// A 200 reply with a body that is not gzip ends in status 1, unlike a 503, which falls back to the
// stored copy.
TEST_F(FilesE2E, ABodyThatIsNotGzipReplacesNothing) {
  serve();
  ASSERT_EQ(run({"slide"}).status, 0);
  const std::string cached = *test::read_file(cache());
  wiki.route("GET", "/api/files-index",
             Reply::text(200, "<html>captive portal</html>").with_header("ETag", "\"portal\""));
  CliResult r = run({"slide"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("the files index from " + wiki.url("/api/files-index") + " is not a complete gzip stream"),
            std::string::npos)
      << r;
  EXPECT_EQ(test::read_file(cache()), cached);
  // The portal's tag must not be kept: beside the old index it would describe content that was
  // never stored.
  EXPECT_EQ(test::read_file(tag()), "\"v1\"");
  for (const auto& entry : fs::directory_iterator(home.app_data_dir()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

// The stored tag is still good, so the first request gets a 304 for a copy that cannot be read. A
// second request without the tag then brings the whole body.
TEST_F(FilesE2E, ACacheCutInHalfIsFetchedAgain) {
  serve();
  ASSERT_EQ(run({"slide"}).status, 0);
  const std::string cached = *test::read_file(cache());
  test::write_file(cache(), cached.substr(0, cached.size() / 2));
  wiki.clear_requests();
  CliResult r = run({"slide", "3"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(index_requests().size(), 2u);
  EXPECT_EQ(index_requests()[0].header("If-None-Match"), "\"v1\"");
  EXPECT_FALSE(index_requests()[1].has_header("If-None-Match"));
  EXPECT_EQ(test::read_file(cache()), cached);
  EXPECT_EQ(parse_json(r.out)["data"]["total"], 3);
}

TEST_F(FilesE2E, ACacheThatStaysDamagedIsAnErrorNamingIt) {
  // Answers 304 even when no tag is sent, so asking again cannot repair the copy. The command must
  // stop after the second request.
  wiki.route("GET", "/api/files-index", Reply::empty(304));
  test::write_file(cache(), "junk");
  test::write_file(tag(), "\"v1\"");
  CliResult r = run({"slide"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find(cache().string()), std::string::npos) << r;
  EXPECT_EQ(index_requests().size(), 2u);
}

TEST_F(FilesE2E, WordRuleRankingAndHumanLines) {
  serve();
  CliResult r = run({"slide", "3"}, false);
  ASSERT_EQ(r.status, 0) << r;
  // The page column is 34 wide after an indent of two. File names start after one more space, and
  // addresses are indented two further.
  const std::string pad(34, ' ');
  const std::string base = wiki.base_url();
  EXPECT_EQ(r.out,
            "files: slide 3  (3 of 3 pages; 4 public pages searched, index downloaded)\n"
            "  LAB/env                            slide-3.pdf\n"
            "  " + pad + "   " + base + "/LAB/env/files/slide-3.pdf\n"
            "  lab/deck                           talks/slide-03.png\n"
            "  " + pad + "   " + base + "/lab/deck/files/talks/slide-03.png\n"
            "  lab/pages                          slides/3/intro.md\n"
            "  " + pad + "   " + base + "/lab/pages/files/slides/3/intro.md\n")
      << r;
  EXPECT_NE(r.err.find("[FILE_INDEX_PUBLIC_ONLY]"), std::string::npos) << r;
  EXPECT_EQ(wiki.requests_to("GET", "/api/search").size(), 0u);

  // Zeros compare by value, so 0 finds page-000.svg. The order of the words and the case of the
  // owner do not matter, a limit of 0 still gives one row, and no match is a success.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"page", "0"}, {"lab/pages"}},
      {{"env3"}, {"LAB/env"}},
      {{"mp3", "notes"}, {"lab/deck"}},
      {{"slide", "3", "--owner", "Lab"}, {"LAB/env", "lab/deck", "lab/pages"}},
      {{"slide", "--owner", "other"}, {"other/x"}},
      {{"slide", "3", "--limit", "0"}, {"LAB/env"}},
      {{"nothing-like-it"}, {}},
  };
  for (const auto& [args, pages] : cases) {
    CliResult c = run(args);
    ASSERT_EQ(c.status, 0) << c;
    std::vector<std::string> got;
    // Kept in a variable because a loop straight over a part of the temporary could read it after
    // it is destroyed.
    const Json data = parse_json(c.out)["data"];
    for (const Json& row : data["results"]) got.push_back(row["page"]);
    EXPECT_EQ(got, pages) << c;
  }
}

TEST_F(FilesE2E, SevenWordsTypeHardwareAndTheFileCut) {
  std::string many = "{\"p\":\"lab/many\",\"t\":\"hardware\",\"f\":[";
  // Builds seven matching files on one page, two more than a result lists. The comma is left out
  // before the first.
  for (int i = 0; i < 7; ++i) many += std::string(i ? "," : "") + "\"a b c d e f/" + std::to_string(i) + ".txt\"";
  // This page holds the same six words but has type app, so only the type filter can keep it out.
  many += "]}\n{\"p\":\"lab/app\",\"t\":\"app\",\"f\":[\"a b c d e f/x.txt\"]}\n";
  serve(many);
  // The seventh word, zzz, occurs in no file. The page is still found because only the first six
  // words are matched, while the query text keeps all seven.
  CliResult r = run({"a", "b", "c", "d", "e", "f", "zzz", "--type", "hardware"}, false);
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(index_requests().size(), 1u);
  // Asking for type hardware adds parts=1 to the index request.
  EXPECT_EQ(index_requests()[0].target, "/api/files-index?parts=1");
  EXPECT_NE(r.out.find("files: a b c d e f zzz  (1 of 1 page; 2 public pages searched"), std::string::npos) << r;
  EXPECT_NE(r.out.find(std::string(36, ' ') + " (+2 more files)\n"), std::string::npos) << r;
  EXPECT_EQ(r.out.find("lab/app"), std::string::npos) << r;

  CliResult j = run({"a", "b", "c", "d", "e", "f", "zzz", "--type", "hardware"});
  const Json data = parse_json(j.out)["data"];
  EXPECT_EQ(data["query"], "a b c d e f zzz");
  EXPECT_EQ(data["words"].size(), 6u);
  EXPECT_EQ(data["results"][0]["files"].size(), 5u);
  EXPECT_EQ(data["results"][0]["more_files"], 2);
  EXPECT_EQ(data["index"]["parts"], true);
}

// One row shown out of three matches leaves 3 - 1 = 2, the number the hint must give.
TEST_F(FilesE2E, LimitOneOfThree) {
  serve();
  CliResult r = run({"slide", "3", "--limit", "1"});
  ASSERT_EQ(r.status, 0) << r;
  const Json envelope = parse_json(r.out);
  EXPECT_EQ(envelope["data"]["count"], 1);
  EXPECT_EQ(envelope["data"]["total"], 3);
  bool seen = false;
  for (const Json& h : envelope["hints"])
    if (h["code"] == "TRUNCATED_LIST") {
      seen = true;
      EXPECT_EQ(h["message"], "2 more pages match; narrow the words or raise --limit");
    }
  EXPECT_TRUE(seen) << r;
}

TEST_F(FilesE2E, PrivatePagesWhenSignedIn) {
  token = "tok-e2e";
  serve();
  // Only me/secret counts as a private match: lab/deck is already in the public index and
  // me/nofiles lists no file.
  wiki.route("GET", "/api/search", Reply::json(200, R"({"results":[
      {"owner":"me","slug":"secret","type":"app","match":{"files":[{"path":"slide-3.key"}],"more_files":4}},
      {"owner":"lab","slug":"deck","match":{"files":[{"path":"slide-3.png"}]}},
      {"owner":"me","slug":"nofiles","match":{"files":[]}}]})"));

  // No local hit: the server is asked about the private pages.
  CliResult none = run({"nothing-like-it"});
  ASSERT_EQ(none.status, 0) << none;
  ASSERT_EQ(wiki.requests_to("GET", "/api/search").size(), 1u);
  EXPECT_EQ(wiki.requests_to("GET", "/api/search")[0].target, "/api/search?q=nothing-like-it%20in%3Afiles&limit=50");

  wiki.clear_requests();
  // With --private the server is asked although the public index has matches for these words.
  CliResult asked = run({"slide", "3", "--private"}, false);
  ASSERT_EQ(asked.status, 0) << asked;
  EXPECT_EQ(wiki.requests_to("GET", "/api/search")[0].target, "/api/search?q=slide%203%20in%3Afiles&limit=50");
  EXPECT_NE(asked.out.find("private pages asked of the server (1 matched)"), std::string::npos) << asked;
  EXPECT_NE(asked.out.find("  me/secret                          slide-3.key  [private]\n"), std::string::npos) << asked;
  EXPECT_NE(asked.out.find(" (+4 more files)\n"), std::string::npos) << asked;

  wiki.clear_requests();
  // Local matches without --private send nothing to /api/search. A hint with the command to run
  // takes the place of that request.
  CliResult hits = run({"slide", "3"});
  ASSERT_EQ(hits.status, 0) << hits;
  EXPECT_EQ(wiki.requests_to("GET", "/api/search").size(), 0u);
  std::map<std::string, Json> by_code;
  const Json envelope = parse_json(hits.out);
  for (const Json& h : envelope["hints"]) by_code[h["code"]] = h;
  // Must be an ASSERT, since reading a missing code with [] would add an empty entry to the map.
  ASSERT_TRUE(by_code.contains("PRIVATE_NOT_SEARCHED")) << hits;
  EXPECT_EQ(by_code["PRIVATE_NOT_SEARCHED"]["cmd"], "zorv-wiki search --in-files --private slide 3");
  EXPECT_FALSE(by_code.contains("FILE_INDEX_PUBLIC_ONLY"));
}

TEST_F(FilesE2E, APrivateIndexCountsOnlyWithItsOwnTag) {
  token = "tok-e2e";
  // A private reply with the public index's own tag is not taken as private. In the second round
  // its tag differs, and its pages are merged.
  for (const auto& [private_tag, merged] : {std::pair<std::string, bool>{"\"v1\"", false}, {"\"p1\"", true}}) {
    wiki.route("GET", "/api/files-index", [private_tag](const Request& r) {
      if (r.query() == "private=1")
        return Reply::bytes(200, test::gzip("{\"p\":\"me/own\",\"t\":\"skill\",\"f\":[\"slide-3.odp\"]}\n"
                                            "{\"p\":\"lab/deck\",\"f\":[\"slide-3.odp\"]}\n"))
            .with_header("ETag", private_tag);
      return Reply::bytes(200, test::gzip(kIndex)).with_header("ETag", "\"v1\"");
    });
    wiki.route("GET", "/api/search", Reply::json(200, R"({"results":[]})"));
    // Type app leaves out lab/pages, which is hardware, while me/own with type skill is still
    // expected in the merged list.
    CliResult r = run({"slide", "3", "--type", "app"});
    ASSERT_EQ(r.status, 0) << r;
    const Json data = parse_json(r.out)["data"];
    EXPECT_EQ(data["private"]["searched"], merged) << r;
    // The private copy is stored in both rounds, even when its pages are not used.
    EXPECT_TRUE(fs::exists(home.app_data_dir() / "files-index-private-127.0.0.1.ndjson.gz"));
    std::vector<std::string> pages;
    for (const Json& row : data["results"]) pages.push_back(row["page"]);
    if (merged) {
      EXPECT_EQ(data["private"]["source"], "index");
      // The private index has two lines, but lab/deck is also public, so only me/own is counted.
      EXPECT_EQ(data["private"]["pages"], 1);
      EXPECT_EQ(pages, (std::vector<std::string>{"LAB/env", "me/own", "lab/deck"}));
      EXPECT_EQ(data["results"][1]["private"], true);
    } else {
      EXPECT_EQ(pages, (std::vector<std::string>{"LAB/env", "lab/deck"}));
      EXPECT_EQ(data["private"]["source"], nullptr);
    }
  }
}

}  // namespace
}  // namespace zw
