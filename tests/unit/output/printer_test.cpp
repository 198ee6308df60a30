/*
 * Exercises the code that turns command results, failures and hints into text, by printing into
 * two in-memory streams and comparing the exact bytes. Each test builds a fresh pair of streams,
 * asks it for a printer in human or JSON mode, makes one call and reads back the text. Human mode
 * keeps data or rows on the out stream and hint lines on the err stream, while JSON mode puts
 * status, data and hints into one envelope. Pending hints live in process-wide state, so the
 * printer fixture empties that store around each of its tests.
 */
#include <gtest/gtest.h>

#include "hints/hints.h"
#include "output/output.h"
#include "support/process_settings.h"

namespace zw::output {
namespace {

using hints::make_error_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

// Both sinks get the same terminal flag, since that flag decides whether human mode strips control
// characters. The printer writes into these members, so the Streams object has to outlive it; the
// temporary printers used below end with their statement, and the text is read afterwards.
struct Streams {
  MemorySink out, err;
  explicit Streams(bool terminal = false) : out(terminal), err(terminal) {}
  Printer printer(bool json) { return Printer(out, err, json); }
};

// Draining on both sides matters: a hint left pending by other code in the process would be
// appended to the next printed result and break the exact comparisons.
class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)settings::take_pending_hints(); }
  void TearDown() override { (void)settings::take_pending_hints(); }
};

// An empty hint list leaves the key out instead of writing an empty array, but null data is still
// written, so a reader of the envelope can rely on `data` being there.
TEST_F(PrinterTest, JsonEnvelopeWithoutHintsHasNoHintsKey) {
  Streams s;
  s.printer(true).ok(Json(nullptr), {});
  EXPECT_EQ(s.out.text, "{\n  \"status\": \"ok\",\n  \"data\": null\n}\n");
  EXPECT_EQ(s.err.text, "");
}

TEST_F(PrinterTest, JsonEnvelopeGolden) {
  Streams s;
  // The last argument selects the stream: with false the envelope lands on out, even though the
  // status is not "ok".
  s.printer(true).envelope("unavailable", Json{{"a", 1}},
                           {hints::add_hint_cmd(make_info_hint("ENDPOINT_NOT_YET_AVAILABLE", "m"), "c")}, false);
  EXPECT_EQ(s.out.text,
            "{\n  \"status\": \"unavailable\",\n  \"data\": {\n    \"a\": 1\n  },\n  \"hints\": [\n    {\n"
            "      \"level\": \"info\",\n      \"code\": \"ENDPOINT_NOT_YET_AVAILABLE\",\n      \"message\": \"m\",\n"
            "      \"cmd\": \"c\"\n    }\n  ]\n}\n");
}

// Null data means nothing to show, so out stays empty instead of printing "null". Other data is
// printed bare, without the status envelope that JSON mode adds.
TEST_F(PrinterTest, HumanModeNullDataPrintsOnlyHintLines) {
  Streams s;
  s.printer(false).ok(Json(nullptr), {hints::add_hint_action(make_warn_hint("W", "careful"), "look")});
  EXPECT_EQ(s.out.text, "");
  EXPECT_EQ(s.err.text, "warning [W]: careful\n  -> look\n");
  Streams d;
  d.printer(false).ok(Json{{"k", "v"}}, {});
  EXPECT_EQ(d.out.text, "{\n  \"k\": \"v\"\n}\n");
}

// The reply's own top-level hint has the code SAME, which the caller has already given, so it is
// dropped. The two NEW entries share a code yet both stay, because they come from one reply's
// list. The pending SAME is also kept: a matching code does not suppress a pending hint.
TEST_F(PrinterTest, HintOrderGivenThenReplyThenPending) {
  settings::push_pending_hint(make_info_hint("SAME", "pending"));
  Json data = Json::parse(R"({"code":"SAME","hint":"reply's",
                              "hints":[{"code":"NEW","message":"a"},{"code":"NEW","message":"b"}]})");
  Streams s;
  s.printer(false).ok(data, {make_info_hint("SAME", "given")});
  EXPECT_EQ(s.err.text,
            "hint [SAME]: given\nhint [NEW]: a\nhint [NEW]: b\nhint [SAME]: pending\n");
  // Printing consumed the pending hint, so it will not show up again with a later result.
  EXPECT_TRUE(settings::take_pending_hints().empty());
}

// Duplicates are judged by code and message together, within one reply and across replies. Four
// stashed entries shrink to A/x and A/y; with the given FIRST in front, the drain returns three.
// The second drain is empty because the first one took them.
TEST_F(PrinterTest, StashKeepsOneOfEachCodeAndMessage) {
  stash_pending_hints(Json::parse(R"({"hints":[{"code":"A","message":"x"},{"code":"A","message":"x"}]})"));
  stash_pending_hints(Json::parse(R"({"hints":[{"code":"A","message":"x"},{"code":"A","message":"y"}]})"));
  Hints drained = drain_pending_hints({make_error_hint("FIRST", "f")});
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[0].code, "FIRST");
  EXPECT_EQ(drained[1].message, "x");
  EXPECT_EQ(drained[2].message, "y");
  EXPECT_TRUE(drain_pending_hints({}).empty());
}

// A failed reply goes wholly to err, so a pipe reading out gets nothing. The hint takes its
// message from the reply's `error` text, while its code and advice come from the status.
TEST_F(PrinterTest, FailedReplyInHumanMode) {
  Streams s;
  s.printer(false).http_error(404, Json{{"error", "no page"}});
  EXPECT_EQ(s.out.text, "");
  EXPECT_EQ(s.err.text,
            "{\n  \"http_status\": 404,\n  \"response\": {\n    \"error\": \"no page\"\n  }\n}\n"
            "warning [NOT_FOUND]: no page\n  -> verify the owner/slug, or search for it\n"
            "  $ zorv-wiki discover search -q <term>\n");
}

// Status 404 yields NOT_FOUND with the message "x". The server's hint with that same code is then
// skipped, and EXTRA is appended, which leaves two.
TEST_F(PrinterTest, ServerHintsOfAFailedReplyFollowMappedOnes) {
  Json body = Json::parse(R"({"error":"x","hints":[{"code":"NOT_FOUND","message":"dup"},{"code":"EXTRA","message":"e"}]})");
  Hints h = collect_error_hints(404, body);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].message, "x");
  EXPECT_EQ(h[1].code, "EXTRA");
}

// The reference is filled into action and cmd, at every occurrence, but the message stays as the
// server wrote it. A cmd without the placeholder passes through unchanged.
TEST_F(PrinterTest, ReferenceReplacesThePlaceholder) {
  Json body = Json::parse(R"({"hints":[{"code":"A","message":"<owner>/<slug>","action":"see <owner>/<slug>",
                                        "cmd":"x <owner>/<slug> <owner>/<slug>"},{"code":"B","cmd":"plain"}]})");
  Hints h = collect_error_hints_for_ref(422, body, "acme/w");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].message, "<owner>/<slug>");
  EXPECT_EQ(h[0].action, "see acme/w");
  EXPECT_EQ(h[0].cmd, "x acme/w acme/w");
  EXPECT_EQ(h[1].cmd, "plain");
}

TEST_F(PrinterTest, OkLinesAndOutcome) {
  std::vector<std::string> lines{"row 1", "row 2"};
  Streams human;
  human.printer(false).ok_lines(lines, Json{{"rows", 2}}, {make_info_hint("H", "m")});
  EXPECT_EQ(human.out.text, "row 1\nrow 2\n");
  EXPECT_EQ(human.err.text, "hint [H]: m\n");

  Streams json;
  json.printer(true).ok_lines(lines, Json{{"rows", 2}}, {});
  EXPECT_EQ(json.out.text, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"rows\": 2\n  }\n}\n");

  Streams failed_human;
  // The final 2 marks a failure. Human mode still prints the rows on out; in JSON mode below, the
  // same code turns the status into "error" and moves the envelope to err.
  failed_human.printer(false).outcome(lines, Json{{"rows", 2}}, {make_error_hint("E", "m")}, 2);
  EXPECT_EQ(failed_human.out.text, "row 1\nrow 2\n");
  EXPECT_EQ(failed_human.err.text, "error [E]: m\n");

  Streams failed_json;
  failed_json.printer(true).outcome(lines, Json(nullptr), {}, 2);
  EXPECT_EQ(failed_json.out.text, "");
  EXPECT_EQ(failed_json.err.text, "{\n  \"status\": \"error\",\n  \"data\": null\n}\n");
}

TEST_F(PrinterTest, FatalErrorWithAndWithoutReply) {
  Streams plain;
  Error io("No such file or directory");
  // Context is put in front of the message, so the outer step reads first: "reading bom.csv: No
  // such file or directory".
  io.push_context("reading bom.csv");
  plain.printer(false).fatal(io);
  EXPECT_EQ(plain.err.text, "{\n  \"error\": \"reading bom.csv: No such file or directory\"\n}\n");

  Streams api;
  Error e(ApiError{"GET /api/x returned 503: down", 503, Json{{"error", "down"}}});
  e.push_context("loading page");
  api.printer(true).fatal(e);
  Json env = Json::parse(api.err.text);
  EXPECT_EQ(env["data"], Json::parse(R"({"error":"loading page: GET /api/x returned 503: down","http_status":503,
                                         "response":{"error":"down"}})"));
  EXPECT_EQ(env["hints"][0]["code"], "REGISTRY_UNAVAILABLE");
  EXPECT_EQ(env["hints"][1]["code"], "REPORT_WIKI_BUG");

  // A transport failure has no reply to show: its text is classified.
  Streams transport;
  // Status 0 stands for no HTTP reply here, so `http_status` and `response` are left out of the
  // data.
  transport.printer(true).fatal(Error(ApiError{"connect failed: Connection refused", 0, Json()}));
  env = Json::parse(transport.err.text);
  EXPECT_EQ(env["data"], Json::parse(R"({"error":"connect failed: Connection refused"})"));
  EXPECT_EQ(env["hints"][0]["code"], "NETWORK");
}

TEST_F(PrinterTest, TerminalLosesControlsInHumanModeOnly) {
  // The literal is split because a hex escape swallows following hex digits: without the breaks,
  // the `d` after \x9b and the `e` after \xff would join the escapes.
  const std::string evil = "a\x1b[31mb\tc\x7f\xc2\x9b" "d\xff" "e\r";
  Streams tty(true);
  tty.printer(false).ok(Json(nullptr), {make_info_hint("X", evil)});
  // ESC, DEL, the C1 control U+009B (bytes C2 9B) and the carriage return vanish, the tab stays,
  // and the stray byte FF becomes U+FFFD. What followed ESC remains as the harmless text "[31m".
  EXPECT_EQ(tty.err.text, "hint [X]: a[31mb\tcd\xEF\xBF\xBD" "e\n");

  Streams pipe(false);
  pipe.printer(false).ok(Json(nullptr), {make_info_hint("X", evil)});
  EXPECT_EQ(pipe.err.text, "hint [X]: " + evil + "\n");

  // JSON mode prints values as they came; text that is not UTF-8 does not stop the envelope.
  Streams json_tty(true);
  json_tty.printer(true).ok(Json{{"v", evil}}, {});
  Json env = Json::parse(json_tty.out.text);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_NE(json_tty.out.text.find("\\u001b[31m"), std::string::npos);
}

TEST(TerminalControls, Stripping) {
  EXPECT_EQ(strip_terminal_controls("plain text\n"), "plain text\n");
  // U+00A0 (C2 A0) is the first code point past the C1 controls and must survive; the next check
  // covers both ends of that range, U+0080 and U+009F.
  EXPECT_EQ(strip_terminal_controls("\xC3\xA9\xC2\xA0\x01"), "\xC3\xA9\xC2\xA0");
  EXPECT_EQ(strip_terminal_controls("\xC2\x80\xC2\x9F"), "");
}

}  // namespace
}  // namespace zw::output

namespace zw::output {
namespace {

TEST(PrinterLine, AddsOneLineFeedAndStripsControlsOnlyOnATerminal) {
  Streams tty(true);
  // The line feed is added even when the text already ends in one, hence two in the result. The
  // second argument picks err when true and out when false.
  tty.printer(false).line("note: a\x1b[31mb\n", true);
  EXPECT_EQ(tty.err.text, "note: a[31mb\n\n");
  EXPECT_EQ(tty.out.text, "");
  Streams pipe;
  pipe.printer(false).line("a\x1b", false);
  EXPECT_EQ(pipe.out.text, "a\x1b\n");
  Streams json_tty(true);
  json_tty.printer(true).line("a\x1b", true);
  EXPECT_EQ(json_tty.err.text, "a\x1b\n");
}

}  // namespace
}  // namespace zw::output
