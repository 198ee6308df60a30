// The text lines of part requests, batches and candidates.
#include "commands/part/part_display.h"

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw::part {
namespace {

// Parses a JSON literal for the tests below. Bad text records a failure with the parser's error
// and the text itself, then yields a default Json, so a broken fixture fails its test without
// dereferencing an empty result. ADD_FAILURE is needed because the fatal assertions only work in
// functions returning void.
Json j(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) ADD_FAILURE() << parsed.error().text() << " in " << text;
  return parsed ? *parsed : Json();
}

// Has no trailing slash: the link tests expect "/p/x" and "p/x" to give the same address, so the
// join adds a slash only when the path lacks one.
constexpr std::string_view kBase = "https://wiki.test";

TEST(PartDisplay, FieldTextClipAndLinks) {
  // One key for each JSON kind. Strings and numbers come back as text; a boolean, a null, an
  // array, an object and an absent key all read as the empty string, and so does any key asked of
  // a value that is not an object.
  const Json v = j(R"({"s":"a b","i":3,"f":2.5,"b":true,"n":null,"a":[1],"o":{}})");
  EXPECT_EQ(field_text(v, "s"), "a b");
  EXPECT_EQ(field_text(v, "i"), "3");
  EXPECT_EQ(field_text(v, "f"), "2.5");
  for (auto key : {"b", "n", "a", "o", "missing"}) EXPECT_EQ(field_text(v, key), "") << key;
  EXPECT_EQ(field_text(j("[1]"), "s"), "");

  // The limit includes the closing dot: 20 characters fit a limit of 20 untouched, while 21 keep
  // the first 19 and gain a dot, so clipped text still fits its column.
  EXPECT_EQ(clip_text("12345678901234567890", 20), "12345678901234567890");
  EXPECT_EQ(clip_text("123456789012345678901", 20), "1234567890123456789.");
  EXPECT_EQ(clip_text("ééééé", 4), "ééé.");  // characters, not bytes

  // An empty link stays empty instead of turning into the bare base, which lets rows without a
  // page end with no address.
  EXPECT_EQ(absolute_link(kBase, ""), "");
  EXPECT_EQ(absolute_link(kBase, "/p/x"), "https://wiki.test/p/x");
  EXPECT_EQ(absolute_link(kBase, "p/x"), "https://wiki.test/p/x");
  EXPECT_EQ(absolute_link(kBase, "http://other/x"), "http://other/x");
  EXPECT_EQ(absolute_link(kBase, "https://other/x"), "https://other/x");
  // The scheme test is case-sensitive, so upper-case HTTP is treated as a relative path and joined
  // to the base.
  EXPECT_EQ(absolute_link(kBase, "HTTP://x"), "https://wiki.test/HTTP://x");

  // The leading space belongs to the suffix, so a part without a manufacturer leaves no stray
  // space behind its number.
  EXPECT_EQ(manufacturer_suffix(j(R"({"manufacturer":"TI"})")), " (TI)");
  EXPECT_EQ(manufacturer_suffix(j(R"({"manufacturer":""})")), "");
  EXPECT_EQ(manufacturer_suffix(Json(nullptr)), "");

  // The id is trimmed first and must then start with lower-case "b_"; a lone "b" lacks the
  // underscore.
  EXPECT_TRUE(is_wiki_batch_id("b_1"));
  EXPECT_TRUE(is_wiki_batch_id("  b_x "));
  EXPECT_FALSE(is_wiki_batch_id("b"));
  EXPECT_FALSE(is_wiki_batch_id("1234"));
  EXPECT_FALSE(is_wiki_batch_id("B_1"));
}

TEST(PartDisplay, NotifyFieldsReplaceAndKeepOrder) {
  // The old "notify" value is overwritten where it stands, and the deadline is appended after it.
  // Comparing the compact text checks the key order, which a comparison of single fields would
  // miss.
  Json body = j(R"({"mpn":"X","notify":"thread"})");
  request_notify_fields(body, true, 30);
  EXPECT_EQ(json::compact(body), R"({"mpn":"X","notify":"email","deadline_minutes":30})");
  // Without email and without a deadline the body gains no keys at all, not even a default
  // "notify".
  Json same = j(R"({"mpn":"X"})");
  request_notify_fields(same, false, std::nullopt);
  EXPECT_EQ(json::compact(same), R"({"mpn":"X"})");
}

TEST(PartDisplay, RequestStateText) {
  // The request supplies the state and reason, the reply the position and eta_text. A reply of
  // null counts as having neither, and an empty eta_text adds no comma. Whatever follows "queued_"
  // is placed before " wave", so "queued_night" reads "(night wave)" and a bare "queued_" reads "(
  // wave)". A state without its own wording, such as gave_up, is printed as it is; without a state
  // the result is empty even when an eta_text is present.
  struct Case {
    const char* request;
    const char* reply;
    const char* text;
  } cases[] = {
      {R"({"state":"queued"})", R"({"position":3,"eta_text":"about 4 minutes"})", "queued, position 3, about 4 minutes"},
      {R"({"state":"queued"})", "null", "queued"},
      {R"({"state":"queued_night"})", "{}", "queued (night wave)"},
      {R"({"state":"queued_"})", "{}", "queued ( wave)"},
      {R"({"state":"building"})", R"({"eta_text":""})", "building"},
      {R"({"state":"building"})", R"({"eta_text":"2 min"})", "building, 2 min"},
      {R"({"state":"built"})", "{}", "built"},
      {R"({"state":"needs_footprint"})", "{}", "building: drawing a footprint first, a few minutes more"},
      {R"({"state":"review","reason":"odd pinout"})", "{}", "stopped for a review: odd pinout"},
      {R"({"state":"review"})", "{}", "stopped for a review: "},
      {R"({"state":"cannot_build","reason":"no datasheet"})", "{}", "could not be built: no datasheet"},
      {R"({"state":"unknown"})", "{}", "the factory does not know this part"},
      {R"({"state":"gave_up"})", "{}", "gave_up"},
      {R"({})", R"({"eta_text":"soon"})", ""},
  };
  // The request is added to the message because the loop goes on after a mismatch, and the line
  // number is the same for each row.
  for (const Case& c : cases) EXPECT_EQ(request_state_text(j(c.request), j(c.reply)), c.text) << c.request;
}

TEST(PartDisplay, NotifyLine) {
  EXPECT_EQ(notify_line(j(R"({"notify":"email"})"), "F"), "  emails you when it ends");
  // The deadline is reworded, not converted: "2026-03-01T12:00:00.000Z" loses its fraction, its T
  // becomes a space and its Z becomes " UTC". The next case has no fraction and must give the same
  // time.
  EXPECT_EQ(notify_line(j(R"({"notify":"thread","deadline_at":"2026-03-01T12:00:00.000Z"})"), "zorv-wiki part watch r1"),
            "  no email: this thread follows it until 2026-03-01 12:00:00 UTC; past that, build it yourself. Follow "
            "it: zorv-wiki part watch r1");
  EXPECT_EQ(notify_line(j(R"({"notify":"thread","deadline_at":"2026-03-01T12:00:00Z"})"), "F"),
            "  no email: this thread follows it until 2026-03-01 12:00:00 UTC; past that, build it yourself. Follow "
            "it: F");
  // An empty deadline drops only the "until" clause; the rest of the line stays.
  EXPECT_EQ(notify_line(j(R"({"notify":"thread","deadline_at":""})"), "F"),
            "  no email: this thread follows it; past that, build it yourself. Follow it: F");
  // Only "email" and "thread" have wording here. Another value, or none, gives nullopt rather than
  // an empty line, so the caller can leave the line out.
  EXPECT_EQ(notify_line(j(R"({"notify":"sms"})"), "F"), std::nullopt);
  EXPECT_EQ(notify_line(j("{}"), "F"), std::nullopt);
}

TEST(PartDisplay, SubmittedRows) {
  // Each item tests one choice: the number as typed (mpn_input) is shown before mpn; an unknown
  // part gets no link although it has a status_url; the refused-link code replaces the state and
  // shows its message; page_url wins over status_url; and a row without either ends after its
  // state with no trailing padding.
  const Json reply = j(R"({"items":[
    {"mpn_input":"lm358","mpn":"LM358","state":"queued_night","status_url":"/r/1"},
    {"mpn":"X1","state":"unknown","status_url":"/r/2"},
    {"mpn":"X2","state":"unknown","code":"BAD_DATASHEET_LINK","message":"link is private"},
    {"mpn":"X3","state":"built","page_url":"https://wiki.test/ana/x3","status_url":"/r/4"},
    {"mpn":"X4","state":"queued"}
  ]})");
  // The closing line counts one part, not two: X1 and X2 are both "unknown", but X2 carries the
  // refused-link code and is reported under that reason instead.
  const std::vector<std::string> want = {
      "  lm358                    queued (night wave)  https://wiki.test/r/1",
      "  X1                       unknown",
      "  X2                       link refused       link is private",
      "  X3                       built               https://wiki.test/ana/x3",
      "  X4                       queued",
      "  1 part number(s) the factory does not recognize: check them with `zorv-wiki part candidates <partial>`",
  };
  EXPECT_EQ(print_request_submitted(reply, kBase), want);
  // An "items" value that is not an array gives no lines at all, not even the closing one.
  EXPECT_TRUE(print_request_submitted(j(R"({"items":{}})"), kBase).empty());
}

TEST(PartDisplay, RequestRows) {
  // The link can come from either argument: here page_url from the request, in the next case
  // status_url from the reply. Without an id the row starts at the part number, with no padding in
  // place of the id.
  EXPECT_EQ(print_request_row(j(R"({"id":"pr_1","mpn":"LM358","manufacturer":"TI","state":"built","page_url":"/ti/lm358"})"),
                              j("{}"), kBase),
            "pr_1         LM358 (TI): built  https://wiki.test/ti/lm358");
  EXPECT_EQ(print_request_row(j(R"({"mpn":"A","state":"queued"})"), j(R"({"position":2,"status_url":"/s/1"})"), kBase),
            "A: queued, position 2  https://wiki.test/s/1");
  EXPECT_EQ(print_request_row(j("{}"), j("{}"), kBase), ": ");
}

TEST(PartDisplay, OutcomeCounts) {
  EXPECT_EQ(outcome_counts(j(R"({"total":5,"built":3,"review":1,"queued":1})")), "5 parts: 3 built, 1 needs review, 1 queued");
  EXPECT_EQ(outcome_counts(j(R"({"total":1,"built":1})")), "1 part: 1 built");
  EXPECT_EQ(outcome_counts(j("{}")), "0 parts");
  // Only whole numbers above zero are shown. Zero, -1, the floating-point 1.0 and the string "2"
  // are all passed over, leaving just the total.
  EXPECT_EQ(outcome_counts(j(R"({"total":2,"built":0,"queued":-1,"review":1.0,"cannot_build":"2"})")), "2 parts");
  // The order of the counts is fixed by the function, not by the reply: "rejected" comes first in
  // the JSON but last in the text, under the words "not requested".
  EXPECT_EQ(outcome_counts(j(R"({"total":6,"rejected":1,"gave_up":2,"cannot_build":3})")),
            "6 parts: 3 cannot build, 2 gave up, 1 not requested");
  // A negative total reads as zero, like a missing one, and zero takes the plural.
  EXPECT_EQ(outcome_counts(j(R"({"total":-3})")), "0 parts");
}

TEST(PartDisplay, BatchListRow) {
  EXPECT_EQ(batch_list_row(j(R"({"batch_id":"b_1","state":"open","created_at":"2026-01-02T03:04:05Z"})"), kBase),
            "b_1                  open    2026-01-02T03:04:05Z");
  // The reference is clipped to 40 characters: 39 of its own, up to "long n", and the dot. The
  // creation time is copied unchecked, so the plain "t" passes through. Reference, counts and link
  // are each left out when absent, as the row above shows.
  EXPECT_EQ(batch_list_row(j(R"({"batch_id":"b_2","state":"closed","created_at":"t","ref":"Board X, Rev B, the one with the long name",
                                "counts":{"total":2,"built":2},"url":"/batches/b_2"})"),
                           kBase),
            "b_2                  closed  t  Board X, Rev B, the one with the long n.  2 parts: 2 built  "
            "https://wiki.test/batches/b_2");
}

TEST(PartDisplay, Candidates) {
  // The manufacturer column clips at 20, so the first name becomes "Texas Instruments I.". A
  // page_url adds the wiki link and a "mine" object adds the state of the user's own request,
  // while a null "mine" adds nothing. Two of the four parts have neither, so the closing line
  // offers the general command with <mpn>.
  const Json reply = j(R"({"q":"LMR36015","candidates":[
    {"mpn":"LMR36015SFBRNXR","manufacturer":"Texas Instruments Incorporated","package":"VQFN-HR"},
    {"mpn":"LMR36015FSC","manufacturer":"TI","package":"QFN","page_url":"/ti/lmr36015fsc"},
    {"mpn":"LMR36015ADD","manufacturer":"TI","package":"SOIC","mine":{"state":"queued"}},
    {"mpn":"LMR36015X","manufacturer":"TI","package":"SOT","mine":null}
  ]})");
  const std::vector<std::string> want = {
      "LMR36015SFBRNXR          Texas Instruments I. VQFN-HR",
      "LMR36015FSC              TI                   QFN  on the wiki: https://wiki.test/ti/lmr36015fsc",
      "LMR36015ADD              TI                   SOIC  you asked: queued",
      "LMR36015X                TI                   SOT",
      "request one: zorv-wiki part request <mpn>",
  };
  EXPECT_EQ(print_candidates(reply, kBase), want);

  // With exactly one part left to request, the closing line names it, quoted for the shell because
  // of the space.
  const Json one = j(R"({"candidates":[{"mpn":"A B","manufacturer":"M","package":"P"}]})");
  EXPECT_EQ(print_candidates(one, kBase).back(), "request it: zorv-wiki part request 'A B'");
  // The only candidate already has a page, so there is nothing to request and the closing line is
  // dropped.
  const Json none = j(R"({"candidates":[{"mpn":"A","page_url":"/a"}]})");
  EXPECT_EQ(print_candidates(none, kBase).size(), 1u);
  EXPECT_EQ(print_candidates(j(R"({"q":"ZZ","candidates":[]})"), kBase),
            std::vector<std::string>{"no orderable parts match ZZ"});
  // A "candidates" value that is not an array counts as an empty list, and without "q" the
  // sentence ends in a space.
  EXPECT_EQ(print_candidates(j(R"({"candidates":"x"})"), kBase), std::vector<std::string>{"no orderable parts match "});
}

TEST(PartDisplay, BatchStatusAndItems) {
  // The items show the outcome word from either "label" or "outcome". Refused parts arrive in
  // their own "rejected" array and are listed after the items. A number longer than its column is
  // not clipped; it pushes the outcome to the right.
  const Json batch = j(R"({"batch_id":"b_7","ref":"Board X","state":"open",
    "counts":{"total":3,"built":1,"queued":1,"rejected":1},"summary_due_by":"2026-03-01T13:00:00Z",
    "items":[{"mpn":"LM358","label":"built","page_url":"/ti/lm358"},
             {"mpn":"A_PART_NUMBER_LONGER_THAN_24","outcome":"queued"},
             {"mpn":"B","outcome":"review","reason":"pinout","replaces":"B-OLD"}],
    "rejected":[{"mpn":"C","outcome":"rejected","reason":"bad link"}],
    "url":"/batches/b_7"})");
  const std::vector<std::string> want = {
      "batch b_7 (Board X)  open",
      "  3 parts: 1 built, 1 queued, 1 not requested; summary when every part has finished, at the latest "
      "2026-03-01T13:00:00Z",
      "  LM358                    built            https://wiki.test/ti/lm358",
      "  A_PART_NUMBER_LONGER_THAN_24 queued",
      "  B                        review           pinout  (stands in for B-OLD)",
      "  C                        rejected         bad link",
      "  open: add parts with `zorv-wiki part request <MPN> --batch b_7`, then `zorv-wiki part batch close b_7`",
      "  https://wiki.test/batches/b_7",
  };
  EXPECT_EQ(print_batch_status(batch, kBase), want);

  // The cases run in order of precedence: a sent summary is reported even if the batch is
  // finished, and a finished batch hides the due time. The string "true" is not the boolean, so
  // that batch still counts as unfinished, and without a due time the "at the latest" part is
  // missing.
  struct Summary {
    const char* fields;
    const char* line;
  } summaries[] = {
      {R"("summary_sent_at":"t1","finished":true)", "  0 parts; summary sent t1"},
      {R"("finished":true,"summary_due_by":"t2")", "  0 parts; finished, summary on its way"},
      {R"("finished":"true")", "  0 parts; summary when every part has finished"},
  };
  for (const Summary& s : summaries) {
    // The closed state keeps out the hint about adding parts, and there is no url, so exactly the
    // heading and the summary line remain.
    const auto lines = print_batch_status(j(std::string(R"({"batch_id":"b_1","state":"closed","counts":{},)") + s.fields + "}"), kBase);
    // Must be fatal, because the next lines index into the result.
    ASSERT_EQ(lines.size(), 2u) << s.fields;
    EXPECT_EQ(lines[0], "batch b_1  closed");
    EXPECT_EQ(lines[1], s.line);
  }
  // Without counts there is no summary line, only the heading with empty id and state.
  EXPECT_EQ(print_batch_status(j("{}"), kBase), std::vector<std::string>{"batch   "});
  // An id from the reply goes into the suggested commands quoted.
  const auto odd = print_batch_status(j(R"({"batch_id":"b_1;rm -rf","state":"open"})"), kBase);
  // With no url in the reply the hint is the last line. Left unquoted, the semicolon would end the
  // suggested command when pasted into a shell. Both places that use the id must quote it.
  EXPECT_EQ(odd.back(),
            "  open: add parts with `zorv-wiki part request <MPN> --batch 'b_1;rm -rf'`, then `zorv-wiki part batch "
            "close 'b_1;rm -rf'`");
}

TEST(PartDisplay, BadDatasheetHint) {
  EXPECT_EQ(bad_datasheet_hint(j(R"({"items":[{"mpn":"A","code":"OTHER"}]})")), std::nullopt);
  EXPECT_EQ(bad_datasheet_hint(j(R"({"items":"x"})")), std::nullopt);
  // The refused rows are gathered in reply order, C before A, and are not sorted. They are named
  // by mpn, so "c-in" does not appear, and the OK row without a code is skipped.
  const auto hint = bad_datasheet_hint(j(R"({"items":[
    {"mpn":"C","mpn_input":"c-in","code":"BAD_DATASHEET_LINK"},{"mpn":"OK"},
    {"mpn":"A","code":"BAD_DATASHEET_LINK"},{"mpn":"B","code":"BAD_DATASHEET_LINK"}]})"));
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->level, HintLevel::warn);
  EXPECT_EQ(hint->code, "BAD_DATASHEET_LINK");
  EXPECT_EQ(hint->message, "3 row(s) not requested because their datasheet link was refused: C, A, B");
  EXPECT_EQ(hint->action, "give a public http(s) link to the datasheet (no email address, login, IP address or "
                          "internal host), or leave the Datasheet cell empty, and request those parts again");
  // The command can hold one part, so it takes the first refused one; the full list is in the
  // message and, for programs, in the data.
  EXPECT_EQ(hint->cmd, "zorv-wiki part request C --datasheet <public link>");
  EXPECT_EQ(json::compact(*hint->data), R"({"mpns":["C","A","B"]})");
}

}  // namespace
}  // namespace zw::part
