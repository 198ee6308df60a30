// Reading the files index, its cache names, the unavailable note and the word rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "commands/search/files_index.h"
#include "commands/search/search_files.h"
#include "support/gzip_bytes.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::search {
namespace {

// Receives the rows as the reader parses them. Rows arrive by rvalue and are moved into the
// vector; reset() discards what came before it, so the vector holds the rows delivered since the
// last reset.
struct Collect final : FilesIndexVisitor {
  std::vector<FilesIndexRow> rows;
  int resets = 0;
  void row(FilesIndexRow&& r) override { rows.push_back(std::move(r)); }
  void reset() override {
    rows.clear();
    ++resets;
  }
};

TEST(FilesIndexRead, RowsSkipMalformedLinesAndKeepOrder) {
  // Eight lines, three of which are rows. A line needs a text "p" to count; wrong types in the
  // other fields do not lose the row: the 3 in "f" is dropped, a non-array "f" becomes empty and a
  // numeric "t" becomes empty text. The CRLF ending and the missing final line feed are both
  // accepted.
  const std::string text =
      "{\"p\":\"lab/board\",\"f\":[\"a.txt\",3]}\r\n"
      "{\"t\":\"app\"}\n"
      "not json\n"
      "\n"
      "[1]\n"
      "{\"p\":7}\n"
      "{\"p\":\"lab/x\",\"t\":\"hardware\",\"f\":\"nope\"}\n"
      "{\"p\":\"lab/last\",\"t\":1,\"f\":[\"z\"]}";  // no final line feed
  Collect c;
  auto n = read_files_index_gzip(test::gzip(text), c);
  ASSERT_TRUE(n) << n.error().text();
  // The returned number counts the rows handed to the visitor, not the lines read.
  EXPECT_EQ(*n, 3u);
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0].p, "lab/board");
  EXPECT_EQ(c.rows[0].t, "");
  EXPECT_EQ(c.rows[0].f, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(c.rows[1].t, "hardware");
  EXPECT_TRUE(c.rows[1].f.empty());
  EXPECT_EQ(c.rows[2].p, "lab/last");

  // Two members read as one stream.
  Collect two;
  // A gzip stream may consist of several members back to back; a reader that stopped at the end of
  // the first would return one row here.
  ASSERT_TRUE(read_files_index_gzip(test::gzip("{\"p\":\"a/b\"}\n") + test::gzip("{\"p\":\"c/d\"}\n"), two));
  EXPECT_EQ(two.rows.size(), 2u);
}

TEST(FilesIndexRead, AnOverlongLineIsSkippedUnheld) {
  // The middle value alone is 10 bytes longer than 16 MiB. Such a line is passed over without an
  // error, and reading picks up again at the next line feed, so a/two still arrives.
  std::string text = "{\"p\":\"a/one\"}\n{\"p\":\"" + std::string((16u << 20) + 10, 'x') + "\"}\n{\"p\":\"a/two\"}\n";
  Collect c;
  ASSERT_TRUE(read_files_index_gzip(test::gzip(text), c));
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[1].p, "a/two");
}

TEST(FilesIndexRead, DamagedStreamsAreErrors) {
  const std::string good = test::gzip("{\"p\":\"a/b\"}\n{\"p\":\"c/d\"}\n");
  // Empty input counts as an incomplete stream, not as an index with no rows. The byte 0xFF cannot
  // occur in UTF-8, so the whole read fails instead of skipping that line as it would malformed
  // JSON. Bytes after a finished member must start another member, so trailing junk is an error
  // too.
  const std::pair<std::string, std::string> cases[] = {
      {"<html>proxy</html>", "the files index is not a gzip stream"},
      {good.substr(0, good.size() / 2), "the files index is not a complete gzip stream"},
      {"", "the files index is not a complete gzip stream"},
      {test::gzip("{\"p\":\"a/\xff\"}\n"), "the files index is not UTF-8 text"},
      {good + "junk", "the files index is not a gzip stream"},
  };
  for (const auto& [bytes, text] : cases) {
    Collect c;
    auto n = read_files_index_gzip(bytes, c);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error().text(), text);
  }
}

// The cached index is read only when it is a regular file: a FIFO or a device in its place is an
// error naming it at once, never a read that waits or runs without end.
TEST(FilesIndexRead, ACacheThatIsNoFileIsRefusedAtOnce) {
  test::TempHome home;
  const auto fifo = home.path() / "index.fifo";
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = home.path() / "index.zero";
  // The device is reached through a symlink, and reading it to the end would never finish.
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const auto& [path, what] : {std::pair{fifo, "a FIFO"}, std::pair{zero, "a device"}}) {
    Collect seen;
    auto r = read_files_index_file(path, seen);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), "reading " + path.string() + ": not a regular file");
    EXPECT_TRUE(seen.rows.empty());
  }
}

TEST(FilesIndexNames, VariantsAndHosts) {
  EXPECT_EQ(files_index_request_path(false, false).text(), "/api/files-index");
  EXPECT_EQ(files_index_request_path(true, false).text(), "/api/files-index?private=1");
  EXPECT_EQ(files_index_request_path(false, true).text(), "/api/files-index?parts=1");
  EXPECT_EQ(files_index_request_path(true, true).text(), "/api/files-index?private=1&parts=1");
  // The default host adds nothing to the name, and it is recognised regardless of case or a
  // trailing slash. In the name the parts flag appears as "all", after "private".
  EXPECT_EQ(files_index_cache_name("https://zorv.wiki", false, false), "files-index.ndjson.gz");
  EXPECT_EQ(files_index_cache_name("https://ZORV.wiki/", true, true), "files-index-private-all.ndjson.gz");
  // Another host is added in lower case without its port, so two ports on one host share a name.
  EXPECT_EQ(files_index_cache_name("https://Test.Example:8443", false, true), "files-index-all-test.example.ndjson.gz");
  EXPECT_EQ(files_index_cache_name("http://127.0.0.1:5000", true, false), "files-index-private-127.0.0.1.ndjson.gz");
  // Characters unfit for the name become underscores one for one: [::1] turns into ___1_.
  EXPECT_EQ(files_index_cache_name("http://[::1]:80", false, false), "files-index-___1_.ndjson.gz");
  // Text that is not a URL gets the default host's name.
  EXPECT_EQ(files_index_cache_name("not a url", false, false), "files-index.ndjson.gz");
}

TEST(FilesIndexNames, UnavailableNote) {
  auto body = [](std::string_view t) { return json::parse(t).value(); };
  // The percentage is done over total: 120 of 480 is 25.
  EXPECT_EQ(files_index_unavailable_note(503, body(R"({"code":"BUILDING","data":{"pages_done":120,"pages_total":480}})")),
            "the wiki is still reading every page's files for the file index (120 of 480 pages, 25%); asking the "
            "server instead (in:files), which covers the pages read so far");
  // A total of zero must read as 0% and not divide by zero. The progress wording depends on the
  // page counts, as this body has no code.
  EXPECT_EQ(files_index_unavailable_note(503, body(R"({"data":{"pages_done":3,"pages_total":0}})")),
            "the wiki is still reading every page's files for the file index (3 of 0 pages, 0%); asking the server "
            "instead (in:files), which covers the pages read so far");
  // A negative count is not progress, so the note falls back to the code, and with an empty code
  // to the HTTP status.
  EXPECT_EQ(files_index_unavailable_note(503, body(R"({"code":"OFF","data":{"pages_done":-1,"pages_total":4}})")),
            "the file index is unavailable (OFF); asking the server instead (in:files)");
  EXPECT_EQ(files_index_unavailable_note(502, body(R"({"code":""})")),
            "the file index is unavailable (HTTP 502); asking the server instead (in:files)");
}

TEST(SearchInFilesRules, WordRule) {
  struct Case {
    std::string text, word;
    bool match;
  };
  // A word of digits must equal a whole run of digits, leading zeros aside: 3 matches 03 but not
  // 13 or 30, and 0007 matches 007. Digits in the final extension do not count, so notes.mp3
  // fails, whereas .env3 has no extension and a dot in a directory name starts none. Other words
  // match as plain substrings, and an empty word matches. The 23-digit case is too large for a
  // 64-bit integer.
  const Case cases[] = {
      {"talks/slide-03.png", "3", true},   {"deck/slide-3.pdf", "3", true},  {"slide-13.png", "3", false},
      {"slide-30.png", "3", false},        {"notes.mp3", "3", false},        {"page-000.svg", "0", true},
      {"docs/.env3", "3", true},           {"v1.2/readme", "2", true},       {"a/b.c/d3", "3", true},
      {"slide-3.pdf", "slide", true},      {"slide-3.pdf", "lide-3", true},  {"slide-3.pdf", "x", false},
      {"anything", "", true},              {"007-agent", "0007", true},      {"x1y1", "1", true},
      {"12345678901234567890123", "12345678901234567890123", true},
  };
  for (const Case& c : cases) EXPECT_EQ(word_matches(c.text, c.word), c.match) << c.text << " / " << c.word;
}

// Segments are encoded one by one so that the slashes between them survive while a space or "#"
// inside a name is escaped. Trailing slashes on the base are dropped first.
TEST(SearchInFilesRules, FileUrlEncodesEachSegment) {
  EXPECT_EQ(file_url("https://zorv.wiki//", "lab/board", "docs/my deck/slide #3.png"),
            "https://zorv.wiki/lab/board/files/docs/my%20deck/slide%20%233.png");
  // A "." segment is left out of the URL, but ".." yields no URL at all, since it could climb out
  // of the page's files.
  EXPECT_EQ(file_url("https://zorv.wiki", "lab/board", "docs/./a.txt"), "https://zorv.wiki/lab/board/files/docs/a.txt");
  EXPECT_EQ(file_url("https://zorv.wiki", "lab/board", "docs/../../admin"), std::nullopt);
}

}  // namespace
}  // namespace zw::search
