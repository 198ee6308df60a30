// The `activity` grammar through the real parser, and what the feed and the identity
// operations build from their arguments and from a reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "args/args.h"
#include "commands/activity/activity_args.h"
#include "commands/activity/activity_run.h"
#include "support/json_util.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using activity::ActivityCommand;

// Puts the command name in front, so the tables below list just the words that follow `activity`.
Words line(const Words& words) {
  Words w{"activity"};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// A broken fixture marks the test as failed but does not stop it; the caller goes on with a null
// value.
Json reply(std::string_view text) {
  auto j = json::parse(text);
  if (!j) ADD_FAILURE() << "fixture is not JSON: " << text;
  return j ? *j : Json();
}

// Reduces hints to their codes in order, so that one comparison checks both which hints came and
// their sequence.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

TEST(ActivityGrammar, AcceptedLinesYieldTheirRecords) {
  // With no range on the line the grammar supplies `last-week`, so the expected record has to
  // carry it.
  Activity bare;
  bare.range = "last-week";
  EXPECT_EQ(as<Activity>(parsed(line({}))), bare);

  // The default range stays in the record next to `since`. Leaving it out of the request is the
  // work of `feed_query`, tested further down.
  Activity since_only = bare;
  since_only.since = "2026-01-01";
  EXPECT_EQ(as<Activity>(parsed(line({"--since", "2026-01-01"}))), since_only);

  // Values travel as typed: no range key list, no date or address check.
  Activity all;
  all.range = "14d";
  all.page = "acme/board";
  all.user = "a/b";
  all.md = true;
  EXPECT_EQ(as<Activity>(parsed(line({"--range", "14d", "--page", "acme/board", "--user", "a/b", "--md"}))), all);

  // The address keeps its spaces and capitals, `--md` is accepted ahead of the subcommand, and
  // `--email=x` equals the two-word form. The loop compares the subcommand record alone, so the
  // `--md` flag itself is not checked here.
  const std::pair<Words, ActivityCommand> subcommands[] = {
      {{"claim", "--email", " A@B "}, activity::Claim{" A@B "}},
      {{"--md", "claim", "--email", "a@b"}, activity::Claim{"a@b"}},
      {{"identities"}, activity::Identities{}},
      {{"unclaim", "--email=x"}, activity::Unclaim{"x"}},
      {{"sweep"}, activity::Sweep{}},
      {{"overview"}, activity::Overview{}},
  };
  for (const auto& [words, command] : subcommands) {
    Activity a = as<Activity>(parsed(line(words)));
    EXPECT_EQ(a.command, command) << show(words);
  }
}

// Covers a missing required option, an option or word the subcommand does not take, two options
// that exclude each other, and an option without its value.
TEST(ActivityGrammar, RefusedLinesNameTheirFault) {
  const std::pair<Words, std::string> refusals[] = {
      {{"claim"}, "error: the following required arguments were not provided:\n  --email <EMAIL>"},
      {{"unclaim"}, "error: the following required arguments were not provided:\n  --email <EMAIL>"},
      {{"identities", "--email", "x"}, "error: unexpected argument '--email' found"},
      {{"sweep", "x"}, "error: unexpected argument 'x' found"},
      {{"--range", "week", "--until", "2026-01-07"},
       "error: the argument '--until <UNTIL>' cannot be used with '--range <RANGE>'"},
      {{"--user"}, "error: a value is required for '--user <USER>' but none was supplied"},
  };
  for (const auto& [words, text] : refusals) {
    args::Exit e = refused(line(words));
    EXPECT_EQ(e.status, 2) << show(words);
    // Compares just the start of the message, as long as the expected text, so whatever the parser
    // prints after it may change without breaking the test.
    EXPECT_EQ(e.text.substr(0, text.size()), text) << show(words) << "\n" << e.text;
  }
}

// Hands the reader an empty set of matches directly, without the parser, to reach its own refusal.
TEST(ActivityGrammar, TheReaderWithoutASubcommandSaysSo) {
  args::Matches none;
  auto r = activity::activity_claim_from_matches(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a subcommand is required but one was not provided");
}

// The range is a fallback: it is sent when neither `since` nor `until` is given and left out as
// soon as one of them is. The order is since, until, page, format, with `format=md` present just
// when `md` is set.
TEST(ActivityFeed, QueryPartsComeInTheirOrder) {
  using O = std::optional<std::string>;
  struct Case {
    O since, until, page;
    bool md;
    std::string query;
  };
  const Case cases[] = {
      {{}, {}, {}, false, "?range=last-week"},
      {"2026-01-01", "2026-01-07", "acme/board", false, "?since=2026-01-01&until=2026-01-07&page=acme%2Fboard"},
      {{}, "2026-01-07", {}, false, "?until=2026-01-07"},
      {"2026-01-01", {}, {}, true, "?since=2026-01-01&format=md"},
      {{}, {}, "my page", true, "?range=last-week&page=my%20page&format=md"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(activity::feed_query("last-week", c.since, c.until, c.page, c.md).text(), c.query) << c.query;
  // The range is percent-encoded as well. A bare `&` would start a new query part, so `a b&c`
  // becomes `a%20b%26c`.
  EXPECT_EQ(activity::feed_query("a b&c", {}, {}, {}, false).text(), "?range=a%20b%26c");
}

// Without a user the path uses `me`. A slash in a user name is encoded as `%2F`, because a plain
// one would split the name into two segments and address another route.
TEST(ActivityFeed, TheUserStaysOneSegment) {
  const PathQuery q = build_query_string({{"range", "x"}});
  EXPECT_EQ(activity::feed_path(std::nullopt, q)->text(), "/api/users/me/activity?range=x");
  EXPECT_EQ(activity::feed_path("ada-99", q)->text(), "/api/users/ada-99/activity?range=x");
  EXPECT_EQ(activity::feed_path("a/b", q)->text(), "/api/users/a%2Fb/activity?range=x");
  // Dots need no encoding, so escaping cannot neutralise these two names: URL handling resolves
  // `.` and `..` as steps in the path. They are refused before a request is made.
  for (const char* moves : {".", ".."}) {
    auto r = activity::feed_path(std::string(moves), q);
    ASSERT_FALSE(r) << moves;
    EXPECT_EQ(r.error().text(), fmt::format("refused: '{}' cannot stand as a path segment. Nothing was sent.", moves));
  }
}

// The date is the first ten bytes, and a shorter text comes back whole. In `123456789é` the
// two-byte letter fills bytes 9 and 10, counted from zero, so a cut at ten would split it and the
// text is returned uncut. In `1234567890é` the letter starts at byte 10 and the cut is clean.
TEST(ActivityFeed, DatePartCutsOnlyOnACharacterBoundary) {
  const std::pair<std::string, std::string> cases[] = {
      {"2026-01-05T10:00:00Z", "2026-01-05"},
      {"2026-01-05", "2026-01-05"},
      {"2026-01-05Z", "2026-01-05"},
      {"", ""},
      {"123456789\xc3\xa9x", "123456789\xc3\xa9x"},  // byte 10 continues the é
      {"1234567890\xc3\xa9", "1234567890"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(activity::date_part(in), out) << in;
}

// The `pages` array decides which groups appear and in what order. Commits for `acme/other` and
// for the numeric page 5 match no listed page and are left out.
TEST(ActivityFeed, LinesGroupTheCommitsUnderTheirPages) {
  const Json r = reply(R"({
    "handle": "ada", "total": 1,
    "range": {"since": "2026-01-01T00:00:00Z", "until": "2026-01-07"},
    "pages": [{"page": "acme/board", "count": 2, "title": "Board"}, {"page": "acme/none", "count": "3"}],
    "commits": [
      {"page": "acme/board", "committed_at": "2026-01-02T09:30:00Z", "short": "abc1234", "title": "Fix pads"},
      {"page": "acme/other", "committed_at": "2026-01-03", "short": "zzz", "title": "Elsewhere"},
      {"page": 5, "short": "num"},
      {"page": "acme/board", "title": "Bare"}
    ]})");
  // The heading takes its number from `total`, hence "1 commit" although the array holds four. The
  // count "3" is a string and falls back to 0. The commit without a date leaves that column empty,
  // which gives the four spaces before the `?` of its missing short id.
  EXPECT_EQ(activity::feed_lines(r),
            "commit activity: ada (2026-01-01 to 2026-01-07): 1 commit across 2 pages\n"
            "\nacme/board (2)  Board\n"
            "  2026-01-02  abc1234  Fix pads\n"
            "    ?  Bare\n"
            "\nacme/none (0)  \n");
}

// A wrong type is treated like a missing field, also when the whole reply is an array. A string
// "5" gives 0 commits, while 2.0 is accepted as 2. The page entry 7 still counts as a page and
// shows as `?`, yet the commit whose page is really "?" is not grouped under it: the placeholder
// is for display and is not used for matching.
TEST(ActivityFeed, MissingOrMistypedFieldsTakeTheirFallbacks) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "commit activity: ? ( to ): 0 commits across 0 pages\n"},
      {R"({"raw": "<html>"})", "commit activity: ? ( to ): 0 commits across 0 pages\n"},
      {R"({"total": "5", "handle": 7, "range": "week", "pages": {}})",
       "commit activity: ? ( to ): 0 commits across 0 pages\n"},
      {R"({"total": 2.0, "pages": [7], "commits": [{"page": "?"}]})",
       "commit activity: ? ( to ): 2 commits across 1 page\n\n? (0)  \n"},
      {"[1,2]", "commit activity: ? ( to ): 0 commits across 0 pages\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(activity::feed_lines(reply(in)), out) << in;
}

// `raw` wins over `markdown` when it is a string. The number 1 is passed over in favour of
// `markdown`, and with neither usable the result is empty.
TEST(ActivityFeed, MarkdownAndHints) {
  EXPECT_EQ(activity::feed_markdown(reply(R"({"raw": "# r", "markdown": "# m"})")), "# r");
  EXPECT_EQ(activity::feed_markdown(reply(R"({"raw": 1, "markdown": "# m"})")), "# m");
  EXPECT_EQ(activity::feed_markdown(reply(R"({"markdown": null})")), "");

  // The pointer to the report is present even for an empty reply. A string `hint` from the wiki
  // goes in front of it as its own hint without a command; the number 3 is ignored.
  const Hints plain = activity::feed_hints(reply("{}"));
  EXPECT_EQ(codes(plain), std::vector<std::string>{"ACTIVITY_REPORT"});
  EXPECT_EQ(plain[0].cmd, "zorv-wiki activity --range last-week --md");
  const Hints with = activity::feed_hints(reply(R"({"hint": "quiet week"})"));
  EXPECT_EQ(codes(with), (std::vector<std::string>{"ACTIVITY", "ACTIVITY_REPORT"}));
  EXPECT_EQ(with[0].message, "quiet week");
  EXPECT_FALSE(with[0].cmd);
  EXPECT_EQ(codes(activity::feed_hints(reply(R"({"hint": 3})"))), std::vector<std::string>{"ACTIVITY_REPORT"});
}

// The count is the length of `identities`, or 0 when that is not an array, and picks "email" or
// "emails". An account address that is null reads as (unknown).
TEST(ActivityIdentities, HintsCountAndFallBack) {
  const std::pair<std::string, std::string> identities[] = {
      {R"({"identities": [{"value": "x@y"}], "account_email": "a@b"})",
       "1 claimed email beyond the account email a@b; claim another with `zorv-wiki activity claim --email <addr>`"},
      {R"({"identities": "x", "account_email": null})",
       "0 claimed emails beyond the account email (unknown); claim another with `zorv-wiki activity claim --email "
       "<addr>`"},
  };
  for (const auto& [in, message] : identities) {
    const Hints h = activity::identities_hints(reply(in));
    // Stops this test on a mismatch, since the next line indexes the first hint.
    ASSERT_EQ(codes(h), std::vector<std::string>{"IDENTITIES"});
    EXPECT_EQ(h[0].message, message);
  }

  // A `backfilled` that is missing or a string adds no second hint.
  EXPECT_EQ(codes(activity::claim_hints(reply("{}"), "a@b")), std::vector<std::string>{"IDENTITY_CLAIMED"});
  EXPECT_EQ(codes(activity::claim_hints(reply(R"({"backfilled": "1"})"), "a@b")),
            std::vector<std::string>{"IDENTITY_CLAIMED"});
  // Being a number is what counts, not being above zero: 0 still produces the second hint, worded
  // in the plural.
  const std::pair<std::string, std::string> backfills[] = {
      {R"({"backfilled": 1})", "1 existing commit re-attributed immediately"},
      {R"({"backfilled": 0})", "0 existing commits re-attributed immediately"},
  };
  for (const auto& [in, message] : backfills) {
    const Hints h = activity::claim_hints(reply(in), " A@B");
    ASSERT_EQ(codes(h), (std::vector<std::string>{"IDENTITY_CLAIMED", "IDENTITY_BACKFILLED"})) << in;
    // Two spaces before the address are right: the argument `" A@B"` goes into the message
    // untrimmed.
    EXPECT_EQ(h[0].message, "commits authored as  A@B now attribute to your account");
    EXPECT_EQ(h[1].message, message);
  }
}

// Each author line is built from whatever fields are there. A missing name leaves its column
// empty, which is why four spaces stand before the bracket; a missing email or date shows `?`; the
// string "4" counts as 0 commits.
TEST(ActivityOverview, LinesListTheUnattributedAuthors) {
  const Json r = reply(R"({
    "totals": {"commits": 12, "authors": 3, "pages": 2, "unattributed": 2},
    "unresolved": [
      {"email": "x@y", "name": "X Y", "commits": 1, "last_at": "2026-01-04T08:00:00Z"},
      {"commits": "4"},
      {"email": "z@w", "commits": 0, "last_at": "2026-01-05"}
    ]})");
  EXPECT_EQ(activity::overview_lines(r),
            "activity: 12 commits, 3 authors, 2 pages, 2 unattributed author emails\n"
            "\nunattributed author emails (claim yours):\n"
            "  x@y  X Y  (1 commit, last 2026-01-04)\n"
            "  ?    (0 commits, last ?)\n"
            "  z@w    (0 commits, last 2026-01-05)\n");
  // The summary line depends on the `totals` key being present, whatever its type. Without the key
  // it is left out; with null it is printed with zeros. The author list needs a non-empty array.
  EXPECT_EQ(activity::overview_lines(reply(R"({"unresolved": []})")), "");
  EXPECT_EQ(activity::overview_lines(reply(R"({"totals": null, "unresolved": {}})")),
            "activity: 0 commits, 0 authors, 0 pages, 0 unattributed author emails\n");
  // The two parts are independent: with authors but no `totals`, the list appears alone and keeps
  // its leading blank line.
  EXPECT_EQ(activity::overview_lines(reply(R"({"unresolved": [{"email": "q"}]})")),
            "\nunattributed author emails (claim yours):\n  q    (0 commits, last ?)\n");
}

// The hint is driven by `totals.unattributed`, not by the `unresolved` list. Both the noun and the
// verb follow the number: "1 author email is", "3 author emails are".
TEST(ActivityOverview, TheHintFollowsTheUnattributedCount) {
  const Hints one = activity::overview_hints(reply(R"({"totals": {"unattributed": 1}})"));
  ASSERT_EQ(codes(one), std::vector<std::string>{"ACTIVITY_UNRESOLVED_AUTHORS"});
  EXPECT_EQ(one[0].message, "1 author email is not attributed to any account; whoever owns one claims it");
  EXPECT_EQ(one[0].cmd, "zorv-wiki activity claim --email <addr>");
  EXPECT_EQ(activity::overview_hints(reply(R"({"totals": {"unattributed": 3}})"))[0].message,
            "3 author emails are not attributed to any account; whoever owns one claims it");
  // Zero, a string, a missing `totals` and a `totals` that is an array all mean no hint.
  for (const char* none : {R"({"totals": {"unattributed": 0}})", R"({"totals": {"unattributed": "2"}})", "{}",
                           R"({"totals": [2]})"})
    EXPECT_TRUE(activity::overview_hints(reply(none)).empty()) << none;
}

}  // namespace
}  // namespace zw::cli::test
