/*
 * Tests two small command groups, shortcuts and breadcrumbs, in the same way: words are parsed
 * into a command value, then command values are run against the scripted server. The request
 * tables pin method, encoded path and exact body for each command, since these handlers mostly
 * forward the request and print the reply. The one result with logic of its own is the hint for a
 * breadcrumb that still needs approval. It is tested alone as a function of the reply and then
 * through a full post.
 */
#include <gtest/gtest.h>

#include "commands/breadcrumb/breadcrumb_run.h"
#include "commands/shortcut/shortcut_run.h"
#include "handler_fixture.h"
#include "hints/hints.h"

namespace zw {
namespace {

using test::Reply;

// Runs the real grammar on the words after `shortcut`. An early exit of the parser comes back as
// an error with the parser's text.
Result<shortcut::ShortcutCommand> parse_shortcut(std::vector<std::string> words) {
  auto outcome = test::parse_under("shortcut", shortcut::build_shortcut_command, std::move(words));
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return shortcut::read_shortcut_args(test::command_matches(outcome));
}

// The same helper for `breadcrumb`; the two grammars produce different command types, so each
// needs its own reader.
Result<breadcrumb::BreadcrumbCommand> parse_breadcrumb(std::vector<std::string> words) {
  auto outcome = test::parse_under("breadcrumb", breadcrumb::build_breadcrumb_command, std::move(words));
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return breadcrumb::read_breadcrumb_args(test::command_matches(outcome));
}

// The option may stand before the positional words without disturbing them. A second `--note` is
// refused instead of replacing the first, and a `claim` without `--note` leaves the note as
// `nullopt`.
TEST(ShortcutGrammar, ReadsEachSubcommand) {
  using namespace shortcut;
  EXPECT_EQ(*parse_shortcut({"claim", "--note", "why", "zo", "ana/board"}),
            ShortcutCommand(Claim{"zo", "ana/board", "why"}));
  EXPECT_EQ(*parse_shortcut({"claim", "zo", "ana/board"}), ShortcutCommand(Claim{"zo", "ana/board", std::nullopt}));
  EXPECT_EQ(*parse_shortcut({"resolve", "zo"}), ShortcutCommand(Resolve{"zo"}));
  EXPECT_EQ(*parse_shortcut({"list"}), ShortcutCommand(List{}));
  EXPECT_EQ(*parse_shortcut({"release", "zo"}), ShortcutCommand(Release{"zo"}));
  for (auto words : std::vector<std::vector<std::string>>{{"claim", "zo"},
                                                          {"claim", "zo", "a/b", "--note", "x", "--note", "y"},
                                                          {"list", "zo"},
                                                          {"resolve"},
                                                          {"release", "a", "b"}})
    EXPECT_FALSE(parse_shortcut(words)) << words.size();
}

// The category word becomes an enum value during parsing, so the handler does not see unknown
// words. Matching is case-sensitive, which is why "Fork" is refused. `--remove` works for `follow`
// but is refused for `reject`.
TEST(BreadcrumbGrammar, ReadsEachSubcommand) {
  using namespace breadcrumb;
  EXPECT_EQ(*parse_breadcrumb({"post", "--category", "tutorial", "o/s", "--target-url", "https://x", "--label", "L"}),
            BreadcrumbCommand(Post{"o/s", "L", "https://x", cli::BreadcrumbCategory::tutorial}));
  EXPECT_EQ(*parse_breadcrumb({"list", "o/s"}), BreadcrumbCommand(List{"o/s"}));
  EXPECT_EQ(*parse_breadcrumb({"approve", "b1"}), BreadcrumbCommand(Approve{"b1"}));
  EXPECT_EQ(*parse_breadcrumb({"reject", "b1"}), BreadcrumbCommand(Reject{"b1"}));
  EXPECT_EQ(*parse_breadcrumb({"follow", "b1", "--remove"}), BreadcrumbCommand(Follow{"b1", true}));
  EXPECT_EQ(*parse_breadcrumb({"pin", "b1"}), BreadcrumbCommand(Pin{"b1", false}));
  for (auto words : std::vector<std::vector<std::string>>{
           {"post", "o/s"}, {"approve"}, {"reject", "a", "--remove"}, {"list"}, {"post", "o/s", "--label", "L", "--category", "Fork"}})
    EXPECT_FALSE(parse_breadcrumb(words)) << words.back();

  // An empty category is an error too, not the same as leaving the option out, and the message
  // lists the accepted words.
  auto empty = parse_breadcrumb({"post", "o/s", "--label", "L", "--category", ""});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("[possible values: related, fork, alternative, tutorial]"), std::string::npos)
      << empty.error().text();
}

class ShortcutTest : public test::HandlerTest {};

// An absent note is left out of the body, but an empty one is sent as "". An empty shortcut name
// is sent as well: the handler does no check of its own and leaves the verdict to the server.
// Names in the path are encoded, so "a b/c" stays one segment as a%20b%2Fc.
TEST_F(ShortcutTest, RequestsAndBodies) {
  using namespace shortcut;
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  struct Case {
    ShortcutCommand command;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {Claim{"zo", "ana/board", std::nullopt}, "POST", "/api/shortcuts", R"({"shortcut":"zo","target":"ana/board"})"},
      {Claim{"", "x", ""}, "POST", "/api/shortcuts", R"({"shortcut":"","target":"x","note":""})"},
      {Resolve{"a b/c"}, "GET", "/api/shortcuts/a%20b%2Fc", ""},
      {List{}, "GET", "/api/shortcuts", ""},
      {Release{"a b/c"}, "DELETE", "/api/shortcuts/a%20b%2Fc", ""},
  };
  for (const Case& c : cases) {
    // The fallback answers every case alike, so only the recorded request tells them apart, and it
    // has to be the sole one.
    wiki.clear_requests();
    test::Streams io(false);
    ASSERT_EQ(*run_shortcut(c.command, client, io.printer), 0);
    EXPECT_EQ(io.out.text, "{\n  \"ok\": true\n}\n");
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

// An unknown shortcut is a plain HTTP error with status 1. In JSON mode the error goes to stderr
// and stdout stays empty.
TEST_F(ShortcutTest, A404IsAnHttpError) {
  wiki.route("GET", "/api/shortcuts/zz", Reply::json(404, R"({"error":"no such shortcut"})"));
  test::Streams io(true);
  EXPECT_EQ(*shortcut::run_shortcut(shortcut::Resolve{"zz"}, client, io.printer), 1);
  auto printed = json::parse(io.err.text);
  ASSERT_TRUE(printed) << io.err.text;
  EXPECT_EQ((*printed)["status"], "error");
  EXPECT_EQ((*printed)["data"]["http_status"], 404);
  EXPECT_EQ(io.out.text, "");
}

class BreadcrumbTest : public test::HandlerTest {};

// Requests that change state without any data still carry an empty JSON object, while GET and
// DELETE have no body. The flag of `Follow` and `Pin` keeps the path and turns POST into DELETE.
TEST_F(BreadcrumbTest, RequestsAndBodies) {
  using namespace breadcrumb;
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  struct Case {
    BreadcrumbCommand command;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {List{"ana/my board"}, "GET", "/api/pages/ana/my%20board/breadcrumbs", ""},
      {Post{"o/s", "L", std::nullopt, std::nullopt}, "POST", "/api/pages/o/s/breadcrumbs", R"({"label":"L"})"},
      {Post{"o/s", "", "u", cli::BreadcrumbCategory::tutorial}, "POST", "/api/pages/o/s/breadcrumbs",
       R"({"label":"","target_url":"u","category":"tutorial"})"},
      {Approve{"a b/c"}, "PUT", "/api/breadcrumbs/a%20b%2Fc/approve", "{}"},
      {Reject{"b1"}, "PUT", "/api/breadcrumbs/b1/reject", "{}"},
      {Follow{"b1", false}, "POST", "/api/breadcrumbs/b1/follow", "{}"},
      {Follow{"b1", true}, "DELETE", "/api/breadcrumbs/b1/follow", ""},
      {Pin{"b1", false}, "POST", "/api/breadcrumbs/b1/pin", "{}"},
      {Pin{"b1", true}, "DELETE", "/api/breadcrumbs/b1/pin", ""},
  };
  for (const Case& c : cases) {
    wiki.clear_requests();
    test::Streams io(false);
    ASSERT_EQ(*run_breadcrumb(c.command, client, io.printer), 0);
    EXPECT_EQ(io.out.text, "{\n  \"ok\": true\n}\n");
    // The reply here has no `pending` field, so even the two posts must print no hint.
    EXPECT_EQ(io.err.text, "");
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

// The hint depends on types as well as values: `pending` must be the boolean true, so the string
// "true" gives none, and `canApprove` alone is not enough.
TEST(BreadcrumbPendingHint, FollowsTheReply) {
  using breadcrumb::pending_hint;
  EXPECT_FALSE(pending_hint(Json::parse(R"({"pending":"true"})")));
  EXPECT_FALSE(pending_hint(Json::parse(R"({"pending":false,"canApprove":true})")));
  EXPECT_FALSE(pending_hint(Json::parse(R"({})")));

  // Without `canApprove` the reader is assumed to be unable to approve, so the advice names who
  // can. The missing `approveCmd` is filled with a general form holding `<id>`, and `cmd` stays
  // empty because there is nothing this user could run.
  auto other = pending_hint(Json::parse(R"({"pending":true})"));
  ASSERT_TRUE(other);
  EXPECT_EQ(hints::render_hint(*other),
            "warning [BREADCRUMB_PENDING]: breadcrumb posted, but PENDING approval -- it is not a live/clickable link "
            "yet (it shows as a 'pending approval' badge until approved).\n"
            "  -> it stays pending until the page owner or their org approves it (they run: zorv-wiki breadcrumb "
            "approve <id>)");
  EXPECT_FALSE(other->cmd);

  // The server's own command is printed as it wrote it, quotes and all.
  auto own = pending_hint(Json::parse(R"({"pending":true,"canApprove":true,"approveCmd":"zorv-wiki breadcrumb approve 'b 1'"})"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->action, "you own/co-own the target page, so you can approve it yourself: zorv-wiki breadcrumb approve 'b 1'");
  EXPECT_EQ(own->cmd, "zorv-wiki breadcrumb approve 'b 1'");

  // The string "yes" is not a boolean true, so this counts as somebody else's page. The general
  // command replaces a missing `approveCmd` only; an empty string is used as it stands.
  auto empty_cmd = pending_hint(Json::parse(R"({"pending":true,"canApprove":"yes","approveCmd":""})"));
  ASSERT_TRUE(empty_cmd);
  EXPECT_EQ(empty_cmd->action, "it stays pending until the page owner or their org approves it (they run: )");
}

// A pending post is still a success with status 0. In text mode the reply goes to stdout and the
// warning to stderr, with the command on its own "$" line because this user may approve.
TEST_F(BreadcrumbTest, PendingPostPrintsReplyThenWarning) {
  wiki.route("POST", "/api/pages/o/s/breadcrumbs",
             Reply::json(201, R"({"id":"b9","pending":true,"canApprove":true,"approveCmd":"zorv-wiki breadcrumb approve b9"})"));
  test::Streams human(false);
  ASSERT_EQ(*breadcrumb::run_breadcrumb(breadcrumb::Post{"o/s", "L", {}, {}}, client, human.printer), 0);
  EXPECT_EQ(human.out.text,
            "{\n  \"id\": \"b9\",\n  \"pending\": true,\n  \"canApprove\": true,\n  \"approveCmd\": \"zorv-wiki "
            "breadcrumb approve b9\"\n}\n");
  EXPECT_EQ(human.err.text,
            "warning [BREADCRUMB_PENDING]: breadcrumb posted, but PENDING approval -- it is not a live/clickable link "
            "yet (it shows as a 'pending approval' badge until approved).\n"
            "  -> you own/co-own the target page, so you can approve it yourself: zorv-wiki breadcrumb approve b9\n"
            "  $ zorv-wiki breadcrumb approve b9\n");
  // In JSON mode the same hint moves into the `hints` array, so stderr must be empty and the
  // command can be read by a program from `cmd`.
  test::Streams json(true);
  ASSERT_EQ(*breadcrumb::run_breadcrumb(breadcrumb::Post{"o/s", "L", {}, {}}, client, json.printer), 0);
  auto printed = json::parse(json.out.text);
  ASSERT_TRUE(printed);
  EXPECT_EQ((*printed)["hints"][0]["code"], "BREADCRUMB_PENDING");
  EXPECT_EQ((*printed)["hints"][0]["cmd"], "zorv-wiki breadcrumb approve b9");
  EXPECT_EQ(json.err.text, "");
}

// A missing breadcrumb gives status 1 with the HTTP code on stderr, the same treatment as for
// shortcuts.
TEST_F(BreadcrumbTest, A404IsAnHttpError) {
  wiki.route("PUT", "/api/breadcrumbs/b1/approve", Reply::json(404, R"({"error":"gone"})"));
  test::Streams io(true);
  EXPECT_EQ(*breadcrumb::run_breadcrumb(breadcrumb::Approve{"b1"}, client, io.printer), 1);
  EXPECT_NE(io.err.text.find("\"http_status\": 404"), std::string::npos) << io.err.text;
}

}  // namespace
}  // namespace zw
