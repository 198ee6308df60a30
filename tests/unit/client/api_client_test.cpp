/*
 * Runs the API client against fake servers on this machine and checks both what the client returns
 * and what the servers recorded. A test usually sets up routes, builds a client from a config, an
 * environment map and a temporary home, sends requests, and then reads the recorded ones to see
 * which headers, methods and bodies went over the wire. Redirects, token rules, size caps,
 * presigned uploads and certificate checks are covered this way. Build priority and the override
 * reason are process-wide settings, so tests switch priority off again before their first fatal
 * check.
 */
#include "client/api_client.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/client_test_util.h"
#include "support/fake_wiki.h"
#include "support/process_settings.h"

namespace zw {
namespace {

using test::MapEnv;
using test::FakeWiki;
using test::Reply;
using test::Request;
using test::TestClient;

// The environment most tests start from: a token and nothing else. Tests that need more variables
// add them to the returned map before building the client.
MapEnv with_token(std::string token = "tok-123") { return MapEnv{{{"ZORV_WIKI_TOKEN", std::move(token)}}}; }

// A chain of redirects /hop/0 -> /hop/1 -> ... with the given status; /hop/N for N >= `stop` answers 200.
void route_hops(FakeWiki& wiki, int status, int stop) {
  // The fallback answers requests without a route of their own, and setting it again replaces it,
  // so a test can lengthen the chain halfway. With stop 2, /hop/0 and /hop/1 redirect and /hop/2
  // answers {"at":2}.
  wiki.fallback([status, stop](const Request& r) {
    if (r.path.rfind("/hop/", 0) != 0) return Reply::text(404, "no");
    // Skips the five characters of "/hop/"; the prefix check above guarantees they are there.
    int n = std::stoi(r.path.substr(5));
    if (n >= stop) return Reply::json(200, R"({"at":)" + std::to_string(n) + "}");
    return Reply::redirect(status, "/hop/" + std::to_string(n + 1));
  });
}

TEST(ApiClient, SendsTheTokenAndEveryHeader) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  // The echo has spaces around it and capitals, yet must count as confirmation: the test later
  // expects no warning.
  wiki.route("POST", "/api/things", Reply::json(201, R"({"ok":true})").with_header("X-Zorv-Build-Priority", " BACKGROUND "));
  auto env = with_token();
  env.vars["ZORV_RUN"] = "background";
  // The base address is given with a trailing slash, which the client drops; otherwise joining it
  // with a path would double the slash.
  TestClient client(test::config_for(wiki.base_url() + "/"), env, home);
  ASSERT_TRUE(client.client) << client.client.error().text();
  EXPECT_EQ(client->base_url(), wiki.base_url());
  settings::set_build_priority_background(true);
  settings::set_admin_override_reason("fixing a broken page");
  // The path has no leading slash and must still reach /api/things. The keys are given as b, a and
  // expected in that order on the wire, so the body may not be sorted.
  auto reply = client->post_json("api/things", Json{{"b", 1}, {"a", 2}});
  // Reset before the first fatal check, because a failed ASSERT leaves the test at once and would
  // leave the priority on for the tests after it.
  settings::set_build_priority_background(false);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body.dump(), R"({"ok":true})");
  EXPECT_TRUE(client.warnings.empty());

  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.body, R"({"b":1,"a":2})");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-Zorv-Platform"), "linux-x64");
  EXPECT_EQ(r.header("X-Zorv-Build-Priority"), "background");
  EXPECT_EQ(r.header("X-Wiki-Admin-Override"), "fixing a broken page");
  EXPECT_EQ(r.header("X-Zorv-Run"), "background");
  EXPECT_FALSE(r.header("X-Zorv-Host").empty());
  EXPECT_EQ(r.header("User-Agent"), "zorv-wiki-cli/1.8.52");
  EXPECT_FALSE(r.has_header("Expect"));
  EXPECT_FALSE(r.has_header("Accept-Encoding"));
  // Counts the values, since reading one header by name would not show a token sent twice.
  EXPECT_EQ(r.header_values("Authorization").size(), 1u);
}

TEST(ApiClient, ByteOperationsCarryCredentialsWithoutJsonType) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("PUT", "/blob", Reply::empty(204));
  // The explicit length keeps the leading NUL byte, which shows that a byte body is carried by
  // length and not as a C string.
  wiki.route("GET", "/blob", Reply::bytes(200, std::string("\0\xFF", 2)).with_header("ETag", "\"v1\""));
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  auto put = client->put_bytes("/blob", "data");
  ASSERT_TRUE(put);
  // A reply without a body becomes an object holding the status, so callers of the JSON methods
  // get something to read even for a 204.
  EXPECT_EQ(put->body.dump(), R"({"status":204})");
  // The ETag goes out with its quotes, exactly as a server would have sent it; they are part of
  // the value.
  auto got = client->get_bytes_if_changed("/blob", std::string("\"v0\""));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, std::string("\0\xFF", 2));
  EXPECT_EQ(got->headers.get("etag"), "\"v1\"");
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[0].body, "data");
  EXPECT_EQ(reqs[1].header("If-None-Match"), "\"v0\"");
  EXPECT_FALSE(reqs[1].has_header("Content-Type"));
  for (const auto& r : reqs) EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");

  // The quote in the file name would end the quoted parameter early, so it is expected as %22 in
  // the part's header.
  auto form = make_multipart_form({{"file", std::string("a\"b.txt"), std::string("text/plain"), "hello"}});
  wiki.route("POST", "/up", [](const Request& r) { return Reply::json(200, Json{{"ct", r.header("Content-Type")}, {"body", r.body}}.dump()); });
  auto up = client->post_raw("/up", form);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->body["ct"], form.content_type());
  // Spells out the body byte by byte: each line ends in CR LF, an empty line parts headers from
  // content, and the last boundary has two extra dashes.
  EXPECT_EQ(up->body["body"], "--" + form.boundary +
                                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b.txt\"\r\n"
                                  "Content-Type: text/plain\r\n\r\nhello\r\n--" +
                                  form.boundary + "--\r\n");
}

TEST(ApiClient, ReplyBodiesAndCapturedHeaders) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  // A body that is not JSON is kept under "raw", and Retry-After is added as the number 30, not as
  // text.
  wiki.route("GET", "/html", Reply::text(500, "<html>busy</html>").with_header("Retry-After", "30"));
  wiki.route("GET", "/empty", Reply::empty(503).with_header("X-Request-Id", "abc").with_header("CF-Ray", "ray-1"));
  // Header and body disagree on purpose. The header's 5 replaces the body's 99 and keeps its
  // place, so "error" still comes second.
  wiki.route("GET", "/limited", Reply::json(429, R"({"retry_after":99,"error":"slow"})").with_header("Retry-After", "5"));
  wiki.route("GET", "/missing", Reply::json(404, R"({"error":"missing"})"));
  // An array has no keys to add to, so the request id is not put in and the body stays as it came.
  wiki.route("GET", "/list", Reply::json(500, R"([1,2])").with_header("X-Request-Id", "abc"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);

  auto html = client->get_json("/html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 500);
  EXPECT_EQ(html->body.dump(), R"({"raw":"<html>busy</html>","retry_after":30})");
  EXPECT_EQ(client->get_json("/empty")->body.dump(), R"({"status":503,"request_id":"abc","cf_ray":"ray-1"})");
  EXPECT_EQ(client->get_json("/limited")->body.dump(), R"({"retry_after":5,"error":"slow"})");
  EXPECT_EQ(client->get_json("/list")->body.dump(), "[1,2]");

  // get_ok turns the 404 into an error, where get_json hands a status such as 500 back as an
  // ordinary reply. The message takes the body's "error" text when there is one.
  auto missing = client->get_ok("/missing");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().api());
  EXPECT_EQ(missing.error().api()->message, "GET /missing returned 404: missing");
  EXPECT_EQ(missing.error().api()->status, 404);
  // Without an "error" text the message quotes the whole body, including the retry_after that was
  // added to it.
  auto html_ok = client->get_ok("/html");
  EXPECT_EQ(html_ok.error().text(), R"(GET /html returned 500: {"raw":"<html>busy</html>","retry_after":30})");
}

TEST(ApiClient, MethodNames) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("PATCH", "/p", Reply::json(200, "{}"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  // The method name is given in lower case and must arrive as PATCH.
  ASSERT_TRUE(client->request_by_method_name("patch", "/p"));
  EXPECT_EQ(wiki.requests().at(0).method, "PATCH");
  wiki.route("DELETE", "/p", Reply::empty(204));
  ASSERT_TRUE(client->delete_json("/p"));
  // Forgets the two good requests, so that the count of zero below speaks for the bad names alone.
  wiki.clear_requests();
  // A space or a line break in the method would change the shape of the request line, and an empty
  // method leaves it without one; each is refused before anything is sent.
  for (const char* bad : {"pa tch", "", "GET\n"}) {
    auto r = client->request_by_method_name(bad, "/p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid HTTP method");
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST(ApiClient, GuardRefusesBeforeSending) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  // A full address for another host is refused, and the message names both hosts so the user can
  // see where the request would have gone.
  auto other = client->get_json("http://elsewhere.example:8080/api/x");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().text().find("would go to elsewhere.example:8080, not the wiki at " + wiki.base_url()),
            std::string::npos);
  // The dot segment would leave /api once resolved, so the path is refused rather than tidied up.
  EXPECT_FALSE(client->get_json("/api/../admin"));
  // Appending "@" turns the wiki's own address into user information and makes elsewhere.example
  // the host, although the text still begins with the wiki's address.
  EXPECT_FALSE(client->get_json(ApiPath::typed_for_api_command(wiki.base_url() + "@elsewhere.example/x")));
  EXPECT_EQ(wiki.request_count(), 0u);

  // These stay on the wiki's own host.
  ASSERT_TRUE(client->get_json("//elsewhere.example/x"));
  ASSERT_TRUE(client->get_json("/@elsewhere.example/x"));
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "//elsewhere.example/x");
  EXPECT_EQ(reqs[1].target, "/@elsewhere.example/x");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-123");
}

TEST(ApiClient, StandardPolicyFollowsTenRedirects) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  // Paths /hop/0 to /hop/9 redirect and /hop/10 answers, which makes ten redirects and eleven
  // requests.
  route_hops(wiki, 302, 10);
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  auto ten = client->get_json("/hop/0");
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->body.dump(), R"({"at":10})");
  EXPECT_EQ(wiki.request_count(), 11u);
  // The origin stays the same through the chain, so each hop still carries the token.
  for (const auto& r : wiki.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");

  // One redirect more than the limit. This connection reports an error, and the error names the
  // address first asked for, not the hop where it stopped.
  route_hops(wiki, 302, 11);
  auto eleven = client->get_json("/hop/0");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().text(), "GET " + wiki.base_url() + "/hop/0: too many redirects");
}

TEST(ApiClient, SameOriginPolicyFollowsNineAndHandsBackTheTenth) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  // Nine redirects and the answer at /hop/9 make ten requests, the most this connection sends.
  route_hops(wiki, 307, 9);
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  auto nine = client->post_json_to_service(wiki.base_url(), "/hop/0", Json{{"a", 1}});
  ASSERT_TRUE(nine) << nine.error().text();
  EXPECT_EQ(nine->status, 200);
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 10u);
  // A 307 must repeat the method and body on each hop. The service gets the token as X-Api-Key,
  // without the wiki's own bearer and platform headers.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.header("X-Api-Key"), "tok-123");
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("X-Zorv-Platform"));
  }

  wiki.clear_requests();
  route_hops(wiki, 307, 10);
  auto tenth = client->post_json_to_service(wiki.base_url(), "/hop/0", Json{{"a", 1}});
  ASSERT_TRUE(tenth);
  // Past its limit this connection returns the redirect as the reply instead of an error, so a
  // caller must look at the status. The tenth request is the last one sent.
  EXPECT_EQ(tenth->status, 307);
  EXPECT_EQ(wiki.request_count(), 10u);
}

TEST(ApiClient, NoRedirectConnectionHandsBackEvery3xx) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("GET", "/dl", Reply::redirect(302, "/file"));
  wiki.route("GET", "/file", Reply::bytes(200, "bytes"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  // The first argument says whether to follow: with false the 302 comes back with its Location for
  // the caller to handle, with true the target's bytes do.
  auto direct = client->get_bytes_via(false, "/dl");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 302);
  EXPECT_EQ(direct->headers.get("Location"), "/file");
  auto followed = client->get_bytes_via(true, "/dl");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "bytes");
}

TEST(ApiClient, BytesCapStopsALargerReplyAndKeepsTheRest) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("GET", "/dl", Reply::redirect(302, "/file"));
  // One byte over the cap below, while /exact has just the cap, so the pair fixes the limit as
  // inclusive.
  wiki.route("GET", "/file", Reply::bytes(200, std::string(2 * 1024 * 1024 + 1, 'x')));
  wiki.route("GET", "/exact", Reply::bytes(200, std::string(2 * 1024 * 1024, 'y')));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  const std::uint64_t cap = 2 * 1024 * 1024;
  // The cap applies to the reply at the end of the redirect, but the message names /dl, the
  // address the caller asked for.
  auto over = client->get_bytes_via(true, "/dl", {}, cap);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            fmt::format("reading bytes from {}/dl: the reply is larger than 2 MiB", wiki.base_url()));
  auto exact = client->get_bytes_via(true, "/exact", {}, cap);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 200);
  EXPECT_EQ(exact->body.size(), cap);
  // A redirect's own reply is handed back whole under the cap, its headers kept.
  auto hop = client->get_bytes_via(false, "/dl", {}, cap);
  ASSERT_TRUE(hop);
  EXPECT_EQ(hop->status, 302);
  EXPECT_EQ(hop->headers.get("Location"), "/file");
}

TEST(ApiClient, RedirectMethodRules) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  for (int s : {301, 302, 303, 307, 308}) wiki.route("POST", "/r" + std::to_string(s), Reply::redirect(s, "/dest"));
  wiki.route("PUT", "/put302", Reply::redirect(302, "/dest"));
  wiki.route("PUT", "/put303", Reply::redirect(303, "/dest"));
  // Echoes the method and body that arrived, so each case can tell from the reply what the second
  // request looked like.
  auto echo = [](const Request& r) { return Reply::json(200, Json{{"m", r.method}, {"body", r.body}}.dump()); };
  wiki.route("GET", "/dest", echo);
  wiki.route("POST", "/dest", echo);
  wiki.route("PUT", "/dest", echo);
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  struct Case {
    const char* method;
    const char* path;
    const char* expect;
  };
  // After 301 and 302 a POST becomes a GET without a body, while a PUT stays a PUT after 302. A
  // 303 turns both into GET, and 307 and 308 change nothing.
  const Case cases[] = {{"POST", "/r301", R"({"m":"GET","body":""})"},
                        {"POST", "/r302", R"({"m":"GET","body":""})"},
                        {"POST", "/r303", R"({"m":"GET","body":""})"},
                        {"POST", "/r307", R"({"m":"POST","body":"{\"x\":1}"})"},
                        {"POST", "/r308", R"({"m":"POST","body":"{\"x\":1}"})"},
                        {"PUT", "/put302", R"({"m":"PUT","body":"{\"x\":1}"})"},
                        {"PUT", "/put303", R"({"m":"GET","body":""})"}};
  for (const auto& c : cases) {
    auto r = client->request(c.method, ApiPath::typed_for_api_command(c.path), Json{{"x", 1}});
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->body.dump(), c.expect) << c.path;
  }
}

TEST(ApiClient, WhoIsAskingStaysBehindWhenTheOriginChanges) {
  test::TempHome home;
  // Both servers run on this machine and differ in port alone, which is enough to make them two
  // origins.
  FakeWiki wiki(test::trusted_tls()), other(test::trusted_tls());
  // The way is /away on the wiki, /landing and /landing/2 on the other server, then /back on the
  // wiki. Going on within the other server and then returning shows whether dropped headers come
  // back.
  other.route("GET", "/landing", Reply::redirect(302, "/landing/2"));
  other.route("GET", "/landing/2", Reply::redirect(302, wiki.url("/back")));
  // The echo keeps the one build-priority warning of this process for the test about it.
  wiki.route("GET", "/back", Reply::json(200, R"({"there":true})").with_header("X-Zorv-Build-Priority", "background"));
  wiki.route("GET", "/away", Reply::redirect(302, other.url("/landing")));
  auto env = with_token();
  // Run, priority, reason and token are all set, so a header missing on a later hop was held back
  // and not just absent from the start.
  env.vars["ZORV_RUN"] = "background";
  TestClient client(test::config_for(wiki.base_url()), env, home);
  settings::set_build_priority_background(true);
  settings::set_admin_override_reason("fixing a broken page");
  auto r = client->get_json("/away");
  settings::set_build_priority_background(false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body.dump(), R"({"there":true})");

  const char* identity[] = {"Authorization",         "X-Zorv-Platform", "X-Zorv-Host",          "X-Zorv-Run",
                            "X-Zorv-Build-Priority", "Cookie",          "X-Wiki-Admin-Override"};
  const Request first = wiki.requests().at(0);
  // The expected value is true for each name but Cookie: the first request must carry all the
  // rest, or the checks on later hops would prove nothing.
  for (const char* h : identity) EXPECT_EQ(first.has_header(h), std::string_view(h) != "Cookie") << h;
  // Every hop after the origin changed, the way back to the wiki included, goes without them.
  auto later = other.requests();
  ASSERT_EQ(later.size(), 2u);
  // The wiki's second request is the way back. It joins the other server's two so that one loop
  // covers all three hops.
  later.push_back(wiki.requests().at(1));
  for (const Request& hop : later) {
    for (const char* h : identity) EXPECT_FALSE(hop.has_header(h)) << hop.path << " " << h;
    EXPECT_EQ(hop.header("User-Agent"), "zorv-wiki-cli/1.8.52") << hop.path;
  }

  // The same-origin connection does not go there at all.
  wiki.route("POST", "/away", Reply::redirect(307, other.url("/landing")));
  other.clear_requests();
  auto svc = client->post_json_to_service(wiki.base_url(), "/away", Json::object());
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->status, 307);
  EXPECT_EQ(other.request_count(), 0u);
}

TEST(ApiClient, TransportFailuresCarryTheirLeadWords) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("GET", "/gone", Reply::hang_up());
  // The gate keeps the slow reply from being sent until it is released, so the time limit below
  // runs out without the test depending on a sleep.
  auto gate = std::make_shared<test::Gate>();
  wiki.route("GET", "/slow", Reply::json(200, "{}").held(gate));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  auto gone = client->get_json("/gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().outermost(), "GET " + wiki.base_url() + "/gone");
  // Checks just the beginning of the innermost text: the lead words are fixed, while what follows
  // them may vary.
  EXPECT_EQ(gone.error().innermost().rfind("connection closed before message completed", 0), 0u)
      << gone.error().text();

  auto slow = client->get_json("/slow", std::chrono::milliseconds(50));
  // Released before the checks, so that a failing one cannot leave the server waiting on the held
  // reply.
  gate->release();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().innermost().rfind("timed out: ", 0), 0u) << slow.error().text();

  int port = 0;
  {
    // A server is started and stopped just to learn a port that was free a moment ago. With no
    // listener left on it, the connection is refused.
    FakeWiki closed(test::trusted_tls());
    port = closed.port();
  }
  TestClient nowhere(test::config_for("https://127.0.0.1:" + std::to_string(port)), {}, home);
  auto refused = nowhere->get_json("/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().innermost().rfind("connect failed: ", 0), 0u) << refused.error().text();
}

TEST(ApiClient, OneConnectionForSequentialRequests) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("GET", "/a", Reply::json(200, "{}"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->get_json("/a"));
  auto reqs = wiki.requests();
  // A new connection would normally come from another client port, so equal ports show that all
  // five requests shared one.
  for (const auto& r : reqs) EXPECT_EQ(r.remote_port, reqs[0].remote_port);
}

TEST(ApiClient, SharedByWorkerThreads) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.fallback([](const Request& r) { return Reply::json(200, Json{{"path", r.path}}.dump()); });
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  std::vector<std::thread> workers;
  std::atomic<int> good{0};
  for (int w = 0; w < 4; ++w) {
    // The worker number is copied because the loop changes w while the threads run; the client and
    // the counter are shared by reference on purpose.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/w" + std::to_string(w) + "/" + std::to_string(i);
        auto r = client->get_json(ApiPath::typed_for_api_command(path));
        // Each reply echoes its own path, so a reply delivered to the wrong thread is not counted.
        // Workers count instead of asserting, since a fatal check would leave just the lambda; 4 *
        // 10 gives the 40 expected below.
        if (r && r->body["path"] == path) ++good;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(good.load(), 40);
  for (const auto& r : wiki.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
}

TEST(ApiClient, StreamsAReply) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("GET", "/big", Reply::redirect(302, "/real"));
  wiki.route("GET", "/real", Reply::bytes(200, std::string(100000, 'z')));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  // Counts heads and joins chunks, however the body is divided. The redirect's own head must not
  // reach the sink, so exactly one head with status 200 is expected.
  struct Sink : ResponseSink {
    int heads = 0;
    std::string got;
    Result<void> head(const ResponseHead& h) override {
      ++heads;
      EXPECT_EQ(h.status, 200);
      return ok();
    }
    Result<void> chunk(std::string_view b) override {
      got += b;
      return ok();
    }
  } sink;
  auto head = client->get_response("/big", sink);
  ASSERT_TRUE(head) << head.error().text();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.got, std::string(100000, 'z'));
}

TEST(ApiClient, PresignedUploads) {
  test::TempHome home;
  // Without TLS settings the fake server speaks plain http. An upload address on this machine may
  // do so, unlike the one on another host below.
  FakeWiki wiki;
  wiki.route("PUT", "/bucket/obj", [](const Request& r) { return Reply::text(200, r.header("Content-Type") + "|" + r.body); });
  TestClient client(test::config_for(wiki.base_url()), with_token(), home);
  auto up = client->put_presigned(wiki.url("/bucket/obj?sig=secret"), "model/gltf-binary", "GLB");
  ASSERT_TRUE(up) << up.error().text();
  // The echo shows that the content type and the bytes arrive unchanged.
  EXPECT_EQ(up->text, "model/gltf-binary|GLB");
  EXPECT_FALSE(wiki.requests().at(0).has_header("Authorization"));

  auto plain = client->put_presigned("http://uploads.example/obj?sig=secret", "x", "y");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "refused: the upload address handed out by the wiki is not https. Nothing was sent.");
  // The signature in the query grants the upload by itself, so the message must not repeat it.
  EXPECT_EQ(plain.error().text().find("secret"), std::string::npos);
}

TEST(ApiClient, PresignedUploadsCarryOnlyTheirContentType) {
  test::TempHome home;
  FakeWiki wiki;
  FakeWiki other;
  wiki.route("PUT", "/bucket/obj", Reply::text(200, "stored"));
  // The reply stops partway through its body. For uploads the status alone decides, so this must
  // not turn into a transport error.
  wiki.route("PUT", "/cut", Reply::cut(403, "par", 40));
  wiki.route("PUT", "/away", Reply::redirect(308, other.url("/landed?sig=2")));
  // A redirect to a scheme other than http or https, with a path and signature of its own that
  // must not show in the error.
  wiki.route("PUT", "/ftp", Reply::redirect(307, "ftp://127.0.0.1:2121/obj-path?sig=secret"));
  other.route("PUT", "/landed", [](const Request& r) { return Reply::text(201, r.method + " " + r.body); });
  // Token, run and priority are set so that the missing headers checked below were left out and
  // not simply unset.
  auto env = with_token();
  env.vars["ZORV_RUN"] = "background";
  TestClient client(test::config_for(wiki.base_url()), env, home);
  settings::set_build_priority_background(true);
  auto up = client->put_presigned(wiki.url("/bucket/obj?sig=secret"), "", "GLB");
  auto cut = client->put_presigned(wiki.url("/cut?sig=secret"), "video/mp4", "V");
  auto away = client->put_presigned(wiki.url("/away?sig=secret"), "video/mp4", "MOVED");
  auto ftp = client->put_presigned(wiki.url("/ftp?sig=secret"), "video/mp4", "V");
  settings::set_build_priority_background(false);

  ASSERT_TRUE(up) << up.error().text();
  const Request put = wiki.requests().at(0);
  // An empty type goes as an empty header (which the fake server does not record), never as a default.
  EXPECT_EQ(put.header("Content-Type"), "");
  for (const char* h : {"Authorization", "X-Zorv-Platform", "X-Zorv-Host", "X-Zorv-Run", "X-Zorv-Build-Priority",
                        "User-Agent"})
    EXPECT_FALSE(put.has_header(h)) << h;

  // The status arrived but the body did not: the status stands and the body counts as empty.
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->status, 403);
  EXPECT_EQ(cut->text, "");

  // 308 keeps the method and the bytes.
  ASSERT_TRUE(away) << away.error().text();
  EXPECT_EQ(away->status, 201);
  EXPECT_EQ(away->text, "PUT MOVED");

  // A refused redirect names both addresses by origin only.
  ASSERT_FALSE(ftp);
  // Path and query are dropped on both sides, since either may hold what grants the upload;
  // scheme, host and port are enough to find the cause.
  EXPECT_EQ(ftp.error().text(), "PUT to presigned upload URL failed to send: redirect from http://127.0.0.1:" +
                                    std::to_string(wiki.port()) + " to ftp://127.0.0.1:2121 refused");
}

TEST(ApiClient, BuildPriorityEchoWarnsOnce) {
  test::TempHome home;
  FakeWiki wiki(test::trusted_tls());
  wiki.route("POST", "/w", Reply::json(200, "{}"));
  TestClient client(test::config_for(wiki.base_url()), {}, home);
  settings::set_build_priority_background(true);
  // The server does not echo the priority on either write, yet one warning is expected. It is
  // given once in the process, so a test running earlier must echo the header on its writes or
  // this one finds no warning.
  ASSERT_TRUE(client->post_json("/w", Json::object()));
  ASSERT_TRUE(client->post_json("/w", Json::object()));
  settings::set_build_priority_background(false);
  ASSERT_EQ(client.warnings.size(), 1u);
  EXPECT_EQ(client.warnings[0], "warning: " + wiki.base_url() +
                                    " did not confirm X-Zorv-Build-Priority: background. It does not read the header, "
                                    "so the 3D model builds of these writes are queued at people's priority.\n");
}

TEST(TokenRules, WhereTheTokenMayGo) {
  test::TempHome home;
  struct Case {
    const char* base;
    MapEnv env;
    bool sent;
    const char* warning;
  };
  // An empty warning text means that none may appear. Plain http is judged before the list of
  // trusted hosts, so listing a host does not help there, while loopback addresses pass over http.
  // List entries match without regard to case or surrounding spaces, and text that is no address
  // counts as a host with an empty name.
  const Case cases[] = {
      {"https://api.zorv.wiki", with_token(), true, ""},
      {"http://api.zorv.wiki", with_token(), false,
       "warning: 'http://api.zorv.wiki' is plain http: withholding your auth token, which would cross the internet "
       "unencrypted. Use https://api.zorv.wiki.\n"},
      // The warning shows the address without user name, password, query or fragment.
      {"HTTP://user:pw@api.zorv.wiki/x/y?q=1#frag", with_token(), false,
       "warning: 'HTTP://api.zorv.wiki/x/y' is plain http: withholding your auth token, which would cross the "
       "internet unencrypted. Use https://api.zorv.wiki.\n"},
      {"http://a:b@wiki.example?token=s3cret", with_token(), false,
       "warning: 'http://wiki.example' is plain http: withholding your auth token, which would cross the internet "
       "unencrypted. Use https://wiki.example.\n"},
      {"http://localhost:8080", with_token(), true, ""},
      {"http://[::1]:8080", with_token(), true, ""},
      {"https://wiki.example", with_token(), false,
       "warning: registry host 'wiki.example' is not a trusted Zorv host: withholding your auth token. Set "
       "ZORV_WIKI_TRUSTED_REGISTRY_HOSTS=wiki.example to allow it.\n"},
      {"https://wiki.example", MapEnv{{{"ZORV_WIKI_TOKEN", "t"}, {"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", " WIKI.example "}}},
       true, ""},
      // Plain http to any host but this machine withholds the token, even a listed one.
      {"http://wiki.example", MapEnv{{{"ZORV_WIKI_TOKEN", "t"}, {"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", "wiki.example"}}},
       false,
       "warning: 'http://wiki.example' is plain http: withholding your auth token, which would cross the internet "
       "unencrypted. Use https://wiki.example.\n"},
      {"https://wiki.example", MapEnv{}, false, ""},
      {"not a url", with_token(), false,
       "warning: registry host '' is not a trusted Zorv host: withholding your auth token. Set "
       "ZORV_WIKI_TRUSTED_REGISTRY_HOSTS= to allow it.\n"},
  };
  // A new client for each case, because the decision and its warning are made while the client is
  // built; no request is sent.
  for (const auto& c : cases) {
    TestClient client(test::config_for(c.base), c.env, home);
    ASSERT_TRUE(client.client) << c.base;
    EXPECT_EQ(client->token().has_value(), c.sent) << c.base;
    if (*c.warning) {
      // Fatal, because the next check reads the first warning.
      ASSERT_EQ(client.warnings.size(), 1u) << c.base;
      EXPECT_EQ(client.warnings[0], c.warning);
    } else {
      EXPECT_TRUE(client.warnings.empty()) << c.base;
    }
  }
}

TEST(TokenRules, ServiceKey) {
  // The one extra host that may receive the key; the table below tries it over both https and
  // plain http.
  MapEnv listed{{{"ZORV_WIKI_TRUSTED_REGISTRY_HOSTS", "models.example"}}};
  struct Case {
    const char* base;
    bool sent;
  };
  // Other hosts need https even when listed, a loopback address may use plain http, and names
  // under zorv.internal pass without being listed. An empty address gets no key.
  const Case cases[] = {{"https://models.zorv.wiki", true},   {"HTTP://models.zorv.wiki", false},
                        {"https://models.example", true},     {"http://models.example", false},
                        {"https://other.example", false},     {"http://127.0.0.1:9000", true},
                        {"http://[::1]:9000", true},          {"https://a.zorv.internal", true},
                        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(may_send_service_key(c.base, listed.lookup()), c.sent) << c.base;
}

TEST(ClientConstruction, DeadMirrorIsRefused) {
  test::TempHome home;
  TestClient client(test::config_for("https://mirror-retired-001.zorv-wiki.dev/"), with_token(), home);
  // The refusal comes from building the client, so no request can be made through it, not even a
  // read. The trailing slash in the address does not hide the host.
  ASSERT_FALSE(client.client);
  EXPECT_EQ(client.client.error().text(),
            "'mirror-retired-001.zorv-wiki.dev' is a DEAD registry mirror: reads are stale and a publish there goes "
            "nowhere (this is how installs got silently downgraded). Use the live registry: unset ZORV_WIKI_REGISTRY "
            "(defaults to https://zorv.wiki) or set ZORV_WIKI_REGISTRY=https://zorv.wiki");
}

// ---- HTTPS ----

TEST(Https, TrustsTheTestRootAndRefusesTheDeniedIntermediate) {
  test::TempHome home;
  const auto& pki = test::shared_pki();
  FakeWiki good(FakeWiki::Https{pki.chain().chain_pem, pki.chain().leaf_key});
  good.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  auto env = with_token();
  // Lists the server's address, so the token is expected to arrive once the certificate has been
  // accepted.
  env.vars["ZORV_WIKI_TRUSTED_REGISTRY_HOSTS"] = "127.0.0.1";
  TestClient client(test::config_for(good.base_url()), env, home);
  auto r = client->get_json("/api/status");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body.dump(), R"({"ok":true})");
  EXPECT_EQ(good.requests().at(0).header("Authorization"), "Bearer tok-123");

  // This chain is built on the denied intermediate's key, so the refusal must come from that
  // denial and say "revoked", not from a general failure to find the root.
  auto denied_chain = pki.make_chain("denied", test::fixture("denied-intermediate.key"));
  FakeWiki denied(FakeWiki::Https{denied_chain.chain_pem, denied_chain.leaf_key});
  denied.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  TestClient strict(test::config_for(denied.base_url()), env, home);
  auto refused = strict->get_json("/api/status");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "GET " + denied.base_url() + "/api/status");
  EXPECT_NE(refused.error().text().find("revoked"), std::string::npos) << refused.error().text();
  // The connection fails during the handshake, so no request, and with it no token, reaches the
  // server.
  EXPECT_EQ(denied.request_count(), 0u);

  Config insecure = test::config_for(denied.base_url());
  // The same server and chain as before with the certificate check switched off, which shows that
  // the check alone caused the refusal.
  insecure.insecure = true;
  TestClient loose(insecure, env, home);
  auto accepted = loose->get_json("/api/status");
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->status, 200);
}

// A host name beyond ASCII reaches the wiki in its IDNA form, and the token decision is made for
// that same form (full-width "localhost" is "localhost", a loopback host).
TEST(Idna, AHostBeyondAsciiIsReachedInItsAsciiForm) {
  test::TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  // The nine full-width letters of "localhost", three UTF-8 bytes each; EF BD 8C, for instance, is
  // the full-width l.
  const std::string wide = "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88"
                           "\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94";
  TestClient client(test::config_for("http://" + wide + ":" + std::to_string(wiki.port())), with_token(), home);
  auto r = client->get_json("/api/status");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(wiki.request_count(), 1u);
  // The Host header must hold the ASCII form too, since a server chooses its site by it.
  EXPECT_EQ(wiki.requests()[0].header("Host"), "localhost:" + std::to_string(wiki.port()));
  EXPECT_EQ(wiki.requests()[0].header("Authorization"), "Bearer tok-123");
}

// A leaf signed by the trusted root but for another host is refused; insecure mode accepts it.
TEST(Https, ALeafForAnotherHostIsRefused) {
  test::TempHome home;
  const auto& pki = test::shared_pki();
  auto other = pki.make_chain("other-host", {}, "DNS:other.example,IP:10.9.8.7");
  FakeWiki wiki(FakeWiki::Https{other.chain_pem, other.leaf_key});
  wiki.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  TestClient strict(test::config_for(wiki.base_url()), with_token(), home);
  auto refused = strict->get_json("/api/status");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "GET " + wiki.base_url() + "/api/status");
  EXPECT_EQ(wiki.request_count(), 0u);

  // A second client without the check reaches the same server, so the leaf's names were the only
  // obstacle.
  Config insecure = test::config_for(wiki.base_url());
  insecure.insecure = true;
  TestClient loose(insecure, with_token(), home);
  auto accepted = loose->get_json("/api/status");
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->status, 200);
}

TEST(Https, UnknownRootIsRefusedAndHttpsToHttpRedirectIsRefused) {
  test::TempHome home;
  FakeWiki stranger(FakeWiki::Https{});  // its own root, not the one this process trusts
  stranger.route("GET", "/x", Reply::json(200, "{}"));
  TestClient client(test::config_for(stranger.base_url()), {}, home);
  auto r = client->get_json("/x");
  ASSERT_FALSE(r);
  // The text is searched for a single word, as the exact wording comes from the TLS library.
  EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  EXPECT_EQ(stranger.request_count(), 0u);

  const auto& pki = test::shared_pki();
  FakeWiki secure(FakeWiki::Https{pki.chain().chain_pem, pki.chain().leaf_key});
  FakeWiki plain;
  plain.route("GET", "/landing", Reply::json(200, "{}"));
  // The target drops from https to plain http, and its query holds a signature that must stay out
  // of the message.
  secure.route("GET", "/down", Reply::redirect(302, plain.url("/landing?sig=secret")));
  TestClient to_secure(test::config_for(secure.base_url()), {}, home);
  auto down = to_secure->get_json("/down");
  ASSERT_FALSE(down);
  // Both addresses keep their paths here but lose the query, unlike uploads, where the path is
  // dropped as well.
  EXPECT_EQ(down.error().innermost(),
            "redirect from " + secure.base_url() + "/down to " + plain.base_url() + "/landing refused");
  // The redirect is refused before a request is made, so nothing went out unencrypted.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(Https, InsecureFromTheEnvironment) {
  test::TempHome home;
  FakeWiki stranger(FakeWiki::Https{});
  stranger.route("GET", "/x", Reply::json(200, "{}"));
  // Both accepted spellings must let the client through to a server whose root it does not know.
  for (const char* v : {"true", "1"}) {
    TestClient client(test::config_for(stranger.base_url()), MapEnv{{{"ZORV_WIKI_INSECURE", v}}}, home);
    EXPECT_TRUE(client->get_json("/x")) << v;
  }
  // The comparison is exact: "TRUE" leaves the check on, so the request fails.
  TestClient upper(test::config_for(stranger.base_url()), MapEnv{{{"ZORV_WIKI_INSECURE", "TRUE"}}}, home);
  EXPECT_FALSE(upper->get_json("/x"));
}

}  // namespace
}  // namespace zw
