// The notification feed and the page-side commands, run as the real binary against the fake wiki.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/package/time_stamp.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs the inbox, notifications, secret, shortcut, breadcrumb and family commands as a user would
// and checks both ends: what the fake wiki received and what the program printed. A test first
// registers the wiki's replies, then starts the program through cli(), and then reads the recorded
// requests. Those requests pile up over the runs of a test, so a test that counts or indexes them
// either clears them first or relies on the order of its runs. Many commands are run twice, once
// for people and once with --json, because hints and warnings move from stderr into the envelope.
class InboxE2e : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // Hands back a configured run by value, so that a test can still chain its own settings, such as
  // another variable or a closed stdin, before run().
  CliRun cli() const {
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    return run;
  }
  Json body_of(const Request& r) const { return parse_json(r.body); }
  Json envelope(const std::string& text) const { return parse_json(text); }
};

// The listing prints ages relative to now, so the stamps have to be computed when the test runs;
// fixed dates would change the expected text from day to day.
std::string stamp_ago(std::chrono::minutes ago) {
  return pkg_detail::format_iso8601(std::chrono::system_clock::now() - ago);
}

// ---- inbox

TEST_F(InboxE2e, InboxListing) {
  Json feed = {{"unread", 1}, {"total", 2}, {"notifications", Json::array()}};
  // The read entry comes first in the feed and last in the expected output, which proves the
  // reordering. Its age is 60 * 24 * 2 + 90 = 2970 minutes, two days and an hour and a half, and
  // prints as "2d ago": the remainder is dropped.
  feed["notifications"].push_back({{"id", 11},
                                   {"read", true},
                                   {"ref", "ana/board#2"},
                                   {"type", "issue_closed"},
                                   {"actor", "bo"},
                                   {"created_at", stamp_ago(std::chrono::minutes(60 * 24 * 2 + 90))}});
  // This entry has a reason and a title and the other has neither, so the expected text shows both
  // the "[watching]" tag with the quoted title line and their absence.
  feed["notifications"].push_back({{"id", 12},
                                   {"read", false},
                                   {"ref", "ana/board#3"},
                                   {"type", "issue_commented"},
                                   {"actor", "cy"},
                                   {"created_at", stamp_ago(std::chrono::minutes(45))},
                                   {"reason", "watcher"},
                                   {"title", "Pin 3 is swapped"}});
  wiki.route("GET", "/api/me/notifications", Reply::json(200, feed.dump()));

  // The plus sign is accepted by the number parser and does not reach the query, which carries
  // limit=20.
  auto r = cli().run({"inbox", "--limit", "+20"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "1 unread account-wide (2 shown on this page, unread first)\n"
            "\n"
            "[unread] ana/board#3  issue_commented  by cy  45m ago  [watching]  (id 12)\n"
            "  \"Pin 3 is swapped\"\n"
            "  -> zorv-wiki issue view 'ana/board#3'\n"
            "[read  ] ana/board#2  issue_closed  by bo  2d ago  (id 11)\n"
            "  -> zorv-wiki issue view 'ana/board#2'\n"
            "\n"
            "After acting: comment on each issue with what you did\n"
            "(zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>), close what is\n"
            "resolved (the server nudges with ISSUE_MAYBE_RESOLVED), then: zorv-wiki inbox read --all\n"
            "The full watch-and-close doctrine is the zorv/wiki-issue-loop skill.\n");
  EXPECT_EQ(r.err, "");
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/me/notifications?limit=20");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-e2e");
}

TEST_F(InboxE2e, InboxJsonFollowsTheCommandLineNotTheEnvironment) {
  // The reply leaves out `total` and most fields of the entry; the listing has to cope, and
  // `shown` is still 1.
  wiki.route("GET", "/api/me/notifications",
             Reply::json(200, R"({"unread":0,"notifications":[{"id":1,"read":true,"ref":"a/b#1"}]})"));
  // --json is a global flag, so it has to work on either side of the command word.
  for (auto args : std::vector<std::vector<std::string>>{{"inbox", "--json"}, {"--json", "inbox"}}) {
    auto r = cli().run(args);
    ASSERT_EQ(r.status, 0) << r;
    Json out = envelope(r.out);
    EXPECT_EQ(out["status"], "ok") << r;
    EXPECT_EQ(out["data"]["shown"], 1);
    EXPECT_EQ(out["data"]["sort"], "unread-first");
    // With nothing to hint at, the key is left out altogether, not sent as an empty list.
    EXPECT_FALSE(out.contains("hints"));
  }
  // The variable alone leaves this command in its text form. Only the start is compared, since the
  // entry's own lines are not the point here.
  auto env_only = cli().env("ZORV_WIKI_JSON", "1").run({"inbox"});
  ASSERT_EQ(env_only.status, 0) << env_only;
  EXPECT_TRUE(env_only.out.starts_with("0 unread account-wide (1 shown on this page, unread first)\n")) << env_only;
}

TEST_F(InboxE2e, InboxReadSplitsIds) {
  wiki.route("POST", "/api/me/notifications/read", Reply::json(200, R"({"marked":3})"));
  // Ids may be split by commas, by spaces or by both. "5,,6" and " 7 " become 5, 6 and 7: the
  // empty piece is dropped, the blanks are trimmed, and the body carries numbers.
  auto r = cli().run({"inbox", "read", "--ids", "5,,6", " 7 "});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"marked\": 3\n}\n");
  auto reqs = wiki.requests_to("POST", "/api/me/notifications/read");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"ids":[5,6,7]})");
}

TEST_F(InboxE2e, InboxReadRefusesABadIdAndSendsNothing) {
  // The 5 is valid, but one bad id refuses the whole list, so the command never marks a part of
  // it.
  auto r = cli().run({"inbox", "read", "--ids", "5,x"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("'x' is not a notification id. Pass ids space- or comma-separated: `--ids 1189 1187 1185` or "
                       "`--ids 1189,1187,1185` (ids are in the listing: zorv-wiki inbox)"),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// ---- notifications

TEST_F(InboxE2e, NotificationsEachForm) {
  // The fallback answers requests that have no route, so a wrong path still gets a reply and shows
  // up below as a mismatch in the target.
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  // One row per form of the command, with the exact request it must cause. An empty body means
  // that none is sent. Ids travel as strings here, while `inbox read` sends numbers.
  struct Case {
    std::vector<std::string> args;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {{"notifications"}, "GET", "/api/me/notify-prefs", ""},
      {{"notifications", "--clear"}, "PUT", "/api/me/notify-prefs", R"({"default_watch":null})"},
      {{"notifications", "--default", "participating"}, "PUT", "/api/me/notify-prefs",
       R"({"default_watch":"participating"})"},
      {{"notifications", "list", "--unread", "--since", "2024-01-01T00:00:00Z", "--limit", "5"}, "GET",
       "/api/me/notifications?unread=1&since=2024-01-01T00%3A00%3A00Z&limit=5", ""},
      {{"notifications", "read", "17", "18"}, "POST", "/api/me/notifications/read", R"({"ids":["17","18"]})"},
      {{"notifications", "feed-url"}, "GET", "/api/me/notifications/feed-url", ""},
      {{"notifications", "unread", "--all"}, "POST", "/api/me/notifications/unread", R"({"all":true})"},
      {{"notifications", "restore", "9"}, "POST", "/api/me/notifications/undismiss", R"({"ids":["9"]})"},
      {{"notifications", "delete", "--read"}, "POST", "/api/me/notifications/dismiss", R"({"read":true})"},
  };
  for (const Case& c : cases) {
    // Without this the requests of earlier rows would stay in the list and reqs[0] would belong to
    // the first row.
    wiki.clear_requests();
    auto r = cli().run(c.args);
    ASSERT_EQ(r.status, 0) << c.args.back() << r;
    EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n") << c.args.back();
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.args.back();
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

TEST_F(InboxE2e, NotificationsRefusalsAndUnavailable) {
  // Ids and --all contradict each other. This is settled before anything is sent, as the request
  // count shows.
  auto both = cli().run({"notifications", "read", "17", "--all"});
  EXPECT_EQ(both.status, 1) << both;
  EXPECT_NE(both.err.find("pass ids OR --all, not both"), std::string::npos) << both;
  EXPECT_EQ(wiki.request_count(), 0u);

  // A 404 in plain text, without an error code, is taken as a route the server does not have: the
  // command ends with status 0 and says "unavailable" instead of failing.
  wiki.route("GET", "/api/me/notifications", Reply::text(404, "Not Found"));
  auto r = cli().run({"notifications", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r;
  Json out = envelope(r.out);
  EXPECT_EQ(out["status"], "unavailable");
  EXPECT_EQ(out["data"], Json::parse(R"({"verb":"notifications"})"));
  EXPECT_EQ(out["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");

  // Registering the same method and path again replaces the 404 above. The unread count of 3 in
  // the reply is what brings up the hint, on stderr because this run has no --json.
  wiki.route("GET", "/api/me/notifications", Reply::json(200, R"({"unread":3})"));
  auto loop = cli().run({"notifications", "list"});
  EXPECT_EQ(loop.status, 0) << loop;
  EXPECT_EQ(loop.err,
            "hint [UNREAD_LOOP]: 3 unread -- act on them, then mark them read so the next cycle is clean\n"
            "  $ zorv-wiki notifications read <id...>\n");
}

// ---- secret

// The value's trimming is tested in-process through the entry; the real process is needed for a
// closed standard input.
TEST_F(InboxE2e, SecretSetFromAClosedStandardInput) {
  wiki.route("POST", "/api/pages/ana/board/secrets", Reply::json(200, R"({"updated":false,"count":1})"));
  // A closed standard input reads as empty text.
  wiki.clear_requests();
  // The value is not on the command line, so the program tries stdin; finding it closed, it stores
  // an empty value and does not fail.
  auto closed = cli().stdin_closed().run({"secret", "set", "ana/board", "API_KEY", "--json"});
  ASSERT_EQ(closed.status, 0) << closed;
  EXPECT_EQ(envelope(closed.out)["hints"][0]["message"], "secret 'API_KEY' set (value not echoed)");
  ASSERT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, R"({"name":"API_KEY","value":""})");
}

TEST_F(InboxE2e, SecretValueNeverPrinted) {
  wiki.route("POST", "/api/pages/o/s/secrets", Reply::json(200, R"({"updated":true})"));
  auto r = cli().run({"secret", "set", "o/s", "K", "pa55-w0rd-xyz", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // Both streams are joined so that the value showing up in either one fails the test.
  EXPECT_EQ((r.out + r.err).find("pa55-w0rd-xyz"), std::string::npos) << r;
  // The reply has no count, and the output says so with null instead of leaving the key out.
  EXPECT_EQ(envelope(r.out)["data"], Json::parse(R"({"ok":true,"name":"K","updated":true,"count":null})"));
}

TEST_F(InboxE2e, SecretListAndRm) {
  wiki.route("GET", "/api/pages/o/s/secrets", Reply::json(200, R"({"secrets":[{"name":"K","updated_at":"x"}]})"));
  // The route is registered with a plain space although the program sends %20: routes are matched
  // on the decoded path, while `target` below keeps the text as it was sent.
  wiki.route("DELETE", "/api/pages/o/s/secrets/my key", Reply::json(200, R"({"removed":"K"})"));
  auto list = cli().run({"secret", "list", "o/s"});
  ASSERT_EQ(list.status, 0) << list;
  EXPECT_EQ(list.out, "{\n  \"secrets\": [\n    {\n      \"name\": \"K\",\n      \"updated_at\": \"x\"\n    }\n  ]\n}\n");
  auto rm = cli().run({"--json", "secret", "rm", "o/s", "my key"});
  ASSERT_EQ(rm.status, 0) << rm;
  EXPECT_EQ(envelope(rm.out), Json::parse(R"({"status":"ok","data":{"removed":"K"}})"));
  EXPECT_EQ(wiki.requests_to("DELETE", "/api/pages/o/s/secrets/my key").at(0).target, "/api/pages/o/s/secrets/my%20key");

  // Drops the two requests above, so that the count of 0 below speaks for the refused name alone.
  wiki.clear_requests();
  // As a path segment ".." means the parent, so the request could address something other than a
  // secret. Percent-encoding does not help, since dots are not escaped, hence the refusal.
  auto dots = cli().run({"secret", "rm", "o/s", ".."});
  EXPECT_EQ(dots.status, 1) << dots;
  EXPECT_NE(dots.err.find("refused: '..' cannot stand as a path segment. Nothing was sent."), std::string::npos) << dots;
  EXPECT_EQ(wiki.request_count(), 0u);

  // This 404 carries a code of its own, so it is a real answer about the secret and gives status
  // 1, unlike the bare 404 for a missing route.
  wiki.route("DELETE", "/api/pages/o/s/secrets/gone", Reply::json(404, R"({"code":"SECRET_NOT_FOUND"})"));
  auto missing = cli().run({"secret", "rm", "o/s", "gone"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("\"http_status\": 404"), std::string::npos) << missing;
}

// ---- shortcut, breadcrumb, family in both output modes

TEST_F(InboxE2e, ShortcutBothModes) {
  // Created things are answered with 201, which has to count as success just like 200.
  wiki.route("POST", "/api/shortcuts", Reply::json(201, R"({"shortcut":"zo","target":"ana/board"})"));
  auto human = cli().run({"shortcut", "claim", "zo", "ana/board", "--note", "short"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out, "{\n  \"shortcut\": \"zo\",\n  \"target\": \"ana/board\"\n}\n");
  EXPECT_EQ(human.err, "");
  // The body is compared as text, so the order of its keys is fixed as well.
  EXPECT_EQ(wiki.requests().at(0).body, R"({"shortcut":"zo","target":"ana/board","note":"short"})");

  wiki.route("DELETE", "/api/shortcuts/zo", Reply::json(200, R"({"released":true})"));
  auto json = cli().run({"--json", "shortcut", "release", "zo"});
  ASSERT_EQ(json.status, 0) << json;
  // Comparing the whole envelope also proves that there is no `hints` key.
  EXPECT_EQ(envelope(json.out), Json::parse(R"({"status":"ok","data":{"released":true}})"));
  EXPECT_EQ(json.err, "");
}

TEST_F(InboxE2e, BreadcrumbBothModes) {
  wiki.route("POST", "/api/pages/o/s/breadcrumbs", Reply::json(201, R"({"id":"b1","pending":true})"));
  // `pending` in the reply is what raises the warning. The post itself succeeded, so the status is
  // 0 and stdout holds only the reply.
  auto human = cli().run({"breadcrumb", "post", "o/s", "--label", "See also", "--category", "fork"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out, "{\n  \"id\": \"b1\",\n  \"pending\": true\n}\n");
  EXPECT_EQ(human.err,
            "warning [BREADCRUMB_PENDING]: breadcrumb posted, but PENDING approval -- it is not a live/clickable link "
            "yet (it shows as a 'pending approval' badge until approved).\n"
            "  -> it stays pending until the page owner or their org approves it (they run: zorv-wiki breadcrumb "
            "approve <id>)\n");
  EXPECT_EQ(wiki.requests().at(0).body, R"({"label":"See also","category":"fork"})");

  wiki.route("DELETE", "/api/breadcrumbs/b1/pin", Reply::json(200, R"({"pinned":false})"));
  // --remove turns the same path into a DELETE, and that request has no body.
  auto json = cli().run({"breadcrumb", "pin", "b1", "--remove", "--json"});
  ASSERT_EQ(json.status, 0) << json;
  EXPECT_EQ(envelope(json.out), Json::parse(R"({"status":"ok","data":{"pinned":false}})"));
  EXPECT_EQ(wiki.requests_to("DELETE", "/api/breadcrumbs/b1/pin").at(0).body, "");

  // Category names are case-sensitive: "Fork" is not "fork". The option parser refuses it, hence
  // status 2 and not 1.
  auto bad = cli().run({"breadcrumb", "post", "o/s", "--label", "L", "--category", "Fork"});
  EXPECT_EQ(bad.status, 2) << bad;
  EXPECT_NE(bad.err.find("[possible values: related, fork, alternative, tutorial]"), std::string::npos) << bad;
}

TEST_F(InboxE2e, FamilyBothModes) {
  // Both modes are checked against this one text: pretty-printed for people, as `data` in the
  // envelope.
  const char* reply =
      R"({"owner":"ana","slug":"boards","anchor":"ana/a","children":[{"owner":"ana","slug":"a","title":"A","is_anchor":true}],"review":["ana/a"]})";
  wiki.route("GET", "/api/pages/ana/boards/family", Reply::json(200, reply));
  auto human = cli().run({"family", "show", "ana/boards"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out, json::pretty(Json::parse(reply)) + "\n");
  // The readable view goes to stderr so that stdout stays valid JSON. The star marks the child
  // with is_anchor, and the one entry in `review` gives both the list and the singular wording of
  // the warning.
  EXPECT_EQ(human.err,
            "family ana/boards  (anchor: ana/a)\n"
            "\n"
            " * ana/a  A\n"
            "\n"
            "needs a review decision:\n"
            "  ana/a\n"
            "warning [FAMILY_REVIEW_PENDING]: 1 member page is behind or drifted from the template; each needs a "
            "decision (re-generate from the current revision, or record that it stays as it is)\n");

  auto json = cli().run({"family", "show", "ana/boards", "--json"});
  ASSERT_EQ(json.status, 0) << json;
  // In JSON mode the family view is not printed, and the warning moves into the envelope's hints.
  EXPECT_EQ(json.err, "");
  Json out = envelope(json.out);
  EXPECT_EQ(out["data"], Json::parse(reply));
  EXPECT_EQ(out["hints"][0]["code"], "FAMILY_REVIEW_PENDING");

  wiki.route("DELETE", "/api/pages/ana/boards/family/children", Reply::json(200, R"({"removed":true})"));
  auto rm = cli().run({"family", "remove-child", "ana/boards", "ana/a"});
  ASSERT_EQ(rm.status, 0) << rm;
  // The child is named in the body of the DELETE, not in its path, so its slash needs no escaping.
  EXPECT_EQ(wiki.requests_to("DELETE", "/api/pages/ana/boards/family/children").at(0).body, R"({"child":"ana/a"})");
}

}  // namespace
}  // namespace zw::test
