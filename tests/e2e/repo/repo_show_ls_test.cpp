// `repo show` and `repo ls` end to end: checked bytes, the archive recovery, both output modes,
// terminals and pipes, and the listing rows.
#include <gtest/gtest.h>

#include "repo_fixture.h"
#include "support/base64.h"

namespace zw::test {
namespace {

// Each test starts from the wiki's stock repository and then changes `repo.files`, which the
// listing follows, or sets a route to serve something else. Setting a file's route without
// touching `repo.files` makes the served bytes disagree with the listing. cli() returns a runner
// not yet started, so a test can add a setting such as stdout_terminal() before run().
struct Show : ::testing::Test {
  TempHome home;
  RepoWiki repo;
  CliRun cli() {
    CliRun r(home);
    r.wiki(repo.wiki);
    return r;
  }
};

TEST_F(Show, MatchingBytesAndTheListingQuery) {
  auto r = cli().run({"repo", "show", "acme/widget", "src/main.c"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "int main(){}\n");
  auto lists = repo.wiki.requests_to("GET", "/api/pages/acme/widget/files");
  ASSERT_EQ(lists.size(), 1u);
  // The listing is asked only for the folder that holds the file: src/main.c gives path=src. A
  // top-level file has no folder, so README.md below sends no path, just the ref.
  EXPECT_EQ(lists[0].query(), "path=src");
  // Bytes that match the listing need no archive; it is fetched only to recover altered ones.
  EXPECT_TRUE(repo.wiki.requests_to("GET", "/api/pages/acme/widget/archive").empty());

  auto top = cli().run({"repo", "show", "acme/widget", "README.md", "--ref", "dev"});
  ASSERT_EQ(top.status, 0) << top;
  EXPECT_EQ(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files").back().query(), "ref=dev");
}

TEST_F(Show, AlteredBytesAreRecoveredThroughTheArchive) {
  // The listing still describes "# widget\n", so the extra script tag makes the hash differ and
  // sends the command to the archive for the true bytes.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/README.md", Reply::bytes(200, "# widget\n<script>x</script>"));
  auto r = cli().run({"repo", "show", "acme/widget", "README.md"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "# widget\n");
  EXPECT_NE(r.err.find("TRANSPORT_ALTERED"), std::string::npos) << r.err;

  // The same recovery into a file: missing parent folders are made, a relative path lands under
  // the test home, and the temporary folder is empty afterwards.
  auto o = cli().run({"repo", "show", "acme/widget", "README.md", "--out", "deep/er/r.md"});
  ASSERT_EQ(o.status, 0) << o;
  EXPECT_EQ(file_text(home.path() / "deep/er/r.md"), "# widget\n");
  EXPECT_NE(o.err.find("FILE_WRITTEN"), std::string::npos) << o.err;
  EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
}

// The link is neither followed nor replaced: the target keeps its text and the link still stands.
// `scaffolds get` differs here, as it replaces a link at its destination.
TEST_F(Show, ALinkAtTheOutputFileIsRefused) {
  std::ofstream(home.path() / "victim.txt") << "victim";
  fs::create_symlink(home.path() / "victim.txt", home.path() / "r.md");
  auto r = cli().run({"repo", "show", "acme/widget", "README.md", "--out", "r.md"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("refused: r.md: a symbolic link stands in the way. Nothing was written."), std::string::npos)
      << r.err;
  EXPECT_EQ(file_text(home.path() / "victim.txt"), "victim");
  EXPECT_TRUE(fs::is_symlink(home.path() / "r.md"));
  // The trailing dot in the prefix matters: it catches names such as "r.md.<suffix>" left beside
  // the output, without matching r.md itself.
  for (const auto& e : fs::directory_iterator(home.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("r.md.")) << e.path();  // no temporary left
}

TEST_F(Show, RecoveryOfARepositoryInOneFolder) {
  // All files share the folder docs/. That folder must stay part of the path when the file is
  // looked up in the archive, and not be dropped as a wrapper around the contents.
  repo.files = {{"docs/only.md", "only\n"}};
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::bytes(200, widget_zip(repo.files)));
  repo.wiki.route("GET", "/api/pages/acme/widget/files/docs/only.md", Reply::bytes(200, "only\n<script>"));
  auto r = cli().run({"repo", "show", "acme/widget", "docs/only.md"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "only\n");
}

// Altered bytes with no archive to replace them are refused, not written with a warning. The error
// gives both hashes: expected_hash for the listed contents and got_hash for what was served. They
// are Git blob hashes, which also cover a short header with the length, so a plain SHA-1 of the
// bytes would not match.
TEST_F(Show, AFailedRecoveryRefusesAndLeavesNothing) {
  repo.wiki.route("GET", "/api/pages/acme/widget/files/README.md", Reply::bytes(200, "altered"));
  repo.wiki.route("GET", "/api/pages/acme/widget/archive", Reply::text(500, "no"));
  auto r = cli().run({"--json", "repo", "show", "acme/widget", "README.md", "--out", "r.md"});
  EXPECT_EQ(r.status, 1) << r;
  Json env = parse_json(r.err);
  ASSERT_TRUE(env.is_object()) << r.err;
  EXPECT_EQ(env["data"]["expected_hash"], *git_blob_hash("# widget\n"));
  EXPECT_EQ(env["data"]["got_hash"], *git_blob_hash("altered"));
  EXPECT_FALSE(fs::exists(home.path() / "r.md"));
  EXPECT_TRUE(fs::is_empty(home.tmp_dir()));
}

TEST_F(Show, JsonModeTextBase64AndEmpty) {
  // The length 3 is needed: built from the literal alone, the string would end at the zero byte
  // and hold just "a".
  repo.files["bin/x.bin"] = std::string("a\0b", 3);
  repo.files["empty"] = "";
  repo.wiki.route("GET", "/api/pages/acme/widget/files/bin/x.bin", Reply::bytes(200, std::string("a\0b", 3)));
  repo.wiki.route("GET", "/api/pages/acme/widget/files/empty", Reply::bytes(200, ""));
  auto t = cli().run({"--json", "repo", "show", "acme/widget", "LICENSE"});
  ASSERT_EQ(t.status, 0) << t;
  EXPECT_EQ(parse_json(t.out)["data"], Json::parse(R"({"path": "LICENSE", "bytes": 4, "blob_sha1": ")" +
                                                   *git_blob_hash("MIT\n") + R"(", "binary": false, "text": "MIT\n"})"));
  auto b = cli().run({"--json", "repo", "show", "acme/widget", "bin/x.bin"});
  ASSERT_EQ(b.status, 0) << b;
  // A zero byte makes the file binary, so its contents come as base64. The empty file below counts
  // as text, with "text" present and empty.
  EXPECT_EQ(parse_json(b.out)["data"]["base64"], base64_encode(std::string("a\0b", 3)));
  EXPECT_EQ(parse_json(b.out)["data"]["binary"], true);
  auto e = cli().run({"--json", "repo", "show", "acme/widget", "empty"});
  ASSERT_EQ(e.status, 0) << e;
  EXPECT_EQ(parse_json(e.out)["data"]["bytes"], 0);
  EXPECT_EQ(parse_json(e.out)["data"]["text"], "");
}

TEST_F(Show, TerminalsGetNoBinaryAndNoEscapesPipesGetBytes) {
  const std::string bin = std::string("a\0b", 3);
  // An escape sequence that sets a terminal's window title. The space after \x07 also ends the hex
  // escape; an "e" directly behind it would be read as one more digit.
  const std::string esc = "title\x1b]0;owned\x07 end\n";
  repo.files["docs/hero.png"] = bin;
  repo.files["esc.txt"] = esc;
  repo.wiki.route("GET", "/api/pages/acme/widget/files/docs/hero.png", Reply::bytes(200, bin));
  repo.wiki.route("GET", "/api/pages/acme/widget/files/esc.txt", Reply::bytes(200, esc));
  // The same files are shown to a terminal and to a pipe. The terminal refuses binary and drops
  // the escape byte from text, while the pipe receives both files byte for byte.
  auto t = cli().stdout_terminal().run({"repo", "show", "acme/widget", "docs/hero.png"});
  EXPECT_EQ(t.status, 1) << t;
  EXPECT_EQ(t.out, "");
  EXPECT_NE(t.err.find("BINARY_TO_TERMINAL"), std::string::npos) << t.err;
  // The suggested --out uses the last part of the path, so docs/hero.png would be saved as
  // hero.png.
  EXPECT_NE(t.err.find("zorv-wiki repo show acme/widget docs/hero.png --out hero.png"), std::string::npos) << t.err;
  auto p = cli().run({"repo", "show", "acme/widget", "docs/hero.png"});
  ASSERT_EQ(p.status, 0) << p;
  EXPECT_EQ(p.out, bin);
  auto s = cli().stdout_terminal().run({"repo", "show", "acme/widget", "esc.txt"});
  ASSERT_EQ(s.status, 0) << s;
  EXPECT_EQ(s.out.find('\x1b'), std::string::npos) << s.out;
  EXPECT_EQ(cli().run({"repo", "show", "acme/widget", "esc.txt"}).out, esc);
}

TEST_F(Show, HtmlErrorsAndDotDotPaths) {
  // A body that is not JSON is wrapped as {"raw": ...}, so "response" can be read the same way for
  // either kind.
  repo.wiki.route("GET", "/api/pages/acme/widget/files/gone", Reply::text(502, "<html>bad gateway</html>"));
  auto r = cli().run({"--json", "repo", "show", "acme/widget", "gone"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["response"], Json::parse(R"({"raw": "<html>bad gateway</html>"})")) << r.err;
  // Cleared after the 502 run, so the zero below covers the two runs with "..", one in the file
  // path and one in the repository name.
  repo.wiki.clear_requests();
  auto d = cli().run({"repo", "show", "acme/widget", "../../etc/passwd"});
  EXPECT_EQ(d.status, 1) << d;
  auto o = cli().run({"repo", "show", "../widget", "x"});
  EXPECT_EQ(o.status, 1) << o;
  EXPECT_EQ(repo.wiki.request_count(), 0u);
}

// An error body nested deeper than the JSON reader goes is not JSON: it is reported as its text,
// as on every other request, and never read as a tree.
TEST_F(Show, DeeplyNestedErrorBodyIsReportedAsText) {
  // 200000 levels would exhaust the stack of a reader that calls itself once per level. The
  // term_signal check tells such a crash from an ordinary failure with status 1.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  repo.wiki.route("GET", "/api/pages/acme/widget/files/x.txt", Reply::json(404, deep));
  auto r = cli().run({"--json", "repo", "show", "acme/widget", "x.txt"});
  EXPECT_EQ(r.status, 1) << r.status << " signal " << r.term_signal;
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.out, "");
  const Json err = parse_json(r.err);
  // Failure messages are cut to 300 characters because the body alone is 400000 long.
  EXPECT_EQ(err["data"]["http_status"], 404) << r.err.substr(0, 300);
  EXPECT_EQ(err["data"]["response"], Json({{"raw", deep}})) << r.err.substr(0, 300);
}

TEST_F(Show, LsRowsSizesAndFilters) {
  // Sizes on both sides of each unit change. The unit is chosen before rounding, so 1048575 bytes
  // is still KB and prints as 1024.0 KB, while one byte more prints as 1.0 MB. The total is
  // 2099198 bytes, shown as 2.0 MB.
  repo.files = {{"a", std::string(1023, 'a')}, {"boards/b", std::string(1024, 'b')},
                {"boards/c", std::string(1048575, 'c')}, {"d", std::string(1048576, 'd')}};
  auto r = cli().run({"repo", "ls", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "a  1023 B\nboards/b  1.0 KB\nboards/c  1024.0 KB\nd  1.0 MB\n4 files, 2.0 MB\n");
  auto f = cli().run({"repo", "ls", "acme/widget", "./boards/"});
  ASSERT_EQ(f.status, 0) << f;
  // The argument is cleaned to "boards" before it is sent, and `ls` asks for the whole tree below
  // it, unlike the listing made by `show`.
  EXPECT_EQ(repo.wiki.requests_to("GET", "/api/pages/acme/widget/files").back().query(), "recursive=1&path=boards");
  EXPECT_EQ(f.out, "boards/b  1.0 KB\nboards/c  1024.0 KB\n2 files, 1.0 MB\n");
  repo.files = {{"one", "x"}};
  EXPECT_EQ(cli().run({"repo", "ls", "acme/widget"}).out, "one  1 B\n1 file, 1 B\n");
  repo.files.clear();
  auto none = cli().run({"repo", "ls", "acme/widget", "boards"});
  // An empty result still prints its count on stdout; the reason goes to stderr, worded for a
  // folder or for the whole page.
  EXPECT_EQ(none.out, "0 files, 0 B\n");
  EXPECT_NE(none.err.find("nothing under boards/ at this ref"), std::string::npos) << none.err;
  auto all = cli().run({"repo", "ls", "acme/widget"});
  EXPECT_NE(all.err.find("the page has no files at this ref"), std::string::npos) << all.err;
}

}  // namespace
}  // namespace zw::test
