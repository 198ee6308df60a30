/*
 * Runs the raw API, widget and watch commands against a fake wiki and checks both ends: what
 * reached the server and what the user was shown. A test scripts replies on a FakeWiki, builds a
 * WikiClient on it, runs the command with a Captured printer, then reads the captured streams and
 * the recorded requests. The FakeWiki keeps its records from call to call, so the tests that count
 * requests per case clear them first. Results have two layers: a refusal is a failed Result, while
 * a reply or a reported problem is a successful one holding exit status 0 or 1.
 */
#include <gtest/gtest.h>

#include "commands/api/api.h"
#include "commands/watch/watch.h"
#include "commands/widgets/widgets.h"
#include "system_test_util.h"

namespace zw {
namespace {

using test::Captured;
using test::FakeWiki;
using test::Reply;
using test::Request;
using test::WikiClient;

// Leaving out the body means none was given, which the cases below expect to reach the server as
// an empty one.
cli::Api api(std::string method, std::string path, std::optional<std::string> body = std::nullopt) {
  return cli::Api{std::move(method), std::move(path), std::move(body)};
}

TEST(Api, MangledPathCheck) {
  struct Case {
    std::string path;
    bool mangled;
  };
  // A match takes a letter, a colon and a slash of either kind at the very start: "z:/" is the
  // shortest hit, "C:" lacks the slash, "1:/api" lacks the letter, and "/api/C:/x" has its drive
  // too late.
  const std::vector<Case> cases = {
      {"C:/Program Files/Git/api/pages", true},
      {"c:\\api\\pages", true},
      {"z:/", true},
      {"C:", false},
      {"1:/api", false},
      {"C|/api", false},
      {"/api/C:/x", false},
      {"//api/pages", false},
      {"/api/pages", false},
      {"", false},
  };
  for (const Case& k : cases) EXPECT_EQ(commands::looks_msys_mangled(k.path), k.mangled) << k.path;
}

TEST(Api, MangledPathIsRefusedBeforeTheBodyAndNothingIsSent) {
  FakeWiki wiki;
  WikiClient c(wiki);
  Captured cap(true);
  // The body is broken JSON, so parsing it before the path check would give a failed Result, as in
  // RefusalsSendNothing, instead of status 1 with an envelope.
  auto status = commands::run_api(api("GET", "C:/Program Files/Git/api/pages", "{not json"), c.client, cap.printer);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 1);
  // In JSON mode the error envelope goes to the error stream, so standard output stays empty.
  EXPECT_EQ(cap.out.text, "");
  const Json env = cap.err_json();
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"].dump(), R"({"path":"C:/Program Files/Git/api/pages"})");
  ASSERT_EQ(test::hint_codes(env), std::vector<std::string>{"MSYS_PATH_MANGLED"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
  EXPECT_EQ(env["hints"][0]["message"],
            "'C:/Program Files/Git/api/pages' looks like a Windows filesystem path: Git Bash rewrote the leading "
            "/api/... before the CLI saw it (MSYS path conversion); the request was not sent");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(Api, SendsTheMethodAndTheParsedBody) {
  FakeWiki wiki;
  // Echoes the method, which ties the printed reply to the request just sent.
  wiki.fallback([](const Request& r) { return Reply::json(200, R"({"seen":")" + r.method + R"("})"); });
  WikiClient c(wiki);
  struct Case {
    cli::Api args;
    const char* method;
    const char* target;
    const char* body;
  };
  // Methods go out in upper case, a path without a leading slash gains one, and %20 in the query
  // is not encoded a second time. The body is parsed and written anew, so the blanks around "text"
  // are gone on arrival.
  const std::vector<Case> cases = {
      {api("patch", "/api/x", "[1,2]"), "PATCH", "/api/x", "[1,2]"},
      {api("post", "/api/x?q=a%20b", R"( "text" )"), "POST", "/api/x?q=a%20b", R"("text")"},
      {api("GET", "api/pages"), "GET", "/api/pages", ""},
      {api("Delete", "/api/x/1"), "DELETE", "/api/x/1", ""},
      {api("options", "/api/cache"), "OPTIONS", "/api/cache", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    // Without this the second pass would find two requests where the size check wants one.
    wiki.clear_requests();
    Captured cap(true);
    auto status = commands::run_api(k.args, c.client, cap.printer);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(cap.out_json()["data"]["seen"], k.method);
    const auto reqs = wiki.requests();
    // Fatal on a wrong count, because reqs[0] is read next.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, k.method);
    EXPECT_EQ(reqs[0].target, k.target);
    EXPECT_EQ(reqs[0].body, k.body);
  }
}

TEST(Api, RefusalsSendNothing) {
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, "{}"));
  WikiClient c(wiki);
  Captured cap;
  // The unquoted key makes this invalid JSON. The --body message is the outermost link, with at
  // least one cause chained below it.
  auto bad_body = commands::run_api(api("POST", "/api/x", "{a:1}"), c.client, cap.printer);
  ASSERT_FALSE(bad_body);
  EXPECT_EQ(bad_body.error().outermost(), "--body must be valid JSON");
  EXPECT_GE(bad_body.error().links().size(), 2u);
  auto bad_method = commands::run_api(api("GE T", "/api/x"), c.client, cap.printer);
  ASSERT_FALSE(bad_method);
  EXPECT_NE(bad_method.error().text().find("invalid HTTP method"), std::string::npos);
  // Both refusals share this capture, so one check shows that neither printed anything.
  EXPECT_EQ(cap.out.text + cap.err.text, "");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(Api, PathsNeverLeaveTheWikisHost) {
  FakeWiki wiki;
  wiki.fallback([](const Request& r) { return Reply::json(200, R"({"path":")" + r.path + R"("})"); });
  WikiClient c(wiki);
  // Either path could be misread as naming a host: the first looks like a scheme-relative URL, and
  // the second would turn the wiki's address into user info if its slash were lost on joining.
  for (const char* path : {"//elsewhere.example/x", "/@elsewhere.example/x"}) {
    SCOPED_TRACE(path);
    wiki.clear_requests();
    Captured cap(true);
    auto status = commands::run_api(api("GET", path), c.client, cap.printer);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, 0);
    ASSERT_EQ(wiki.request_count(), 1u);
    EXPECT_EQ(wiki.requests()[0].target, path);
    // The Host header shows where the request was meant to go: the wiki's own address and port,
    // with the odd path kept whole as the target.
    EXPECT_EQ(wiki.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(wiki.port()));
    EXPECT_EQ(cap.out_json()["data"]["path"], path);
  }
  // An absolute URL on another origin is refused outright.
  Captured cap;
  // Drops the record of the last loop pass, so the zero below speaks for the absolute URL alone.
  wiki.clear_requests();
  EXPECT_FALSE(commands::run_api(api("GET", "http://elsewhere.example/x"), c.client, cap.printer));
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(Api, RepliesAsTheyCame) {
  FakeWiki wiki;
  wiki.route("DELETE", "/api/x/1", Reply::empty(204));
  wiki.route("GET", "/api/missing", Reply::json(404, R"({"code":"NOT_FOUND","error":"no"})"));
  WikiClient c(wiki);
  {
    Captured cap(false);
    EXPECT_EQ(*commands::run_api(api("DELETE", "/api/x/1"), c.client, cap.printer), 0);
    EXPECT_EQ(cap.out.text, "{\n  \"status\": 204\n}\n");
  }
  Captured cap(true);
  // A 404 is still a reply, so the Result succeeds with exit status 1 and the server's body sits
  // under data.response.
  EXPECT_EQ(*commands::run_api(api("GET", "/api/missing"), c.client, cap.printer), 1);
  EXPECT_EQ(cap.err_json()["data"]["http_status"], 404);
  EXPECT_EQ(cap.err_json()["data"]["response"]["code"], "NOT_FOUND");

  // A body that is not JSON stands as text; a failed reply gains what its headers said.
  wiki.route("GET", "/api/page", Reply::text(200, "<html>hi</html>").with_header("X-Request-Id", "r-1"));
  // Both replies carry a request id, but only the failed one shows it. Retry-After is header text
  // and comes out as the number 7.
  wiki.route("GET", "/api/busy", Reply::text(503, "busy").with_header("Retry-After", "7").with_header("X-Request-Id", "r-2"));
  {
    Captured ok(false);
    EXPECT_EQ(*commands::run_api(api("GET", "/api/page"), c.client, ok.printer), 0);
    EXPECT_EQ(ok.out.text, "{\n  \"raw\": \"<html>hi</html>\"\n}\n");
  }
  Captured busy(true);
  EXPECT_EQ(*commands::run_api(api("GET", "/api/busy"), c.client, busy.printer), 1);
  EXPECT_EQ(busy.err_json()["data"]["response"].dump(), R"({"raw":"busy","retry_after":7,"request_id":"r-2"})");
}

// ---- widgets

constexpr const char* kCatalog =
    R"({"widgets":[{"name":"top-level-only"}],"data":{"widgets":[)"
    R"({"name":"chart","attrs":["src","height",3],"tag":"::chart{src=\"/a/b/render/x\"}"},)"
    R"({"name":"Chart","attrs":[]},{"attrs":["x"],"tag":""},{"name":"chart","tag":"::chart{}"}]}})";

// The listing comes from the list under data, so "top-level-only" does not appear. The number
// among the attrs is skipped, a missing name prints as ?, and an empty or absent tag prints no
// second line.
TEST(Widgets, HumanListingAndNameSelection) {
  FakeWiki wiki;
  wiki.route("GET", "/api/widgets", Reply::json(200, kCatalog));
  WikiClient c(wiki);
  {
    Captured cap(false);
    // The last argument is the JSON switch and has to agree with the mode given to Captured.
    EXPECT_EQ(*commands::run_widgets(cli::Widgets{}, c.client, cap.printer, false), 0);
    EXPECT_EQ(cap.out.text,
              "chart  (attrs: src, height)\n  ::chart{src=\"/a/b/render/x\"}\n"
              "Chart  (attrs: )\n"
              "?  (attrs: x)\n"
              "chart  (attrs: )\n  ::chart{}\n");
    // Searching backwards from position 0 makes this a prefix test, so the rest of the hint is
    // left open; the newline count then holds it to one line.
    EXPECT_EQ(cap.err.text.rfind("hint [WIDGET_TAGS]: 4 registered widget(s). Embed one in any README.md", 0), 0u)
        << cap.err.text;
    EXPECT_EQ(std::count(cap.err.text.begin(), cap.err.text.end(), '\n'), 1);
  }
  {
    Captured cap(false);
    // Names match exactly and by case: both chart entries are listed and Chart is not.
    EXPECT_EQ(*commands::run_widgets(cli::Widgets{"chart"}, c.client, cap.printer, false), 0);
    EXPECT_EQ(cap.out.text,
              "chart  (attrs: src, height)\n  ::chart{src=\"/a/b/render/x\"}\nchart  (attrs: )\n  ::chart{}\n");
    EXPECT_EQ(cap.err.text.rfind("hint [WIDGET_TAGS]: 2 registered widget(s).", 0), 0u);
  }
  {
    // JSON mode: the whole reply, the selection only in the count.
    Captured cap(true);
    EXPECT_EQ(*commands::run_widgets(cli::Widgets{"Chart"}, c.client, cap.printer, true), 0);
    const Json env = cap.out_json();
    EXPECT_EQ(env["status"], "ok");
    EXPECT_EQ(env["data"], Json::parse(kCatalog));
    EXPECT_EQ(env["hints"][0]["message"].get<std::string>().rfind("1 registered widget(s).", 0), 0u);
  }
}

TEST(Widgets, UnknownNameIsUnavailable) {
  FakeWiki wiki;
  // The two replies are served in turn, one per loop pass. The second has an object in place of
  // the list and counts as having no widgets.
  wiki.route("GET", "/api/widgets", {Reply::json(200, kCatalog), Reply::json(200, R"({"widgets":{}})")});
  WikiClient c(wiki);
  // Names keep the catalog's order and duplicates, and the nameless entry is left out.
  const std::vector<std::string> listed = {"chart, Chart, chart", "(none)"};
  for (const std::string& names : listed) {
    Captured cap(true);
    // CHART differs from the registered names by case alone and finds nothing. The exit status is
    // still 0; the unavailable status and a warning tell the outcome.
    EXPECT_EQ(*commands::run_widgets(cli::Widgets{"CHART"}, c.client, cap.printer, true), 0);
    const Json env = cap.out_json();
    EXPECT_EQ(env["status"], "unavailable");
    EXPECT_EQ(env["data"].dump(), R"({"name":"CHART"})");
    EXPECT_EQ(env["hints"][0]["code"], "WIDGET_NOT_FOUND");
    EXPECT_EQ(env["hints"][0]["level"], "warn");
    EXPECT_EQ(env["hints"][0]["message"], "no registered widget named 'CHART'; registered: " + names);
    EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki widgets");
  }
}

TEST(Widgets, EmptyCatalogAndErrorStatus) {
  FakeWiki wiki;
  // A reply without a widget list counts as an empty catalog, not an error, whereas the 500 ends
  // in status 1.
  wiki.route("GET", "/api/widgets", {Reply::json(200, R"({"other":1})"), Reply::json(500, R"({"error":"x"})")});
  WikiClient c(wiki);
  {
    Captured cap(false);
    EXPECT_EQ(*commands::run_widgets(cli::Widgets{}, c.client, cap.printer, false), 0);
    EXPECT_EQ(cap.out.text, "");
    EXPECT_EQ(cap.err.text.rfind("hint [WIDGET_TAGS]: 0 registered widget(s).", 0), 0u);
  }
  Captured cap(true);
  EXPECT_EQ(*commands::run_widgets(cli::Widgets{}, c.client, cap.printer, true), 1);
  EXPECT_EQ(cap.err_json()["data"]["http_status"], 500);
}

// ---- watch

TEST(Watch, LevelsMethodsAndBodies) {
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, R"({"state":"all"})"));
  WikiClient c(wiki);
  struct Case {
    cli::Watch args;
    const char* method;
    const char* body;
  };
  // The flags select all, ignore and participating in that order, as the bodies show. With none
  // set the command only reads, hence a GET without a body.
  const std::vector<Case> cases = {
      {{"ada/board", false, false, false}, "GET", ""},
      {{"ada/board", true, false, false}, "PUT", R"({"state":"all"})"},
      {{"ada/board", false, true, false}, "PUT", R"({"state":"ignore"})"},
      {{"ada/board", false, false, true}, "PUT", R"({"state":"participating"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    wiki.clear_requests();
    Captured cap(true);
    EXPECT_EQ(*commands::run_watch(k.args, c.client, cap.printer), 0);
    EXPECT_EQ(cap.out_json()["status"], "ok");
    const auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, k.method);
    EXPECT_EQ(reqs[0].target, "/api/pages/ada/board/watch");
    EXPECT_EQ(reqs[0].body, k.body);
  }
}

TEST(Watch, UnavailableKeepsTheReferenceAsTypedAndA404WithCodeIsAnError) {
  FakeWiki wiki;
  // A 404 without a code is taken to mean that the registry lacks the endpoint, which gives
  // unavailable and status 0. The route below adds a code, so there the same 404 is a real error
  // with status 1.
  wiki.fallback(Reply::json(404, R"({"error":"nope"})"));
  wiki.route("GET", "/api/pages/ada/gone/watch", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  WikiClient c(wiki);
  {
    Captured cap(true);
    EXPECT_EQ(*commands::run_watch({"my board+1", false, false, false}, c.client, cap.printer), 0);
    const Json env = cap.out_json();
    EXPECT_EQ(env["status"], "unavailable");
    EXPECT_EQ(env["data"].dump(), R"({"reference":"my board+1"})");
    EXPECT_EQ(env["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");
    EXPECT_EQ(env["hints"][0]["message"],
              "watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on this registry yet");
    // Only the request is percent-encoded: the blank becomes %20 and the plus %2B, while the
    // output repeats what was typed.
    EXPECT_EQ(wiki.requests()[0].target, "/api/pages/my%20board%2B1/watch");
  }
  Captured cap(true);
  EXPECT_EQ(*commands::run_watch({"ada/gone", false, false, false}, c.client, cap.printer), 1);
  EXPECT_EQ(cap.err_json()["data"]["http_status"], 404);
}

}  // namespace
}  // namespace zw
