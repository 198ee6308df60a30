// The issue summaries at a fixed time: the timeline's order and sentences, the state and linked
// pull requests, the in-progress rows of a list and the attachment lines.
#include "commands/issue/issue_views.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw::issue {
namespace {

using namespace std::chrono;
// Noon on 2 March 2025. The expected ages count from here: 08:00 on 2 January is 59 days and 4
// hours back, and midnight on 3 January is 58 and a half days back, shown as 58d.
const system_clock::time_point kNow = sys_days{2025y / 3 / 2} + hours{12};

// Dereferences the parse result unchecked, so the literals passed in must be valid JSON.
Json j(const char* text) { return *json::parse(text); }

// Keeps just the sentences, so a comparison covers order and wording but not the times.
std::vector<std::string> texts(const std::vector<TimelineEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.text);
  return out;
}

// Replies alone make no timeline, and events that are not an array, or a reply that is not an
// object, give no hint instead of an error.
TEST(IssueTimeline, NoEventsNoHint) {
  EXPECT_EQ(render_issue_view(j(R"({"events":[],"replies":[{"id":1,"author_name":"a"}]})"), kNow), std::nullopt);
  EXPECT_EQ(render_issue_view(j(R"({"events":{},"replies":[]})"), kNow), std::nullopt);
  EXPECT_EQ(render_issue_view(j(R"([1])"), kNow), std::nullopt);
}

// Event "r41" and reply 41 are the same comment, so a single "Alice commented" may come out. The
// data also has a time written with a space, a reply without a time, and three entries at the same
// midnight, which pin down the sorting.
TEST(IssueTimeline, OrderAndHiddenReplies) {
  Json reply = j(R"({
    "events":[
      {"id":"r41","kind":"commented","actor":"Alice","actor_handle":"alice","created_at":"2025-01-02T09:00:00Z"},
      {"kind":"closed","actor":"Alice","actor_handle":"al","created_at":"2025-01-02 08:00:00Z","data":{"pr":12}},
      {"kind":"reopened","actor_handle":"bo","created_at":"2025-01-03T00:00:00Z"},
      {"id":"r","kind":"","created_at":"2025-01-03T00:00:00Z"}
    ],
    "replies":[
      {"id":41,"author_name":"Alice","created_at":"2025-01-02T09:00:00Z"},
      {"id":"7","author_name":"","created_at":"2025-01-03T00:00:00Z"},
      {"id":"8","author_name":"Cy"}
    ]})");
  // The reply id is the event id without its leading "r": "r41" gives "41", and "r" alone gives an
  // empty id. The two events without an id add nothing.
  EXPECT_EQ(event_reply_ids(reply["events"]), (std::vector<std::string>{"41", ""}));
  EXPECT_EQ(texts(timeline_entries(reply)),
            (std::vector<std::string>{"Cy commented",  // no time: first
                                      "Alice (@al) closed this in pull request #12", "Alice commented",
                                      "someone commented",  // a reply before events at the same time
                                      "@bo reopened this", "someone did something"}));
  auto hint = render_issue_view(reply, kNow);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "ISSUE_TIMELINE");
  EXPECT_EQ(hint->level, HintLevel::info);
  // An entry without a time gets neither the dot nor an age.
  EXPECT_EQ(hint->message,
            "timeline, oldest first:\n"
            "  Cy commented\n"
            "  Alice (@al) closed this in pull request #12 \u00b7 59d ago\n"
            "  Alice commented \u00b7 59d ago\n"
            "  someone commented \u00b7 58d ago\n"
            "  @bo reopened this \u00b7 58d ago\n"
            "  someone did something \u00b7 58d ago");
}

// A kind with no sentence of its own is printed as it stands after the actor, as with "labelled";
// an empty or non-text kind becomes "did something". "closes" must be the boolean true, so 1
// counts as a mere mention. A missing pull request number shows as "?", and one given as text
// keeps its JSON quotes.
TEST(IssueTimeline, EventSentences) {
  const struct {
    const char* event;
    const char* text;
  } cases[] = {
      {R"({"kind":"closed","actor":"a"})", "a closed this"},
      {R"({"kind":"pr_linked","actor":"a","data":{"closes":true}})",
       "a linked pull request #?, which closes this when it merges"},
      {R"({"kind":"pr_linked","actor":"a","data":{"pr":"9","closes":1}})", "a mentioned this in pull request #\"9\""},
      {R"({"kind":"locked"})", "someone locked this issue"},
      {R"({"kind":"unlocked"})", "someone unlocked this issue"},
      {R"({"kind":"in_progress"})", "someone marked this in progress"},
      {R"({"kind":"in_progress_cleared"})", "someone removed the in progress marker"},
      {R"({"kind":"labelled","actor":"x"})", "x labelled"},
      {R"({"kind":5,"actor":""})", "someone did something"},
  };
  for (const auto& c : cases) {
    // Built without a "replies" member, which must read as no replies.
    Json reply = Json::object();
    reply["events"] = Json::array({j(c.event)});
    EXPECT_EQ(texts(timeline_entries(reply)), std::vector<std::string>{c.text}) << c.event;
  }
}

// Joins code and message, so one comparison checks the number, order, codes and wording of the
// hints.
std::vector<std::string> messages(const std::vector<Hint>& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code + ": " + h.message);
  return out;
}

// Only the boolean true marks an issue: "yes" gives no hint even with a name beside it. The time
// is cut to the minute, 10:20:31 to 10:20, and an empty name is left out. For a pull request an
// empty status prints as "()", but a missing one as "(?)".
TEST(IssueState, InProgressAndLinkedPulls) {
  const struct {
    const char* discussion;
    std::vector<std::string> hints;
  } cases[] = {
      {R"({"in_progress":true})", {"ISSUE_STATE: in progress"}},
      {R"({"in_progress":true,"in_progress_by":"alice","in_progress_at":"2025-03-01T10:20:31Z"})",
       {"ISSUE_STATE: in progress (by alice, 2025-03-01 10:20)"}},
      {R"({"in_progress":true,"in_progress_by":"","in_progress_at":"2025-03-01T10:20:31Z"})",
       {"ISSUE_STATE: in progress (2025-03-01 10:20)"}},
      {R"({"in_progress":"yes","in_progress_by":"bo"})", {}},
      {R"({"linked_prs":[{"number":7,"status":""},{"number":8,"status":"open","draft":true,"closes":true,"title":"Fix"},{}]})",
       {"LINKED_PRS: pull requests that mention it: #7 (); #8 \"Fix\" (open, draft, closes it on merge); #? (?)"}},
      {R"({"in_progress":true,"in_progress_by":"bo","linked_prs":[]})", {"ISSUE_STATE: in progress (by bo)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(render_issue_state(j(c.discussion))), c.hints) << c.discussion;
}

// A row counts when it is marked or has an open pull request with a number. Pull request 31 is
// merged, so the first row names just #30.
TEST(IssueList, InProgressRows) {
  EXPECT_EQ(render_in_progress_rows(j(R"({"number":12,"in_progress":true,"in_progress_by":"alice",
                                          "linked_prs":[{"number":30,"status":"open"},{"number":31,"status":"merged"}]})")),
            "#12 (marked by alice, PR #30)");
  EXPECT_EQ(render_in_progress_rows(j(R"({"number":"3","in_progress":true})")), "#\"3\" (marked)");
  // Neither pull request helps here: the first is merged and the open one has no number to show.
  EXPECT_EQ(render_in_progress_rows(j(R"({"number":4,"linked_prs":[{"status":"merged","number":1},{"status":"open"}]})")),
            std::nullopt);
  // Even a marked row is left out when it has no number to be named by.
  EXPECT_EQ(render_in_progress_rows(j(R"({"in_progress":true})")), std::nullopt);

  // The count covers the rows that rendered, not the length of the list: issue 2 drops out, and
  // issue 3 counts through its open pull request although it is not marked.
  auto hint = make_in_progress_hint(j(R"([{"number":1,"in_progress":true},{"number":2},
                                          {"number":3,"linked_prs":[{"number":9,"status":"open"}]}])"));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "ISSUES_IN_PROGRESS");
  EXPECT_EQ(hint->message, "2 in progress: #1 (marked); #3 (PR #9)");
  EXPECT_EQ(make_in_progress_hint(j(R"([{"number":2}])")), std::nullopt);
  EXPECT_EQ(make_in_progress_hint(j(R"({"number":2,"in_progress":true})")), std::nullopt);
}

// Sizes are whole kilobytes rounded down, so 1023 gives 0, 2048 gives 2 and 10240 gives 10;
// negative and fractional sizes show as 0. Only the boolean true reads as linked. The date is the
// first ten characters of the time, so a short "2025" stays as it is, and a missing one leaves its
// column empty.
TEST(IssueAttachments, Rows) {
  // Longer than the 40 columns a name is padded to: it is neither cut nor padded, and the size
  // column moves right.
  const std::string fifty(50, 'n');
  Json list = j(R"([
    {"filename":"\u00e9t\u00e9.png","size":1023,"linked":true,"created_at":"2025-03-01T10:00:00Z"},
    {"filename":"b.pdf","size":-5,"created_at":"2025"},
    {"size":2.5,"linked":"yes"},
    {"filename":"x","size":2048}
  ])");
  list.push_back(Json{{"filename", fifty}, {"size", 10240}, {"linked", false}, {"created_at", "2025-03-01"}});
  // Padding counts characters, not bytes: the first name has 7 characters in 9 bytes of UTF-8 and
  // gets 33 spaces to reach 40.
  EXPECT_EQ(render_attachment_rows(list),
            (std::vector<std::string>{
                "\u00e9t\u00e9.png" + std::string(33, ' ') + "        0 KB  2025-03-01  linked",
                "b.pdf" + std::string(35, ' ') + "        0 KB  2025  UNLINKED",
                std::string(40, ' ') + "        0 KB    UNLINKED",
                "x" + std::string(39, ' ') + "        2 KB    UNLINKED",
                fifty + "       10 KB  2025-03-01  UNLINKED",
            }));
}

}  // namespace
}  // namespace zw::issue
