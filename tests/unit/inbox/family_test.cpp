/*
 * Follows the family command from its words to its output. Arguments become a FamilyCommand, a
 * reply becomes listing lines and review hints, and run_family joins the two through an HTTP
 * request. The first tests call those parts directly; the FamilyTest ones run the whole command
 * against a fake wiki, whose routes must be set before the call. The listing, standard output and
 * standard error have separate in-memory sinks, so a text that goes to the wrong stream fails a
 * check.
 */
#include "commands/family/family_run.h"

#include <gtest/gtest.h>

#include "handler_fixture.h"
#include "hints/hints.h"

namespace zw::family {
namespace {

using test::Reply;

// Ends each line with a newline, so an empty line in the listing shows up as a blank line in the
// expected text.
std::string listing(const char* reply) {
  std::string out;
  for (const std::string& line : family_listing_lines(Json::parse(reply))) out += line + "\n";
  return out;
}

Result<FamilyCommand> parse(std::vector<std::string> words) {
  auto outcome = test::parse_under("family", build_family_command, std::move(words));
  // A refused parse turns into an Error here, before command_matches, which would otherwise record
  // a test failure for the cases that are meant to be refused.
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return read_family_args(test::command_matches(outcome));
}

TEST(FamilyGrammar, ReadsEachSubcommand) {
  EXPECT_EQ(*parse({"show", "o/s"}), FamilyCommand(Show{"o/s"}));
  EXPECT_EQ(*parse({"add-child", "o/s", "o/c"}), FamilyCommand(AddChild{"o/s", "o/c"}));
  EXPECT_EQ(*parse({"remove-child", "o/s", "o/c"}), FamilyCommand(RemoveChild{"o/s", "o/c"}));
  EXPECT_EQ(*parse({"anchor", "pg_1", "o/c"}), FamilyCommand(Anchor{"pg_1", "o/c"}));
  // In order: an operand missing, one too many, one of two missing, and an unknown subcommand.
  for (auto words : std::vector<std::vector<std::string>>{{"show"}, {"show", "a", "b"}, {"anchor", "o/s"}, {"adopt", "a"}})
    EXPECT_FALSE(parse(words)) << words.front();
}

// Of the five revisions the last three are printed, newest first, and the digest is cut to 12
// characters. BREAKING needs a real true, so r3 with the string "true" goes unmarked, and the
// anchor star treats board-b's "true" the same way.
TEST(FamilyListing, FullGolden) {
  // A parent's name comes from template, then built_from.template, then slug, then "?". For a
  // child, a missing revision prints "-" but an empty one prints as empty, and a null or missing
  // status reads "unrecorded". A review entry may be an object or a plain string; one without a
  // usable name still gets a "?" line, so the entry is not lost.
  EXPECT_EQ(listing(R"({
    "owner":"ana","slug":"boards","anchor":"ana/board-a",
    "template":{"id":"tpl-1","revision":"r5","source_digest":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "revisions":[{"revision":"r1"},{"revision":"r2"},{"revision":"r3","breaking":"true"},
                   {"revision":"r4","breaking":true,"note":"new pinout"},{"revision":"r5","note":"fix"}]},
    "parents":[{"template":"tpl-0","built_from":{"revision":"r9"},"status":"current","impact":"none"},
               {"built_from":{"template":"tpl-x"}},{"slug":"base"},{}],
    "children":[{"owner":"ana","slug":"board-a","title":"Board A","is_anchor":true,"built_from":{"revision":"r5"},
                 "status":"current"},
                {"owner":"bo","slug":"board-b","title":"Board B","is_anchor":"true","status":null,"impact":"minor"},
                {"slug":"board-c","built_from":{"revision":""}}],
    "review":[{"owner":"bo","slug":"board-b","status":"behind","impact":"minor"},"cy/board-d",{"owner":"x"},42]
  })"),
            "family ana/boards  (anchor: ana/board-a)\n"
            "template tpl-1 revision r5  digest 0123456789ab\n"
            "  rev r5  fix\n"
            "  rev r4  BREAKING  new pinout\n"
            "  rev r3\n"
            "built from tpl-0 revision r9, status current (none)\n"
            "built from tpl-x revision ?\n"
            "built from base revision ?\n"
            "built from ? revision ?\n"
            "\n"
            " * ana/board-a  built from rev r5, current  Board A\n"
            "   bo/board-b  built from rev -, unrecorded (minor)  Board B\n"
            "   ?/board-c  built from rev , unrecorded  \n"
            "\n"
            "needs a review decision:\n"
            "  bo/board-b  behind (minor)\n"
            "  cy/board-d\n"
            "  ?\n"
            "  ?\n");
}

// Wrongly typed or empty parts are left out, not reported: an empty anchor, a numeric template id,
// a template that is a string, children that are not an array. A digest shorter than the cut,
// "abcde", prints whole. Without members the listing stops at "no member pages", even when review
// has an entry. A child with no build information shows just its name and title.
TEST(FamilyListing, SparseReplies) {
  struct Case {
    const char* reply;
    const char* text;
  } cases[] = {
      {R"({})", "family ?/?\nno member pages\n"},
      {R"({"owner":"a","slug":"b","anchor":"","template":null,"children":[],"review":["x"]})",
       "family a/b\nno member pages\n"},
      {R"({"owner":"a","slug":"b","template":{"id":7,"source_digest":"abcde","revisions":"no"}})",
       "family a/b\ntemplate revision ?  digest abcde\nno member pages\n"},
      {R"({"owner":"a","slug":"b","template":{"id":""},"children":[{"owner":"a","slug":"c","title":"C"},{"owner":"a","slug":"d"}]})",
       "family a/b\ntemplate revision ?\n\n   a/c  C\n   a/d  \n"},
      {R"({"template":"tpl","children":{"owner":"a"}})", "family ?/?\nno member pages\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(listing(c.reply), c.text) << c.reply;
}

// The entries are counted whatever their type, so [1,2,3] gives 3. However many there are, they
// share one hint, whose wording changes between singular and plural; an empty or non-array review
// gives none.
TEST(FamilyReviewHints, CountsEntries) {
  EXPECT_TRUE(family_review_hints(Json::parse(R"({"review":[]})")).empty());
  EXPECT_TRUE(family_review_hints(Json::parse(R"({"review":"x"})")).empty());
  auto one = family_review_hints(Json::parse(R"({"review":["a/b"]})"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(hints::render_hint(one[0]),
            "warning [FAMILY_REVIEW_PENDING]: 1 member page is behind or drifted from the template; each needs a "
            "decision (re-generate from the current revision, or record that it stays as it is)");
  auto three = family_review_hints(Json::parse(R"({"review":[1,2,3]})"));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_TRUE(three[0].message.starts_with("3 member pages are behind")) << three[0].message;
}

class FamilyTest : public test::HandlerTest {};

constexpr const char* kShow =
    R"({"owner":"ana","slug":"boards","children":[{"owner":"ana","slug":"c\u001b[1m"}],"review":["ana/c"]})";

TEST_F(FamilyTest, ShowInHumanModeListsOnStandardError) {
  wiki.route("GET", "/api/pages/ana/boards/family", Reply::json(200, kShow));
  test::Streams io(false);
  output::MemorySink listing_sink(true);  // a terminal: controls go
  ASSERT_EQ(*run_family(Show{"ana/boards"}, client, io.printer, listing_sink, false), 0);
  // The escape character is dropped for a terminal, but the printable rest of the sequence, "[1m",
  // stays.
  EXPECT_EQ(listing_sink.text, "family ana/boards\n\n   ana/c[1m  \n\nneeds a review decision:\n  ana/c\n");
  // The reply goes to standard output as JSON and the review hint to standard error, so piping the
  // output gives JSON without the listing or the hint mixed in.
  EXPECT_EQ(io.out.text, json::pretty(Json::parse(kShow)) + "\n");
  EXPECT_EQ(io.err.text,
            "warning [FAMILY_REVIEW_PENDING]: 1 member page is behind or drifted from the template; each needs a "
            "decision (re-generate from the current revision, or record that it stays as it is)\n");
}

TEST_F(FamilyTest, ShowInJsonModePrintsOnlyTheEnvelope) {
  wiki.route("GET", "/api/pages/ana/boards/family", Reply::json(200, kShow));
  test::Streams io(true);
  output::MemorySink listing_sink;
  // The printer and run_family are told the mode separately, so both must get the same value.
  ASSERT_EQ(*run_family(Show{"ana/boards"}, client, io.printer, listing_sink, true), 0);
  EXPECT_EQ(listing_sink.text, "");
  EXPECT_EQ(io.err.text, "");
  auto printed = json::parse(io.out.text);
  ASSERT_TRUE(printed) << io.out.text;
  EXPECT_EQ((*printed)["status"], "ok");
  EXPECT_EQ((*printed)["data"], Json::parse(kShow));
  // In this mode the review hint travels inside the envelope, which is why standard error stays
  // empty.
  EXPECT_EQ((*printed)["hints"][0]["code"], "FAMILY_REVIEW_PENDING");
}

TEST_F(FamilyTest, MembershipRequests) {
  // The fallback answers any method and path, so a wrong request still succeeds here and is caught
  // by the comparison with the recorded one below.
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  struct Case {
    FamilyCommand command;
    const char* method;
    const char* target;
  } cases[] = {
      {AddChild{"ana/my boards", "bo/c d"}, "POST", "/api/pages/ana/my%20boards/family/children"},
      {RemoveChild{"ana/b", "bo/c d"}, "DELETE", "/api/pages/ana/b/family/children"},
      {Anchor{"pg_9", "bo/c d"}, "PUT", "/api/pages/pg_9/family/anchor"},
  };
  for (const Case& c : cases) {
    // Without this the requests of earlier cases would still be recorded and the count of one
    // would fail from the second case on.
    wiki.clear_requests();
    test::Streams io(false);
    output::MemorySink listing_sink;
    ASSERT_EQ(*run_family(c.command, client, io.printer, listing_sink, false), 0);
    EXPECT_EQ(listing_sink.text, "");
    EXPECT_EQ(io.out.text, "{\n  \"ok\": true\n}\n");
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    // The reference is encoded for the path with its slash kept as a separator, so "ana/my boards"
    // becomes ana/my%20boards, while a page id such as pg_9 fills a single segment.
    EXPECT_EQ(reqs[0].target, c.target);
    // The child travels in the body, for DELETE too, and keeps its space because no path encoding
    // applies there.
    EXPECT_EQ(reqs[0].body, R"({"child":"bo/c d"})");
  }
}

TEST_F(FamilyTest, FailureListsNothing) {
  wiki.route("GET", "/api/pages/a/b/family", Reply::json(404, R"({"error":"no page"})"));
  wiki.route("PUT", "/api/pages/a/b/family/anchor", Reply::json(409, R"({"code":"NOT_A_FAMILY_CHILD"})"));
  test::Streams io(false);
  output::MemorySink listing_sink;
  // A refusal by the server comes back as exit code 1 inside a successful Result, which is why it
  // can be dereferenced. The details go to standard error, and neither the listing nor standard
  // output gets a partial result.
  EXPECT_EQ(*run_family(Show{"a/b"}, client, io.printer, listing_sink, false), 1);
  EXPECT_EQ(listing_sink.text, "");
  EXPECT_EQ(io.out.text, "");
  EXPECT_NE(io.err.text.find("\"http_status\": 404"), std::string::npos) << io.err.text;
  // Fresh streams keep the 404 text of the first command out of the check on the second, which
  // also runs in JSON mode.
  test::Streams anchor(true);
  EXPECT_EQ(*run_family(Anchor{"a/b", "a/c"}, client, anchor.printer, listing_sink, true), 1);
  EXPECT_NE(anchor.err.text.find("NOT_A_FAMILY_CHILD"), std::string::npos) << anchor.err.text;
}

}  // namespace
}  // namespace zw::family
