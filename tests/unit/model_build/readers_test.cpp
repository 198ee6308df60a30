// The model reply readers: pure readers over reply values, the time-limited GET and the page
// check against a real HTTP server, and the printed ends of a failed models reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "commands/model_build/readers.h"
#include "model_test_util.h"
#include "hints/hints.h"
#include "support/numbers.h"
#include "support/envelope.h"
#include "support/in_process.h"

namespace zw::test {

// Binds a loopback port without listening on it, so that a test can get a refused connection on
// demand. The socket stays open until the destructor, which keeps the port number taken for the
// object's lifetime.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to pick a free port; the number it picked is read back with
  // getsockname.
  addr.sin_port = 0;
  (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // The length must be set before the call, because getsockname reads it as the buffer's size and
  // then writes the real size into it.
  socklen_t len = sizeof addr;
  (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);  // bound but never listening: connections are refused
}
RefusingPort::~RefusingPort() {
  // The descriptor is negative when the socket could not be created, and then there is nothing to
  // close.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

using namespace std::chrono_literals;
using namespace zw::model;

// The page the tests follow, as the commands pass it.
PathSegment r1_segment() { return *PathSegment::of_page_ref("acme/r1", "GET"); }

TEST(ModelReaders, IdsAreNonNegativeJsonIntegersOnly) {
  EXPECT_EQ(get_id_field(j(R"({"id":7})")), 7u);
  // This is the largest 64-bit unsigned value. One more, in the list below, is refused and not
  // wrapped round or rounded.
  EXPECT_EQ(get_id_field(j(R"({"id":18446744073709551615})")), 18446744073709551615u);
  Json built = Json::object();
  built["id"] = 7;  // signed, as code builds it
  EXPECT_EQ(get_id_field(built), 7u);
  for (const char* text : {R"({"id":-3})", R"({"id":2.5})", R"({"id":7.0})", R"({"id":"7"})",
                           R"({"id":18446744073709551616})", R"({})", R"([7])", "7"})
    EXPECT_EQ(get_id_field(j(text)), std::nullopt) << text;
  // Zero stands for an id that cannot be used; a number written as a string is such an id.
  EXPECT_EQ(build_id_or_zero(j(R"({"id":"7"})")), 0u);
}

TEST(ModelReaders, PageRefFromTheReply) {
  // Both owner and slug must be strings. A number, a missing slug or a reply without a page gives
  // no reference, not a partial one.
  EXPECT_EQ(reply_page_ref(j(R"({"page":{"owner":"acme","slug":"r1"}})")), "acme/r1");
  EXPECT_EQ(reply_page_ref(j(R"({"page":{"owner":"acme","slug":5}})")), std::nullopt);
  EXPECT_EQ(reply_page_ref(j(R"({"page":{"owner":"acme"}})")), std::nullopt);
  EXPECT_EQ(reply_page_ref(j(R"({"raw":"<html>"})")), std::nullopt);
  EXPECT_EQ(get_str_field(j(R"({"a":"x","b":1})"), "a"), "x");
  EXPECT_EQ(get_str_field(j(R"({"a":"x","b":1})"), "b"), std::nullopt);
}

TEST(ModelReaders, TimestampsAndTruncation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A time ending in Z loses its fraction and gains "UTC". One with an offset is cut after the
  // seconds, neither converted nor labelled. Shorter text comes back as it was. In the last row a
  // cut after 19 bytes would split the two-byte letter, so the text is returned whole.
  for (const Case& c : std::vector<Case>{{"2025-03-01T12:34:56.789Z", "2025-03-01 12:34:56 UTC"},
                                         {"2025-03-01T12:34:56+02:00", "2025-03-01 12:34:56"},
                                         {"2025-03-01", "2025-03-01"},
                                         {"2025-03-01 12:34:56", "2025-03-01 12:34:56"},
                                         {"", ""},
                                         {"2025-03-01T12:34:5\xc3\xa9Z", "2025-03-01T12:34:5\xc3\xa9Z"}})
    EXPECT_EQ(format_timestamp(c.in), c.out) << c.in;

  // The limit counts characters, not bytes: three two-byte letters are 6 bytes long and still fit
  // a limit of 3. The dots come on top of the limit, so 14 letters become 17 characters.
  EXPECT_EQ(truncate_text("abcdefghijklmno", 14), "abcdefghijklmn...");
  EXPECT_EQ(truncate_text("abcdefghijklmno", 15), "abcdefghijklmno");
  EXPECT_EQ(truncate_text("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9...");
  EXPECT_EQ(truncate_text("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(ModelReaders, ByteSizes) {
  // Kilobytes are rounded up, so 1 byte shows as 1 KB and 1025 bytes as 2 KB. That is also why one
  // byte short of a megabyte shows as 1024 KB. From 1048576 on, megabytes with one decimal are
  // used.
  EXPECT_EQ(numbers::format_byte_size(0), "0 KB");
  EXPECT_EQ(numbers::format_byte_size(1), "1 KB");
  EXPECT_EQ(numbers::format_byte_size(1025), "2 KB");
  EXPECT_EQ(numbers::format_byte_size(1048575), "1024 KB");
  EXPECT_EQ(numbers::format_byte_size(1048576), "1.0 MB");
  EXPECT_EQ(numbers::format_byte_size(18446744073709551615u), "17592186044416.0 MB");
}

TEST(ModelReaders, PageNotFoundAndHints) {
  // The status must be 404 and the body an object whose code matches in case; the same code under
  // 403, or inside an array, does not count.
  EXPECT_TRUE(is_page_not_found(404, j(R"({"code":"PAGE_NOT_FOUND"})")));
  EXPECT_FALSE(is_page_not_found(404, j(R"({"code":"page_not_found"})")));
  EXPECT_FALSE(is_page_not_found(403, j(R"({"code":"PAGE_NOT_FOUND"})")));
  EXPECT_FALSE(is_page_not_found(404, j(R"(["PAGE_NOT_FOUND"])")));
  // A 404 without a text code is taken as the registry being off. The number 5 is not a text code,
  // so the first reply qualifies and the one with "X" does not.
  EXPECT_TRUE(is_registry_off(404, j(R"({"error":"no","code":5})")));
  EXPECT_FALSE(is_registry_off(404, j(R"({"code":"X"})")));

  Hints hints{hints::make_info_hint("A", "a"), hints::make_info_hint("PAGE_NOT_FOUND", "p"),
              hints::make_info_hint("B", "b"), hints::make_info_hint("PAGE_NOT_FOUND", "q")};
  // Both hints with this code are removed, not just the first, and the others keep their order.
  drop_page_not_found_hints(hints);
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[0].code, "A");
  EXPECT_EQ(hints[1].code, "B");
}

struct Limited : ::testing::Test {
  // Members are built in this order and destroyed in reverse. The client is given the server and
  // the home folder, so it must stay declared last.
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
};

TEST_F(Limited, AHeldReplyIsAbandonedAtItsLimitAndTheClientCarriesOn) {
  auto gate = std::make_shared<Gate>();
  wiki.route("GET", "/slow", Reply::json(200, "{}").held(gate));
  wiki.route("GET", "/fast", Reply::json(200, R"({"ok":true})"));
  // The gate holds the reply past the 400 ms limit. The message says 1 s, so the limit is shown
  // rounded up to whole seconds.
  auto got = get_within_time_limit(*client, *request_path("GET", {"/slow"}), 400ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "GET /slow gave no answer within 1 s");
  // The same client is used again, to show that giving up on one reply does not spoil the next
  // request.
  auto next = get_within_time_limit(*client, *request_path("GET", {"/fast"}), 5000ms);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body["ok"], true);
  // Lets the held reply go before the fixture is torn down.
  gate->release();

  wiki.route("GET", "/gone", Reply::json(503, R"({"x":1})"));
  // A 503 still counts as an answer: the status is handed to the caller, and an error is kept for
  // requests that got no reply.
  auto any_status = get_within_time_limit(*client, *request_path("GET", {"/gone"}), 5000ms);
  ASSERT_TRUE(any_status);
  EXPECT_EQ(any_status->status, 503);
}

TEST(ModelReadersNoServer, ARefusedConnectionGivesTheErrorChain) {
  TempHome home;
  // Must outlive the request, because the port is held just as long as this object exists.
  RefusingPort port;
  MapEnv env;
  Result<ApiClient> client = build_test_client(config_for(fmt::format("http://127.0.0.1:{}", port.port())),
                                               sources_in_home(std::move(env), home));
  ASSERT_TRUE(client);
  auto got = get_within_time_limit(*client, *request_path("GET", {"/api/pages/acme/r1"}), 5000ms);
  ASSERT_FALSE(got);
  // The words after "connect failed: " describe the system's error and can vary, so the comparison
  // stops before them.
  EXPECT_TRUE(got.error().starts_with(fmt::format("GET http://127.0.0.1:{}/api/pages/acme/r1: connect failed: ", port.port())))
      << got.error();
}

TEST_F(Limited, PageExistsOnlyForA2xx) {
  auto gate = std::make_shared<Gate>();
  struct Case {
    Reply reply;
    bool exists;
  };
  // An empty 204 counts as existing. A 404, a 500, a dropped connection and a reply held past the
  // 500 ms limit all count as not existing, so a false result does not prove that the page is
  // missing.
  std::vector<Case> cases{{Reply::json(200, "{}"), true},      {Reply::json(204, ""), true},
                          {Reply::json(404, "{}"), false},     {Reply::json(500, "{}"), false},
                          {Reply::hang_up(), false},           {Reply::json(200, "{}").held(gate), false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The same path is routed again for each case, so the test depends on the newest reply being
    // the one that answers.
    wiki.route("GET", "/api/pages/acme/r1", cases[i].reply);
    EXPECT_EQ(page_exists(*client, r1_segment(), 500ms), cases[i].exists) << i;
  }
  gate->release();
}

// ---- The printed ends of a failed models reply, run in-process.

struct ModelsExit {
  std::string route_page;  // how GET /api/pages/acme/r1 answers: "200", "404" or "held"
  // `out` holds a "page-check" line per page check, then "returned" when the read returned.
  InProcessResult run(int status, const std::string& body) {
    TempHome home;
    const std::string page = route_page;
    // The route handler keeps its own copy of the pointer, and the atomic count lets a handler on
    // another thread add to it while the test reads it later.
    auto checks = std::make_shared<std::atomic<int>>(0);
    bool returned = false;
    InProcessResult r = run_in_process(true, [&]() -> Result<int> {
      FakeWiki wiki;
      auto gate = std::make_shared<Gate>();
      wiki.route("GET", "/api/pages/acme/r1/models", Reply::json(status, body));
      wiki.route("GET", "/api/pages/acme/r1", [page, gate, checks](const Request&) {
        ++*checks;
        // The 3000 ms hold is ten times the 300 ms limit passed below, so the page check runs out
        // of time first.
        if (page == "held") return Reply::json(200, "{}").held(gate, 3000ms);
        return Reply::json(page == "200" ? 200 : 404, R"({"code":"PAGE_NOT_FOUND"})");
      });
      WikiClient client{wiki, home};
      // The held case calls explain_models_error directly in order to pass a short limit. It
      // supplies the status and body itself, so the models route is not requested.
      if (page == "held") {
        // The page check's limit runs out first.
        return explain_models_error(*client, static_cast<std::uint16_t>(status), j(body), "acme/r1", 300ms);
      }
      // ZW_TRY leaves the lambda on an error, so returned becomes true just when the read hands
      // back a body.
      ZW_TRY(get_models_reply(*client, "/api/pages/acme/r1/models", "acme/r1"));
      returned = true;
      return 0;
    });
    // The lines are added after the run, behind whatever the command printed itself. An empty out
    // therefore proves both that nothing was printed and that the page was not checked.
    for (int i = 0; i < checks->load(); ++i) r.out += "page-check\n";
    if (returned) r.out += "returned\n";
    return r;
  }
};

TEST(ModelsReplyExit, RegistryOffWithoutACode) {
  // The page would answer 200 here, so the empty out below shows that the check was not made, not
  // that it failed.
  ModelsExit e{"200"};
  InProcessResult c = e.run(404, R"({"error":"no such route"})");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");  // no page check
  Json env = j(c.err);
  ASSERT_TRUE(env.is_object()) << c.err;
  // The keys are compared as an ordered list, so moving a field in the printed data fails the test
  // as well as adding one.
  EXPECT_EQ(keys_of(env["data"]), (std::vector<std::string>{"registry", "ref", "http_status", "response"}));
  EXPECT_EQ(env["data"]["registry"], "off");
  EXPECT_EQ(env["data"]["ref"], "acme/r1");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"MODEL_REGISTRY_OFF"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
}

TEST(ModelsReplyExit, SourceHiddenWhenThePageAnswers) {
  // The models path says the page is not found while the page itself answers 200. That
  // contradiction is what leads to the source-hidden result and the extra page_exists field.
  ModelsExit e{"200"};
  InProcessResult c = e.run(404, R"({"code":"PAGE_NOT_FOUND","error":"not found"})");
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "page-check\n");
  Json env = j(c.err);
  ASSERT_TRUE(env.is_object()) << c.err;
  EXPECT_EQ(keys_of(env["data"]), (std::vector<std::string>{"http_status", "page_exists", "response"}));
  auto codes = hint_codes(env);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], "MODEL_SOURCE_HIDDEN");
  // The page was just seen to exist, so a hint that it cannot be found would contradict the first
  // one.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "PAGE_NOT_FOUND"), 0);
}

TEST(ModelsReplyExit, OrdinaryErrorWhenThePageIsMissingSlowOrTheStatusIsAnother) {
  struct Case {
    const char* page;
    int status;
    const char* body;
    const char* requests;
  };
  // The first two rows do check the page, but a 404 and a timeout both leave the ordinary error in
  // place. A 403 and a 500 are reported without a page check.
  for (const Case& k : std::vector<Case>{{"404", 404, R"({"code":"PAGE_NOT_FOUND"})", "page-check\n"},
                                         {"held", 404, R"({"code":"PAGE_NOT_FOUND"})", "page-check\n"},
                                         {"200", 403, R"({"code":"FORBIDDEN"})", ""},
                                         {"200", 500, R"({"error":"boom"})", ""}}) {
    ModelsExit e{k.page};
    InProcessResult c = e.run(k.status, k.body);
    EXPECT_EQ(c.status, 1) << k.page << k.status;
    EXPECT_EQ(c.out, k.requests) << k.page << k.status;
    Json env = j(c.err);
    ASSERT_TRUE(env.is_object()) << c.err;
    EXPECT_EQ(keys_of(env["data"]), (std::vector<std::string>{"http_status", "response"})) << c.err;
    EXPECT_EQ(env["data"]["http_status"], k.status);
    auto codes = hint_codes(env);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "MODEL_SOURCE_HIDDEN"), 0);
  }
}

TEST(ModelsReplyExit, A2xxReturnsTheBody) {
  TempHome home;
  std::string got_text;
  InProcessResult c = run_in_process(true, [&]() -> Result<int> {
    FakeWiki wiki;
    wiki.route("GET", "/api/pages/acme/r1/models", Reply::json(200, R"({"models":[]})"));
    WikiClient client{wiki, home};
    auto got = get_models_reply(*client, "/api/pages/acme/r1/models", "acme/r1");
    // The reply is local to the lambda, so its text is copied out for the comparison below. The
    // word "error" makes that comparison fail if the read did not succeed.
    got_text = got ? json::compact(*got) : "error";
    return 0;
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(got_text, R"({"models":[]})");
}

}  // namespace
}  // namespace zw::test
