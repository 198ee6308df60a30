/*
 * Tests the `notifications` commands from words on the command line to the HTTP request and the
 * printed reply. Grammar tests turn words into a `NotificationsCommand`; handler tests skip the
 * grammar, build that value by hand and pass it to `run_subcommand` or `run_prefs`. Replies are
 * scripted on `wiki` first, and the recorded requests are compared afterwards. Results go to
 * stdout, while hints go to stderr in plain mode or into the envelope in JSON mode.
 */
#include "commands/notifications/notifications_run.h"

#include <gtest/gtest.h>

#include "handler_fixture.h"

namespace zw::notifications {
namespace {

using test::Reply;

// Parses `notifications <words>` with the six subcommands and reads the chosen one back.
Result<NotificationsCommand> parse(std::vector<std::string> words) {
  // A parse that ends in an `Exit`, as refused words do, is turned into an error carrying its
  // text. The grammar tests can then test the result as a plain success or failure.
  auto outcome = test::parse_under("notifications", build_notifications_command, std::move(words));
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  const auto& m = test::command_matches(outcome);
  return read_notifications_args(m.subcommand_name(), *m.subcommand());
}

// Whole commands are compared, so fields that the words do not mention are checked against their
// defaults too. "+5" is read as the number 5, while the ids stay strings as typed: "4,5" is a
// single entry and is not split.
TEST(NotificationsGrammar, ReadsEachSubcommand) {
  EXPECT_EQ(*parse({"list", "--unread", "--since", "2024-01-01T00:00:00Z", "--type", "mention", "--limit", "+5",
                    "--sort", "oldest"}),
            NotificationsCommand(List{true, "2024-01-01T00:00:00Z", "mention", 5, "oldest"}));
  EXPECT_EQ(*parse({"list"}), NotificationsCommand(List{}));
  EXPECT_EQ(*parse({"read", "17", "18"}), NotificationsCommand(Read{{"17", "18"}, false}));
  EXPECT_EQ(*parse({"feed-url"}), NotificationsCommand(FeedUrl{}));
  EXPECT_EQ(*parse({"unread", "--all"}), NotificationsCommand(Unread{{}, true}));
  EXPECT_EQ(*parse({"restore", "4,5"}), NotificationsCommand(Restore{{"4,5"}, false}));
  EXPECT_EQ(*parse({"delete", "--read"}), NotificationsCommand(Delete{{}, false, true}));
  // A limit must be a number that is not negative, and neither `feed-url` nor `list` takes a
  // positional word.
  for (auto words : std::vector<std::vector<std::string>>{{"list", "--limit", "-1"}, {"list", "--limit", "x"},
                                                          {"feed-url", "1"}, {"list", "extra"}})
    EXPECT_FALSE(parse(words)) << words.back();
}

class NotificationsTest : public test::HandlerTest {
 protected:
  // Keeps returned errors apart from printed failures: -1 means the command gave back an error,
  // stored in `error`, and other values are the handler's own status.
  int run(const NotificationsCommand& command, test::Streams& io) {
    auto status = run_subcommand(command, client, io.printer);
    if (!status) {
      error = status.error().text();
      return -1;
    }
    return *status;
  }
  std::string error;
};

// A default `List` sends no query at all, which leaves limit and order to the server. Parameters
// that are set follow a fixed order: unread, since, type, limit, sort. Values are percent-encoded,
// so a colon becomes %3A and the space in "new reply" becomes %20.
TEST_F(NotificationsTest, ListQueryInOrderAndEncoded) {
  wiki.fallback(Reply::json(200, R"({"notifications":[]})"));
  test::Streams a(true), b(true);
  ASSERT_EQ(run(List{}, a), 0) << error;
  ASSERT_EQ(run(List{true, "2024-01-01T00:00:00Z", "new reply", 5, "oldest"}, b), 0) << error;
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/me/notifications");
  EXPECT_EQ(reqs[1].target, "/api/me/notifications?unread=1&since=2024-01-01T00%3A00%3A00Z&type=new%20reply&limit=5&sort=oldest");
  EXPECT_EQ(a.out.text, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"notifications\": []\n  }\n}\n");
}

// The hint needs `unread` to be a JSON number above zero. Zero and the string "3" both give none,
// and the run still succeeds.
TEST_F(NotificationsTest, ListAddsTheLoopHintOnlyForUnread) {
  wiki.route("GET", "/api/me/notifications",
             {Reply::json(200, R"({"unread":3})"), Reply::json(200, R"({"unread":0})"),
              Reply::json(200, R"({"unread":"3"})")});
  test::Streams three(false), zero(false), text(false);
  ASSERT_EQ(run(List{}, three), 0) << error;
  EXPECT_EQ(three.out.text, "{\n  \"unread\": 3\n}\n");
  EXPECT_EQ(three.err.text,
            "hint [UNREAD_LOOP]: 3 unread -- act on them, then mark them read so the next cycle is clean\n"
            "  $ zorv-wiki notifications read <id...>\n");
  ASSERT_EQ(run(List{}, zero), 0) << error;
  EXPECT_EQ(zero.err.text, "");
  ASSERT_EQ(run(List{}, text), 0) << error;
  EXPECT_EQ(text.err.text, "");
}

// Ids are sent as the strings that were typed, so "1,2" goes out as one element and the server has
// to make sense of it. `Restore` posts to the undismiss route and `Delete` to the dismiss route.
// The last field of `Delete` selects by state and sends `{"read":true}`.
TEST_F(NotificationsTest, SelectionBodiesAndRoutes) {
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  struct Case {
    NotificationsCommand command;
    const char* path;
    const char* body;
  } cases[] = {
      {Read{{"17", "18"}, false}, "/api/me/notifications/read", R"({"ids":["17","18"]})"},
      {Read{{}, true}, "/api/me/notifications/read", R"({"all":true})"},
      {Unread{{}, true}, "/api/me/notifications/unread", R"({"all":true})"},
      {Restore{{"9"}, false}, "/api/me/notifications/undismiss", R"({"ids":["9"]})"},
      {Delete{{}, false, true}, "/api/me/notifications/dismiss", R"({"read":true})"},
      {Delete{{"1,2"}, false, false}, "/api/me/notifications/dismiss", R"({"ids":["1,2"]})"},
  };
  for (const Case& c : cases) {
    // Each case expects exactly one request, so the record of the previous case has to go first.
    wiki.clear_requests();
    test::Streams io(true);
    ASSERT_EQ(run(c.command, io), 0) << error;
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, c.path);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(io.err.text, "");
  }
}

// Exactly one selector must be given: ids, `--all` or, for `Delete`, `--read`. Both none and more
// than one are refused before a request is made, because guessing could change far more
// notifications than the user meant. `Read` has a separate message for each of the two mistakes;
// the other commands use one message for both.
TEST_F(NotificationsTest, SelectionRefusalsSendNothing) {
  struct Case {
    NotificationsCommand command;
    const char* message;
  } cases[] = {
      {Read{{"17"}, true}, "pass ids OR --all, not both"},
      {Read{{}, false}, "pass notification id(s) from `notifications list`, or --all"},
      {Unread{{}, false}, "pass notification id(s) from `notifications list`, or --all (exactly one)"},
      {Restore{{"1"}, true}, "pass notification id(s) from `notifications list`, or --all (exactly one)"},
      {Delete{{}, true, true}, "pass notification id(s), or --all, or --read (exactly one)"},
      {Delete{{}, false, false}, "pass notification id(s), or --all, or --read (exactly one)"},
      {Delete{{"1"}, false, true}, "pass notification id(s), or --all, or --read (exactly one)"},
  };
  for (const Case& c : cases) {
    test::Streams io(false);
    EXPECT_EQ(run(c.command, io), -1);
    EXPECT_EQ(error, c.message);
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The URL in the reply grants access by itself, so the warning comes with a successful result and
// goes to stderr, apart from the reply data.
TEST_F(NotificationsTest, FeedUrlCarriesTheTokenWarning) {
  wiki.route("GET", "/api/me/notifications/feed-url", Reply::json(200, R"({"url":"https://w/feed?t=x"})"));
  test::Streams io(false);
  ASSERT_EQ(run(FeedUrl{}, io), 0) << error;
  EXPECT_EQ(io.err.text,
            "hint [FEED_TOKEN]: the URL embeds your personal feed token -- treat it like a credential; it is for feed "
            "readers (the CLI reads the inbox directly)\n");
}

// A 404 has two meanings here. Without a `code` in the body, as in the plain "Not Found" text, the
// route itself is taken to be missing: the result is "unavailable" with status 0. With a `code`,
// the route answered and refused, so the second run is an HTTP error with status 1.
TEST_F(NotificationsTest, A404WithoutCodeIsUnavailable) {
  wiki.route("GET", "/api/me/notifications", {Reply::text(404, "Not Found"), Reply::json(404, R"({"code":"NOPE"})")});
  test::Streams io(true);
  ASSERT_EQ(run(List{}, io), 0) << error;
  EXPECT_EQ(io.out.text, R"({
  "status": "unavailable",
  "data": {
    "verb": "notifications"
  },
  "hints": [
    {
      "level": "warn",
      "code": "ENDPOINT_NOT_YET_AVAILABLE",
      "message": "the notifications inbox (GET /api/me/notifications) is not live on this registry yet -- merged to staging, awaiting the prod promote",
      "action": "watch state still works meanwhile: zorv-wiki watch <owner>/<slug>"
    }
  ]
}
)");
  test::Streams coded(true);
  EXPECT_EQ(run(List{}, coded), 1);
  EXPECT_NE(coded.err.text.find("\"http_status\": 404"), std::string::npos) << coded.err.text;
}

// `run_prefs` picks the request from its first two arguments: no value and no clear flag reads
// with GET, the flag sends an explicit JSON null, and a value is sent as a string. The null must
// be present in the body, since that is how clearing is expressed.
TEST_F(NotificationsTest, AccountDefaultRoad) {
  wiki.route("GET", "/api/me/notify-prefs", Reply::json(200, R"({"default_watch":"all"})"));
  wiki.route("PUT", "/api/me/notify-prefs", Reply::json(200, R"({"ok":true})"));
  test::Streams get(false), clear(false), set(false);
  ASSERT_EQ(*run_prefs(std::nullopt, false, client, get.printer), 0);
  EXPECT_EQ(get.out.text, "{\n  \"default_watch\": \"all\"\n}\n");
  ASSERT_EQ(*run_prefs(std::nullopt, true, client, clear.printer), 0);
  ASSERT_EQ(*run_prefs(std::string("participating"), false, client, set.printer), 0);
  // Looks at the PUT requests alone, so the GET made first does not shift the indexes.
  auto puts = wiki.requests_to("PUT", "/api/me/notify-prefs");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].body, R"({"default_watch":null})");
  EXPECT_EQ(puts[1].body, R"({"default_watch":"participating"})");
}

// A 404 with an empty body counts as a route that is not live yet and ends with status 0, naming
// the endpoint on stdout and the advice on stderr. A 500 on the same route is a real failure with
// status 1.
TEST_F(NotificationsTest, AccountDefaultUnavailableAndFailing) {
  wiki.route("GET", "/api/me/notify-prefs", {Reply::empty(404), Reply::json(500, R"({"error":"boom"})")});
  test::Streams io(false);
  ASSERT_EQ(*run_prefs(std::nullopt, false, client, io.printer), 0);
  EXPECT_EQ(io.out.text, "{\n  \"endpoint\": \"/api/me/notify-prefs\"\n}\n");
  EXPECT_EQ(io.err.text,
            "warning [ENDPOINT_NOT_YET_AVAILABLE]: notifications (GET/PUT /api/me/notify-prefs) is not live on this "
            "registry yet\n  -> the verb is wired; retry once the server deploys notify-prefs\n");
  test::Streams failing(false);
  EXPECT_EQ(*run_prefs(std::nullopt, false, client, failing.printer), 1);
  EXPECT_NE(failing.err.text.find("\"http_status\": 500"), std::string::npos);
}

}  // namespace
}  // namespace zw::notifications
