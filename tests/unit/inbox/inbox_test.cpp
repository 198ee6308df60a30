/*
 * Checks the inbox handler at two levels: pure helpers (id splitting, truncation, status suffix,
 * row order) are called directly, and whole runs go through `run_inbox` against a scripted HTTP
 * server. A handler test first gives `wiki` the replies for a route, then runs an `Inbox` value
 * with `client`, then compares the text in the memory streams and the requests that `wiki`
 * recorded. The recorded requests matter as much as the output, since several rules are about what
 * is sent or not sent. Request counts and positions build up within a test until `clear_requests`.
 */
#include "commands/inbox/inbox_run.h"

#include <chrono>

#include <gtest/gtest.h>

#include "core/package/time_stamp.h"
#include "handler_fixture.h"

namespace zw::inbox {
namespace {

using test::Reply;

// A time stamp `ago` before the real clock's now.
std::string stamp_ago(std::chrono::seconds ago) {
  // The rows are rendered against the real clock a moment later, so callers pick ages well inside
  // a unit. 150 minutes leaves half an hour before "2h ago" would turn into "3h ago".
  return pkg_detail::format_iso8601(std::chrono::system_clock::now() - ago);
}

// Sets the sort only; the other fields keep the defaults of `Inbox`. One such default shows up as
// `limit=50` in the request of the golden test.
Inbox listing(std::string sort = "unread-first") {
  Inbox args;
  args.sort = std::move(sort);
  return args;
}

// Empty pieces vanish, so "5,,6" gives 5 and 6, and a leading plus is accepted, so "+8" gives 8.
// Duplicates stay: 5 is listed twice in the result. The trim also covers the wide space U+3000,
// not just ASCII blanks.
TEST(SplitNotificationIds, CutsAtCommasTrimsAndKeepsOrder) {
  auto ids = split_notification_ids({"5,,6", " 7 ", "+8,5", "\u30009\u3000", ""});
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{5, 6, 7, 8, 5, 9}));
  // Input with nothing but blanks and commas is a success with an empty list, not an error.
  // Refusing an empty selection is left to the `read` run, which the case with `{""}` in
  // ReadRefusalsSendNothing covers.
  auto none = split_notification_ids({"", " , ,"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// One bad piece fails the whole call, and the message quotes that piece after trimming, not the
// full argument: "3, 4.0 ,5" is reported as '4.0'. A blank inside a piece does not split it, so "1
// 2" is refused as one piece. 18446744073709551616 is 2^64, one more than a 64-bit unsigned id can
// hold.
TEST(SplitNotificationIds, RefusesAPieceThatIsNotAnId) {
  for (auto [value, piece] : std::vector<std::pair<std::string, std::string>>{
           {"5,x", "x"}, {"1 2", "1 2"}, {"-1", "-1"}, {" +", "+"}, {"18446744073709551616", "18446744073709551616"},
           {"3, 4.0 ,5", "4.0"}}) {
    auto ids = split_notification_ids({value});
    ASSERT_FALSE(ids) << value;
    EXPECT_EQ(ids.error().text(),
              "'" + piece +
                  "' is not a notification id. Pass ids space- or comma-separated: `--ids 1189 1187 1185` or "
                  "`--ids 1189,1187,1185` (ids are in the listing: zorv-wiki inbox)");
  }
}

// The three dots count towards the limit: 91 characters cut to 90 become 87 characters plus "...".
// Each accented letter takes two bytes in UTF-8, so five of them fit a limit of 5 although they
// fill ten bytes, and six become two letters plus the dots. With a limit of 2 the dots are still
// written whole, so the result is then longer than the limit.
TEST(TruncateChars, CountsCharactersNotBytes) {
  const std::string ninety(90, 'a');
  EXPECT_EQ(truncate_chars(ninety, 90), ninety);
  EXPECT_EQ(truncate_chars(ninety + "b", 90), std::string(87, 'a') + "...");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9...");
  EXPECT_EQ(truncate_chars("abcdef", 2), "...");
}

// Fields of the wrong JSON type count as absent: the number 7 gives no status, and the string
// "true" does not switch progress on. `in_progress_by` is looked at only once `in_progress` is the
// boolean true, and an empty name leaves the bare "in progress".
TEST(IssueStatusSuffix, JoinsStatusAndProgress) {
  struct Case {
    const char* row;
    const char* suffix;
  } cases[] = {
      {R"({})", ""},
      {R"({"issue_status":"open"})", " (open)"},
      {R"({"issue_status":""})", ""},
      {R"({"issue_status":7,"in_progress":true})", " (in progress)"},
      {R"({"in_progress":true,"in_progress_by":"ana"})", " (in progress by ana)"},
      {R"({"in_progress":true,"in_progress_by":""})", " (in progress)"},
      {R"({"in_progress":"true","in_progress_by":"ana"})", ""},
      {R"({"issue_status":"open","in_progress":true,"in_progress_by":"ana"})", " (open, in progress by ana)"},
  };
  for (const Case& c : cases) EXPECT_EQ(issue_status_suffix(Json::parse(c.row)), c.suffix) << c.row;
}

// Adds a `run` that folds both outcomes into one int. A handler that printed an HTTP failure
// itself returns its own status, 1 in these tests, while an error handed back to the caller
// becomes -1 with its text in `error`.
class InboxTest : public test::HandlerTest {
 protected:
  // Runs the listing or `read` over in-memory streams; returns the exit status.
  int run(const Inbox& args, bool json_output, test::Streams& io) {
    auto status = run_inbox(args, client, json_output, io.out, io.err, io.json);
    if (!status) {
      error = status.error().text();
      return -1;
    }
    return *status;
  }
  // Set only when `run` returns -1 and not cleared by a later success, so read it only right after
  // a failing run.
  std::string error;
};

// Pins the full text layout with three rows: one complete and unread, one read and muted, one with
// almost nothing usable. The header numbers come from the reply, not from the rows: it says 4
// unread and 12 shown although one row is unread and three are printed.
TEST_F(InboxTest, TextListingGolden) {
  Json feed = {{"unread", 4}, {"total", 12}, {"notifications", Json::array()}};
  // The title has 91 characters, one over the limit, so it prints as 87 characters plus dots. The
  // reason "watcher" is shown as "watching".
  feed["notifications"].push_back({{"id", 1189},
                                   {"read", false},
                                   {"ref", "ana/board#3"},
                                   {"type", "issue_commented"},
                                   {"actor", "bo"},
                                   {"created_at", stamp_ago(std::chrono::minutes(150))},
                                   {"reason", "watcher"},
                                   {"title", std::string(91, 't')},
                                   {"issue_status", "open"},
                                   {"in_progress", true},
                                   {"in_progress_by", "cy"}});
  // With no actor the row says "by someone". The title has exactly 90 characters and stays whole.
  // The apostrophe in the ref checks shell quoting: the printed command must close the quote,
  // escape the apostrophe and open the quote again, or it could not be pasted into a shell.
  feed["notifications"].push_back({{"id", 1187},
                                   {"read", true},
                                   {"ref", "it's/a#1"},
                                   {"type", "issue_closed"},
                                   {"created_at", stamp_ago(std::chrono::hours(24 * 3 + 5))},
                                   {"reason", "mention"},
                                   {"status", "skipped"},
                                   {"last_error", "muted (ignore) by page rule"},
                                   {"title", std::string(90, 'u')}});
  // Each unusable field falls back on its own: id -4 prints as 0, a numeric time prints no age,
  // and an empty reason or title drops its part. A row without `read` is shown as read. The
  // separators around the missing age stay, hence the four spaces before "(id 0)".
  feed["notifications"].push_back({{"id", -4}, {"created_at", 17}, {"reason", ""}, {"title", ""}});
  wiki.route("GET", "/api/me/notifications", Reply::json(200, feed.dump()));

  test::Streams io(false);
  ASSERT_EQ(run(listing(), false, io), 0) << error;
  EXPECT_EQ(io.out.text,
            "4 unread account-wide (12 shown on this page, unread first)\n"
            "\n"
            "[unread] ana/board#3  issue_commented (open, in progress by cy)  by bo  2h ago  [watching]  (id 1189)\n"
            "  \"" + std::string(87, 't') + "...\"\n"
            "  -> zorv-wiki issue view 'ana/board#3'\n"
            "[read  ] it's/a#1  issue_closed  by someone  3d ago  [mention]  (id 1187)\n"
            "  [no email: ignore] (page muted; this reached the inbox because it is about you)\n"
            "  \"" + std::string(90, 'u') + "\"\n"
            "  -> zorv-wiki issue view 'it'\\''s/a#1'\n"
            "[read  ] ?  event  by someone    (id 0)\n"
            "  -> zorv-wiki issue view '?'\n"
            "\n"
            "After acting: comment on each issue with what you did\n"
            "(zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>), close what is\n"
            "resolved (the server nudges with ISSUE_MAYBE_RESOLVED), then: zorv-wiki inbox read --all\n"
            "The full watch-and-close doctrine is the zorv/wiki-issue-loop skill.\n");
  EXPECT_EQ(io.err.text, "");
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/me/notifications?limit=50");
}

// An `unread` count that is missing or is a string, such as "2", counts as 0. That is why the
// first header says 0 unread even though its row is unread. The two replies are handed out in
// order, one for each run.
TEST_F(InboxTest, OrderNoteAndLoopNoteFollowTheRows) {
  // Every row unread: no order note. Every row read: no loop note, and the count is the rows'.
  wiki.route("GET", "/api/me/notifications",
             {Reply::json(200, R"({"notifications":[{"id":1,"read":false,"ref":"a/b#1"}]})"),
              Reply::json(200, R"({"unread":"2","notifications":[{"id":2,"read":true,"ref":"a/b#2"}]})")});
  test::Streams first(false);
  ASSERT_EQ(run(listing("newest"), false, first), 0) << error;
  EXPECT_TRUE(first.out.text.starts_with("0 unread account-wide (1 shown on this page)\n\n")) << first.out.text;
  EXPECT_NE(first.out.text.find("After acting"), std::string::npos);

  test::Streams second(false);
  ASSERT_EQ(run(listing("newest"), false, second), 0) << error;
  EXPECT_EQ(second.out.text,
            "0 unread account-wide (1 shown on this page, newest first)\n\n"
            "[read  ] a/b#2  event  by someone    (id 2)\n"
            "  -> zorv-wiki issue view 'a/b#2'\n");
}

// The sort is a stable split in two groups, so rows keep the server's order inside each group: 2,
// 4, then 1, 3, 5. Only the boolean false makes a row unread; row 3 without the field and row 5
// with the string "false" stay in the second group.
TEST_F(InboxTest, UnreadRowsRiseStablyUnlessNewest) {
  const Json rows = Json::parse(R"([{"id":1,"read":true},{"id":2,"read":false},{"id":3},{"id":4,"read":false},
                                    {"id":5,"read":"false"}])");
  const Json reply = {{"notifications", rows}};
  auto ids = [](const std::vector<Json>& v) {
    std::vector<int> out;
    for (const Json& r : v) out.push_back(r["id"].get<int>());
    return out;
  };
  EXPECT_EQ(ids(inbox_rows(reply, listing())), (std::vector<int>{2, 4, 1, 3, 5}));
  EXPECT_EQ(ids(inbox_rows(reply, listing("newest"))), (std::vector<int>{1, 2, 3, 4, 5}));
}

// The type filter runs on the client and is exact: "Issue_closed" and the row without a type are
// dropped, and the request carries no type. `shown` still repeats the server's total of 40 with
// two rows left. Kept rows pass through whole, including the unknown field `x`.
TEST_F(InboxTest, JsonResultKeepsTheServerTotalAndAddsTheLoopHint) {
  wiki.route("GET", "/api/me/notifications",
             Reply::json(200, R"({"unread":3,"total":40,"notifications":[
               {"id":1,"read":true,"type":"issue_closed","x":[1]},
               {"id":2,"read":false,"type":"issue_closed"},
               {"id":3,"read":false,"type":"Issue_closed"},
               {"id":4,"read":false}]})"));
  Inbox args = listing();
  args.type_filter = "issue_closed";
  // This flag only adds `unread=1` to the request. The server's rows are not filtered again by it,
  // so the read row 1 stays in the result, sorted after row 2.
  args.unread = true;
  args.limit = 500;
  test::Streams io(false);  // ZORV_WIKI_JSON may be off: the listing's --json decides
  ASSERT_EQ(run(args, true, io), 0) << error;
  EXPECT_EQ(io.out.text, R"({
  "status": "ok",
  "data": {
    "unread": 3,
    "shown": 40,
    "sort": "unread-first",
    "notifications": [
      {
        "id": 2,
        "read": false,
        "type": "issue_closed"
      },
      {
        "id": 1,
        "read": true,
        "type": "issue_closed",
        "x": [
          1
        ]
      }
    ]
  },
  "hints": [
    {
      "level": "info",
      "code": "INBOX_LOOP",
      "message": "after acting: comment on each issue with what you did (`zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>`), close what is resolved (the server nudges with ISSUE_MAYBE_RESOLVED), then mark read. Full doctrine: the zorv/wiki-issue-loop skill",
      "cmd": "zorv-wiki inbox read --all"
    }
  ]
}
)");
  EXPECT_EQ(wiki.requests().at(0).target, "/api/me/notifications?unread=1&limit=500");
}

// Three ways to end up with no rows: the filter removes the only one, `notifications` is not an
// array, or the array is empty. Text mode then prints one line without counts, even when the reply
// has a total of 9. JSON mode keeps the normal envelope but leaves out `hints`.
TEST_F(InboxTest, EmptyPages) {
  wiki.route("GET", "/api/me/notifications",
             {Reply::json(200, R"({"total":9,"notifications":[{"type":"issue_created","read":false}]})"),
              Reply::json(200, R"({"notifications":"none"})"), Reply::json(200, R"({"notifications":[]})")});
  Inbox filtered = listing();
  filtered.type_filter = "issue_closed";
  test::Streams text(false);
  ASSERT_EQ(run(filtered, false, text), 0) << error;
  EXPECT_EQ(text.out.text, "inbox empty\n");

  Inbox unread = listing("newest");
  unread.unread = true;
  test::Streams text_unread(false);
  ASSERT_EQ(run(unread, false, text_unread), 0) << error;
  EXPECT_EQ(text_unread.out.text, "inbox empty (no unread)\n");

  test::Streams json(true);
  ASSERT_EQ(run(unread, true, json), 0) << error;
  EXPECT_EQ(json.out.text,
            "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"unread\": 0,\n    \"shown\": 0,\n    \"sort\": \"newest\",\n"
            "    \"notifications\": []\n  }\n}\n");
}

// The listing treats a 404 as a failure with status 1. The error is printed as JSON because the
// streams are in JSON mode, although the listing's own JSON argument is false here. It goes to
// stderr, so stdout stays empty for a caller that pipes it.
TEST_F(InboxTest, AFeed404IsAnHttpError) {
  wiki.route("GET", "/api/me/notifications", Reply::json(404, R"({"error":"nope"})"));
  test::Streams io(true);
  EXPECT_EQ(run(listing(), false, io), 1);
  EXPECT_EQ(io.out.text, "");
  auto printed = json::parse(io.err.text);
  ASSERT_TRUE(printed) << io.err.text;
  EXPECT_EQ((*printed)["status"], "error");
  EXPECT_EQ((*printed)["data"]["http_status"], 404);
  EXPECT_EQ((*printed)["data"]["response"]["error"], "nope");
}

TEST_F(InboxTest, ServerTextLosesControlsOnlyOnATerminal) {
  wiki.route("GET", "/api/me/notifications",
             Reply::json(200, R"({"notifications":[{"read":true,"ref":"a/b\u001b[2J#1","actor":"x\u009by\tz"}]})"));
  // `test::Streams` is not used here because this half needs sinks that report a terminal. There
  // the escape byte and U+009B are removed and the tab is kept; the harmless rest "[2J" remains as
  // plain text.
  output::MemorySink tty_out(true), tty_err(true);
  ASSERT_TRUE(run_inbox(listing(), client, false, tty_out, tty_err, false));
  EXPECT_NE(tty_out.text.find("[read  ] a/b[2J#1  event  by xy\tz"), std::string::npos) << tty_out.text;
  EXPECT_EQ(tty_out.text.find('\x1b'), std::string::npos);

  // Off a terminal the same reply is passed on byte for byte, so a program reading the pipe gets
  // the server's text unchanged.
  test::Streams pipe(false);
  ASSERT_EQ(run(listing(), false, pipe), 0) << error;
  EXPECT_NE(pipe.out.text.find("a/b\x1b[2J#1"), std::string::npos);
}

// The ids are parsed before sending and go out as JSON numbers, so "5,,6" and " 7 " become
// [5,6,7]. The printed form follows the streams' JSON mode: the second run has the third field of
// `Read` set and still prints the bare data without an envelope.
TEST_F(InboxTest, ReadSendsIdsAsNumbersOrAll) {
  wiki.route("POST", "/api/me/notifications/read", Reply::json(200, R"({"marked":3})"));
  Inbox ids;
  ids.command = Read{false, {"5,,6", " 7 "}, false};
  test::Streams io(true);
  ASSERT_EQ(run(ids, false, io), 0) << error;
  EXPECT_EQ(io.out.text, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"marked\": 3\n  }\n}\n");
  EXPECT_EQ(only_body("POST", "/api/me/notifications/read"), Json::parse(R"({"ids":[5,6,7]})"));

  // Without this the first request would still be at index 0 and the body check below would look
  // at the wrong one.
  wiki.clear_requests();
  Inbox all;
  all.command = Read{true, {}, true};
  test::Streams human(false);
  ASSERT_EQ(run(all, false, human), 0) << error;
  EXPECT_EQ(human.out.text, "{\n  \"marked\": 3\n}\n");
  EXPECT_EQ(wiki.requests().at(0).body, R"({"all":true})");
}

// Ids are checked even when `--all` is set, so the bad piece in the third case is reported instead
// of being ignored. A prefix is compared because that message goes on with usage advice.
TEST_F(InboxTest, ReadRefusalsSendNothing) {
  struct Case {
    Read read;
    const char* message;
  } cases[] = {
      {Read{false, {""}, false}, "say what to mark: --all, or --ids <id>... (ids are in the listing)"},
      {Read{false, {}, false}, "say what to mark: --all, or --ids <id>... (ids are in the listing)"},
      {Read{true, {"5,x"}, false}, "'x' is not a notification id."},
  };
  for (const Case& c : cases) {
    Inbox args;
    args.command = c.read;
    test::Streams io(false);
    EXPECT_EQ(run(args, false, io), -1);
    EXPECT_TRUE(error.starts_with(c.message)) << error;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Even in plain text mode the HTTP failure is written to stderr with its JSON field `http_status`,
// and the handler returns 1, not an error.
TEST_F(InboxTest, ReadFailureIsAnHttpError) {
  wiki.route("POST", "/api/me/notifications/read", Reply::json(403, R"({"code":"FORBIDDEN"})"));
  Inbox args;
  args.command = Read{true, {}, false};
  test::Streams io(false);
  EXPECT_EQ(run(args, false, io), 1);
  EXPECT_NE(io.err.text.find("\"http_status\": 403"), std::string::npos) << io.err.text;
}

}  // namespace
}  // namespace zw::inbox
