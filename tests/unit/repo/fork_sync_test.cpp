// The fork and sync printers and the `--resolve` parser: lines, hints and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/repo/fork/fork_sync.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::repo {
namespace {

namespace fs = std::filesystem;

Json parse(const char* text) { return Json::parse(text); }

TEST(ForkPrinters, ForksListingLinesAndHiddenCount) {
  // The reply counts 5 forks but lists 3, and that difference is what the hidden-fork hint
  // reports. The entries also vary in shape: one has a plain date, one lacks star_count and one
  // gives it as the string "7".
  const Json reply = parse(R"({"owner": "acme", "slug": "widget", "count": 5,
      "forks": [{"owner": "ann", "slug": "widget", "visibility": "public", "forked_at": "2026-03-01T10:00:00Z",
                 "star_count": 3},
                {"owner": "bob", "slug": "w2", "visibility": "private", "forked_at": "2026-03-02"},
                {"owner": "cy", "slug": "w3", "visibility": "public", "forked_at": "2026-03-03T00:00:00Z",
                 "star_count": "7"}],
      "forked_from": {"owner": "root", "slug": "widget"}})");
  const ForkLines out = print_forks(reply);
  // Timestamps are cut to their date. A star count that is missing or not a number prints as 0, so
  // the "7" of the last fork is not converted.
  EXPECT_EQ(out.lines, (std::vector<std::string>{"5 fork(s) of acme/widget",
                                                 "  ann/widget  public  forked 2026-03-01  3 star(s)",
                                                 "  bob/w2  private  forked 2026-03-02  0 star(s)",
                                                 "  cy/w3  public  forked 2026-03-03  0 star(s)",
                                                 "acme/widget is itself a fork of root/widget"}));
  ASSERT_EQ(out.hints.size(), 1u);
  EXPECT_EQ(out.hints[0].code, "FORKS_HIDDEN");
  EXPECT_EQ(out.hints[0].message, "2 of the 5 forks are private ones you cannot open");

  // A forks value that is not an array counts as no forks, and with no count given the total is 0,
  // so there is nothing to call hidden.
  const ForkLines empty = print_forks(parse(R"({"owner": "acme", "slug": "widget", "forks": "x"})"));
  EXPECT_EQ(empty.lines, (std::vector<std::string>{"0 fork(s) of acme/widget"}));
  EXPECT_TRUE(empty.hints.empty());
}

TEST(ForkPrinters, ForkNoteNeedsBothSides) {
  const Hints note = fork_push_note(parse(R"({"owner": "ann", "slug": "widget-fork",
                                              "forked_from": {"owner": "acme", "slug": "widget"}})"));
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].code, "FORKED");
  EXPECT_EQ(note[0].message, "ann/widget-fork is a fork of acme/widget; push your change to the fork, keep it "
                             "current with `repo sync ann/widget-fork`, and propose it back with a PR");
  EXPECT_EQ(note[0].cmd, "zorv-wiki pr create ann/widget-fork --to-source --title \"<what changed>\"");
  // With either side missing the note could not name both repositories, so no hint is made at all.
  EXPECT_TRUE(fork_push_note(parse(R"({"owner": "ann", "slug": "widget-fork"})")).empty());
  EXPECT_TRUE(fork_push_note(parse(R"({"forked_from": {"owner": "acme", "slug": "widget"}})")).empty());
}

TEST(SyncPrinters, ResultLines) {
  struct Case {
    const char* reply;
    const char* line;
  };
  // Commits are cut to 12 characters, and a shorter one such as "abc" is printed whole. The source
  // may be an object or a ready "owner/slug" string; an object without a slug prints "?" in its
  // place. An unknown or missing result falls back to the plain "sync:" line, which keeps its
  // trailing space when there is no commit.
  const Case cases[] = {
      {R"({"result": "merged", "source": {"owner": "acme", "slug": "widget"}, "commit": "0123456789abcdef"})",
       "ann/w merged acme/widget as 0123456789ab (a merge commit with two parents)"},
      {R"({"result": "up_to_date", "source": "acme/widget"})", "ann/w is up to date with acme/widget; nothing to take"},
      {R"({"result": "fast_forward", "source": {"owner": "acme"},
           "commit": "0123456789abcdef0123456789abcdef01234567"})",
       "ann/w fast-forwarded to acme/?'s tip 0123456789ab"},
      {R"({"source": 3})", "ann/w sync: ? "},
      {R"({"result": "rebased", "commit": "abc"})", "ann/w sync: rebased abc"},
      {R"({"result": "up_to_date"})", "ann/w is up to date with its source; nothing to take"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_sync_result(Json::parse(c.reply), "ann/w").line, c.line) << c.reply;

  // The 3 among the resolved paths is not a string and is skipped. The settled paths come first in
  // the hints, then the commits the fork is ahead by.
  const SyncLine hinted = print_sync_result(parse(R"({"result": "merged", "resolved": ["a.md", 3, "b.md"],
                                                      "ahead": 2})"),
                                            "ann/w");
  ASSERT_EQ(hinted.hints.size(), 2u);
  EXPECT_EQ(hinted.hints[0].code, "SYNC_RESOLVED");
  EXPECT_EQ(hinted.hints[0].message, "settled a.md, b.md in the merge commit");
  EXPECT_EQ(hinted.hints[1].code, "FORK_AHEAD");
  EXPECT_EQ(hinted.hints[1].message, "ann/w has 2 commit(s) its source lacks; propose them with a PR");
  EXPECT_EQ(hinted.hints[1].cmd, "zorv-wiki pr create ann/w --to-source --title \"<what changed>\"");
}

TEST(SyncPrinters, ConflictHints) {
  // The owner and slug in data win over the reference passed in, so "x/y" does not appear in the
  // command. The unresolved list both supplies the path to resolve and adds the closing remark.
  const Hints one = print_sync_conflicts(
      parse(R"({"code": "SYNC_CONFLICT", "data": {"owner": "ann", "slug": "w", "unresolved": ["a.md"]}})"), "x/y");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].code, "SYNC_CONFLICT");
  EXPECT_EQ(one[0].cmd, "zorv-wiki repo sync ann/w --resolve a.md=source");
  EXPECT_TRUE(one[0].message.ends_with(
      " (still unresolved: every conflicting path needs a --resolve in the same call)"));

  // Without an unresolved list the command is built from conflicts. A path with a space is quoted
  // for the shell, with "=source" left outside the quotes, and the 1 among the ignored names is
  // dropped.
  const Hints three = print_sync_conflicts(
      parse(R"({"data": {"owner": "ann", "slug": "w", "conflicts": ["a.md", "docs/b c.md", "c.md"],
                         "ignored": ["z.md", 1]},
                "source": "acme/widget",
                "conflict_files": [{"path": "a.md"}, {}]})"),
      "x/y");
  // One hint for the whole conflict, then one for each of the two conflict_files entries.
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].cmd,
            "zorv-wiki repo sync ann/w --resolve a.md=source --resolve 'docs/b c.md'=source --resolve c.md=source");
  EXPECT_TRUE(three[0].message.ends_with(" (ignored --resolve for z.md: not in conflict)")) << three[0].message;
  EXPECT_EQ(three[0].message.find("still unresolved"), std::string::npos);
  // The action is optional, so it must be present before the checks below dereference it.
  ASSERT_TRUE(three[0].action);
  // The source named by the reply takes the place of the "<source>" placeholder.
  EXPECT_NE(three[0].action->find("repo show acme/widget <path>"), std::string::npos) << *three[0].action;
  EXPECT_EQ(three[0].action->find("<source>"), std::string::npos);
  EXPECT_EQ(three[1].code, "SYNC_CONFLICT_FILE");
  EXPECT_EQ(three[1].message, "a.md: compare the fork's and the source's versions");
  EXPECT_EQ(three[1].cmd, "zorv-wiki repo show ann/w a.md; zorv-wiki repo show acme/widget a.md");
  // A conflict entry without a path still gets its hint, labelled "?".
  EXPECT_EQ(three[2].message, "?: compare the fork's and the source's versions");

  // No data: the reference as typed labels it, the top-level conflicts are the paths.
  const Hints top = print_sync_conflicts(parse(R"({"conflicts": ["q.md"], "conflict_files": [{"path": "q.md"}]})"),
                                         "ann/w");
  EXPECT_EQ(top[0].cmd, "zorv-wiki repo sync ann/w --resolve q.md=source");
  // This reply names no source, so the placeholder stays in the command for the reader to fill in.
  EXPECT_EQ(top[1].cmd, "zorv-wiki repo show ann/w q.md; zorv-wiki repo show <source> q.md");
}

struct ResolveArgs : ::testing::Test {
  test::TempHome home;
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is handed back. Binary mode keeps line endings as given.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = home.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

TEST_F(ResolveArgs, ChoicesAndPaths) {
  const fs::path merged = file("merged.md", "merged text\n");
  // The last two bytes, 0xFF and 0xFE, are not valid UTF-8, which sends this file down the base64
  // route.
  const fs::path binary = file("merged.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  // Spaces around the path are trimmed and leading "./" is removed as often as it occurs, so
  // "././c.md" becomes "c.md".
  auto map = parse_resolve_args({"./docs/a.md=fork", " docs/b.md =source", "././c.md=@" + merged.string(),
                                 "d.png=@" + binary.string()});
  ASSERT_TRUE(map) << map.error().text();
  // The words fork and source stay plain strings, while a local file becomes an object: content
  // for UTF-8 text, content_base64 for other bytes.
  EXPECT_EQ(json::compact(*map), json::compact(Json::parse(R"({"docs/a.md": "fork", "docs/b.md": "source",
      "c.md": {"content": "merged text\n"}, "d.png": {"content_base64": "iVBORw0KGgr//g=="}})")));
  EXPECT_EQ(parse_resolve_args({})->size(), 0u);
}

TEST_F(ResolveArgs, Refusals) {
  // This file is not created, so opening it fails with the system's own message.
  const std::string missing = (home.path() / "none.md").string();
  struct Case {
    std::vector<std::string> entries;
    std::string message;
  };
  // Choices are case-sensitive, so "Fork" is refused. An empty choice and a missing "=" get
  // different texts. Paths are cleaned before they are tested: " ./ " is left empty, and "./a.md"
  // collides with "a.md" even though the two entries differ as typed.
  const std::vector<Case> cases{
      {{"a.md=Fork"}, "--resolve a.md=Fork: the choice must be fork, source, or @<local file>. Nothing was sent."},
      {{"a.md="}, "--resolve a.md=: the choice must be fork, source, or @<local file>. Nothing was sent."},
      {{"a.md"}, "--resolve a.md: expected <path>=fork, <path>=source or <path>=@<local file>. Nothing was sent."},
      {{"=fork"}, "--resolve =fork: the path is empty. Nothing was sent."},
      {{" ./ =fork"}, "--resolve  ./ =fork: the path is empty. Nothing was sent."},
      {{"a.md=fork", "./a.md=source"}, "--resolve names a.md twice. Nothing was sent."},
      {{"a.md=@" + missing},
       "--resolve a.md: cannot read " + missing + ": No such file or directory. Nothing was sent."},
  };
  for (const Case& c : cases) {
    auto r = parse_resolve_args(c.entries);
    ASSERT_FALSE(r) << c.entries[0];
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST_F(ResolveArgs, MergedFileLimitHoldsForFilesAndFifos) {
  // 10 × 1024 × 1024 bytes. The limit is inclusive: a file of exactly this size passes and one
  // byte more is refused.
  constexpr std::size_t kLimit = 10'485'760;
  const fs::path at_limit = home.path() / "at.md";
  const fs::path over = home.path() / "over.md";
  for (const auto& [p, size] : {std::pair{at_limit, kLimit}, std::pair{over, kLimit + 1}}) {
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);  // sparse: zero bytes, valid UTF-8
  }
  auto ok = parse_resolve_args({"a.md=@" + at_limit.string()});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)["a.md"]["content"].get<std::string>().size(), kLimit);
  auto big = parse_resolve_args({"a.md=@" + over.string()});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(),
            "--resolve a.md: " + over.string() + " is over 10 MB, the most a merged file can be. Nothing was sent.");

  // A FIFO whose writer never stops: only one byte past the limit is read.
  std::signal(SIGPIPE, SIG_IGN);
  // A pipe has no size to look up beforehand, so the limit has to be enforced while reading.
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string chunk(65536, 'x');
    // The loop is bounded at twice the limit, 320 chunks of 65536 bytes, so it ends even if the
    // reader takes everything. With SIGPIPE ignored, a write to a closed pipe puts the stream in a
    // failed state, and the test on out stops the loop.
    for (std::size_t sent = 0; sent < 2 * kLimit && out; sent += chunk.size()) out << chunk;
  });
  auto piped = parse_resolve_args({"a.md=@" + fifo.string()});
  ASSERT_FALSE(piped);
  EXPECT_NE(piped.error().text().find("is over 10 MB"), std::string::npos);
  // Reading stopped early: the writer now fails on a pipe with no reader.
  writer.join();
}

}  // namespace
}  // namespace zw::repo
