// `activity` as the real binary against the fake wiki: the feed's request and its three output
// shapes, the identity subcommands' requests and bodies, the overview, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

// Runs the built binary once per command line and judges it from outside: exit status, the two
// output streams, and the requests the fake wiki recorded. A test scripts the wiki's replies
// first, then calls `activity()`, then compares `sent()` or `wiki.requests()` with what should
// have gone out. The request log grows across runs within a test, so a check on it covers each run
// since the start or the last `clear_requests()`. Human runs put summaries and hints on standard
// error, while JSON runs fold the hints into one envelope.
constexpr const char* kIdentities = "/api/users/me/activity/identities";

// The second commit belongs to acme/gone, which has no entry in "pages", so it shows whether the
// summary groups commits by the listed pages. The total counts just the listed one.
constexpr const char* kFeed = R"({
  "handle": "ada", "total": 1, "hint": "a quiet week",
  "range": {"since": "2026-01-01T00:00:00Z", "until": "2026-01-07T23:59:59Z"},
  "pages": [{"page": "acme/board", "count": 1, "title": "Board"}],
  "commits": [
    {"page": "acme/board", "committed_at": "2026-01-02T09:30:00Z", "short": "abc1234", "title": "Fix pads"},
    {"page": "acme/gone", "committed_at": "2026-01-03T10:00:00Z", "short": "fff0000", "title": "Not listed"}
  ]})";

// GoogleTest builds a new fixture for each test, so routes and recorded requests don't carry over
// from one test to the next.
class ActivityE2e : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // An unrouted request gets a 404, so a command that calls the wrong path fails instead of
  // passing unnoticed. A test that calls `fallback` again replaces this answer.
  void SetUp() override { wiki.fallback(Reply::json(404, R"({"error":"not found"})")); }
  // `words` is taken by value because the subcommand name is inserted in front of it. JSON mode is
  // switched on through the environment, so the command line is the same in both modes.
  CliResult activity(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "activity");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // One "METHOD target" string per request in arrival order, query included.
  std::vector<std::string> sent() const { return request_lines(wiki); }
};

// ---- the feed

TEST_F(ActivityE2e, TheFeedPrintsItsSummaryOnStandardErrorAndTheReplyOnStandardOutput) {
  // The route names the path alone, yet it answers the request below that carries
  // `?range=last-week`.
  wiki.route("GET", "/api/users/me/activity", Reply::json(200, kFeed));
  CliResult r = activity({});
  ASSERT_EQ(r.status, 0) << r;
  // With no words given, the range defaults to last-week.
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/users/me/activity?range=last-week"});
  // The summary, then the hints.
  EXPECT_TRUE(r.err.starts_with("commit activity: ada (2026-01-01 to 2026-01-07): 1 commit across 1 page\n"
                                "\nacme/board (1)  Board\n"
                                "  2026-01-02  abc1234  Fix pads\n"
                                "hint [ACTIVITY]: a quiet week\n"
                                "hint [ACTIVITY_REPORT]: the weekly Markdown report is this feed with --md "
                                "(server-rendered, paste-ready)\n"
                                "  $ zorv-wiki activity --range last-week --md\n"))
      << r;
  // Standard error leaves out the commit whose page is not listed, but standard output still has
  // it: the next check compares the whole reply, parsed, so spacing does not matter.
  EXPECT_EQ(r.err.find("Not listed"), std::string::npos) << r;
  EXPECT_EQ(parse_json(r.out), parse_json(kFeed));
}

TEST_F(ActivityE2e, DatesAndThePageReplaceTheRangeInTheQuery) {
  // A fallback rather than a route, because `--user` changes the path from case to case.
  wiki.fallback(Reply::json(200, R"({"total": 0, "pages": []})"));
  // Either date alone is enough to drop the default range, and `--md` keeps it and adds
  // `format=md`. A "/" is sent as %2F in the query and in the path, so the user "a/b" stays one
  // path segment.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--since", "2026-01-01", "--until", "2026-01-07", "--page", "acme/board"},
       "GET /api/users/me/activity?since=2026-01-01&until=2026-01-07&page=acme%2Fboard"},
      {{"--until", "2026-01-07"}, "GET /api/users/me/activity?until=2026-01-07"},
      {{"--range", "14d", "--user", "a/b"}, "GET /api/users/a%2Fb/activity?range=14d"},
      {{"--user", "ada-99", "--md"}, "GET /api/users/ada-99/activity?range=last-week&format=md"},
  };
  for (const auto& [words, request] : cases) {
    // Without this, `sent()` would also return the requests of the earlier cases.
    wiki.clear_requests();
    CliResult r = activity(words);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{request});
  }
  // The reply has neither handle nor range, so the summary shows "?" and two empty dates. Hints
  // follow it, hence the comparison of the first line alone.
  CliResult r = activity({"--since", "x"});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "commit activity: ? ( to ): 0 commits across 0 pages") << r;
}

TEST_F(ActivityE2e, AUserThatWouldMoveThePathIsRefusedBeforeAnythingIsSent) {
  // Percent-encoding passes dots unchanged, so these two would reach the URL as real path steps;
  // "a/b" has no such problem once encoded.
  for (const char* user : {"..", "."}) {
    CliResult r = activity({"--user", user});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(std::string("refused: '") + user + "' cannot stand as a path segment. Nothing was sent."),
              std::string::npos)
        << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(ActivityE2e, JsonModePrintsOnlyTheEnvelope) {
  wiki.route("GET", "/api/users/me/activity", Reply::json(200, kFeed));
  CliResult r = activity({}, /*json=*/true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "") << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(env["data"], parse_json(kFeed));
  // The output layer adds the reply's own hint after the command's two.
  const std::vector<std::string> got = hint_codes(env);
  // Stops the test here when hints are missing, since `begin() + 2` below would run past the end.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2),
            (std::vector<std::string>{"ACTIVITY", "ACTIVITY_REPORT"}));
  EXPECT_EQ(env["hints"][0]["message"], "a quiet week");

  // Routing the same path again replaces the earlier reply. Without a "hint" member the ACTIVITY
  // hint disappears and the command's own remains.
  wiki.route("GET", "/api/users/me/activity", Reply::json(200, R"({"total": 0})"));
  EXPECT_EQ(hint_codes(parse_json(activity({}, true).out)), std::vector<std::string>{"ACTIVITY_REPORT"});
}

TEST_F(ActivityE2e, MarkdownModePrintsTheReportAloneInBothModes) {
  // The report is the "markdown" string when there is one, or the raw body when the reply is plain
  // text. A "markdown" that is not a string prints as an empty line.
  const std::pair<Reply, std::string> cases[] = {
      {Reply::json(200, R"({"markdown": "# Week 1\n- fix", "hint": "h"})"), "# Week 1\n- fix\n"},
      {Reply::text(200, "# raw report"), "# raw report\n"},
      {Reply::json(200, R"({"markdown": 5})"), "\n"},
  };
  for (const auto& [reply, out] : cases) {
    wiki.route("GET", "/api/users/me/activity", reply);
    // `--md` wins over JSON mode: no envelope and no hints, even though the first reply carries
    // one.
    for (bool json : {false, true}) {
      CliResult r = activity({"--md"}, json);
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, out) << r;
      EXPECT_EQ(r.err, "") << r;
    }
  }
}

// A report that cannot be written fails with the write's own reason, short or long alike.
TEST_F(ActivityE2e, MarkdownThatCannotBeWrittenNamesTheReason) {
  // A short report can wait in an output buffer until the final flush, while a long one can fail
  // during the write itself; both must end in the same message.
  for (std::size_t size : {std::size_t{20}, std::size_t{100000}}) {
    wiki.route("GET", "/api/users/me/activity", Reply::text(200, std::string(size, '#')));
    // The word after the script becomes `$0` and the rest `$@`, so the shell runs the binary with
    // `activity --md`. `exec` makes the status the binary's own, and /dev/full fails every write
    // for lack of space.
    const std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", kZorvWikiBin, "activity", "--md"};
    CliResult r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").program("/bin/sh").run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, "error: writing standard output: No space left on device\n") << r;
  }
}

TEST_F(ActivityE2e, ARefusedFeedEndsWithTheErrorEnvelope) {
  wiki.route("GET", "/api/users/bob/activity", Reply::json(403, R"({"error":"admins only"})"));
  CliResult r = activity({"--user", "bob"}, true);
  EXPECT_EQ(r.status, 1) << r;
  // The error envelope goes to standard error, so a reader of standard output gets nothing.
  EXPECT_EQ(r.out, "") << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(env["status"], "error") << r;
  EXPECT_EQ(env["data"]["http_status"], 403);
  // Human mode prints no feed line before the error.
  CliResult human = activity({"--user", "bob"});
  EXPECT_EQ(human.status, 1) << human;
  EXPECT_EQ(human.err.find("commit activity"), std::string::npos) << human;
}

// ---- identities, sweep and overview

TEST_F(ActivityE2e, IdentitiesListsTheCount) {
  wiki.route("GET", kIdentities, Reply::json(200, R"({"identities": [{"kind": "email", "value": "x@y"}]})"));
  CliResult r = activity({"identities"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), std::vector<std::string>{std::string("GET ") + kIdentities});
  EXPECT_EQ(wiki.requests()[0].body, "");
  const Json env = parse_json(r.out);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"IDENTITIES"});
  // The reply names no account email, and the message says "unknown" in its place.
  EXPECT_EQ(env["hints"][0]["message"],
            "1 claimed email beyond the account email (unknown); claim another with `zorv-wiki activity claim "
            "--email <addr>`");
}

TEST_F(ActivityE2e, ClaimAndUnclaimSendTheIdentityBody) {
  // Two replies for one route are served in order: the first claim gets 0, the second 1.
  wiki.route("POST", kIdentities, {Reply::json(200, R"({"backfilled": 0})"), Reply::json(200, R"({"backfilled": 1})")});
  wiki.route("DELETE", kIdentities, Reply::json(200, R"({"removed": true})"));
  const Json zero = parse_json(activity({"claim", "--email", "A@b.example"}, true).out);
  const Json one = parse_json(activity({"claim", "--email", "A@b.example"}, true).out);
  EXPECT_EQ(hint_codes(zero), (std::vector<std::string>{"IDENTITY_CLAIMED", "IDENTITY_BACKFILLED"}));
  EXPECT_EQ(zero["hints"][0]["message"], "commits authored as A@b.example now attribute to your account");
  // A count of zero still yields the backfill hint, and takes the plural; one takes the singular.
  EXPECT_EQ(zero["hints"][1]["message"], "0 existing commits re-attributed immediately");
  EXPECT_EQ(one["hints"][1]["message"], "1 existing commit re-attributed immediately");

  CliResult un = activity({"unclaim", "--email", "A@b.example"}, true);
  ASSERT_EQ(un.status, 0) << un;
  EXPECT_EQ(hint_codes(parse_json(un.out)), std::vector<std::string>{"IDENTITY_REMOVED"});

  const std::vector<Request> reqs = wiki.requests();
  // Must stop on a wrong count, because `reqs[2]` is read below.
  ASSERT_EQ(reqs.size(), 3u);
  for (const Request& q : reqs) {
    // The DELETE carries the same body as the two claims, with the address in the letter case it
    // was typed in.
    EXPECT_EQ(q.target, kIdentities);
    // Kind before value, as bytes.
    EXPECT_EQ(q.body, R"({"kind":"email","value":"A@b.example"})") << q.method;
    EXPECT_EQ(q.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(reqs[2].method, "DELETE");
}

TEST_F(ActivityE2e, SweepPostsAnEmptyObjectAndPrintsTheReply) {
  wiki.route("POST", "/api/admin/activity/sweep", Reply::json(200, R"({"scanned": 4, "inserted": 2})"));
  CliResult r = activity({"sweep"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, "{}");
  EXPECT_EQ(parse_json(r.out), parse_json(R"({"scanned": 4, "inserted": 2})"));
  EXPECT_NE(r.err.find("sweep ran (scanned/inserted above)"), std::string::npos) << r;
}

TEST_F(ActivityE2e, OverviewPrintsItsLinesAndTheUnattributedHint) {
  constexpr const char* kOverview = R"({
    "totals": {"commits": 9, "authors": 2, "pages": 3, "unattributed": 1},
    "unresolved": [{"email": "x@y", "name": "X", "commits": 1, "last_at": "2026-01-04T08:00:00Z"}]})";
  wiki.route("GET", "/api/admin/activity", Reply::json(200, kOverview));
  CliResult r = activity({"overview"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/admin/activity"});
  // The whole stream is compared, so an extra line fails too. The timestamp is cut to its date,
  // and the row and hint use the singular for 1.
  EXPECT_EQ(r.err,
            "activity: 9 commits, 2 authors, 3 pages, 1 unattributed author emails\n"
            "\nunattributed author emails (claim yours):\n"
            "  x@y  X  (1 commit, last 2026-01-04)\n"
            "hint [ACTIVITY_UNRESOLVED_AUTHORS]: 1 author email is not attributed to any account; whoever owns one "
            "claims it\n"
            "  $ zorv-wiki activity claim --email <addr>\n")
      << r;

  CliResult json = activity({"overview"}, true);
  ASSERT_EQ(json.status, 0) << json;
  EXPECT_EQ(json.err, "") << json;
  const Json env = parse_json(json.out);
  EXPECT_EQ(env["data"], parse_json(kOverview));
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"ACTIVITY_UNRESOLVED_AUTHORS"});
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki activity claim --email <addr>");

  // Nothing unattributed means no hint at all.
  wiki.route("GET", "/api/admin/activity", Reply::json(200, R"({"totals": {"unattributed": 0}})"));
  EXPECT_EQ(hint_codes(parse_json(activity({"overview"}, true).out)), std::vector<std::string>{});
}

TEST_F(ActivityE2e, ARefusalOfAnySubcommandEndsWithTheErrorEnvelope) {
  // One fallback refuses every path and method the five subcommands use.
  wiki.fallback(Reply::json(403, R"({"error":"forbidden"})"));
  const std::vector<std::string> lines[] = {
      {"identities"}, {"claim", "--email", "a@b"}, {"unclaim", "--email", "a@b"}, {"sweep"}, {"overview"}};
  for (const auto& words : lines) {
    CliResult r = activity(words, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["status"], "error") << r;
    EXPECT_EQ(env["data"]["http_status"], 403) << r;
  }
  // Five refusals and five requests: a 403 is not retried.
  EXPECT_EQ(wiki.request_count(), 5u);
}

}  // namespace
}  // namespace zw::test
