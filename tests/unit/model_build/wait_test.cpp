// The model build wait against a real HTTP server, with a fake clock: which build it follows,
// what it sends, how long it pauses, what it prints while waiting and how it ends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/model_build/wait.h"
#include "model_test_util.h"

namespace zw::test {
namespace {

using namespace std::chrono_literals;
using namespace zw::model;

// The page the tests follow, as the commands pass it.
PathSegment r1_segment() { return *PathSegment::of_page_ref("acme/r1", "GET"); }

// Only the first 12 digits appear in the line about the served file.
constexpr const char* kSha = "0123456789abcdef0123456789abcdef";

// Each test gets its own wiki, client and clock. The client is built from wiki and home, so it has
// to be declared after them.
struct Wait : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
  FakeIo fake;
  ModelWait wait;
  WaitLimits limits{2000ms, 2000ms, 2000ms};

  void SetUp() override {
    ::unsetenv("ZORV_WIKI_MODEL_POLL_MS");
    // Both limits are in seconds and run on the fake clock, so a full wait costs no real minute.
    wait.timeout = 60;
    wait.appear = 60;
  }
  // Each call uses the same fake, so its clock and error text carry over from one run to the next.
  // Tests that check the pauses or output of a later wait make their own FakeIo.
  WaitOutcome run() { return wait_for_model_build("acme/r1", r1_segment(), *client, wait, fake.io, limits); }
  // One reply set this way answers every later poll too, until the route is set again.
  void listing(const std::string& builds_json) {
    wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::json(200, R"({"builds":)" + builds_json + "}"));
  }
  // The targets keep their query strings and their order of arrival, so a test can check the whole
  // sequence of requests.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests()) out.push_back(r.target);
    return out;
  }
  // The number of polls made so far. The path is matched without its query, as the listing is
  // requested with a limit.
  std::size_t listings() const { return wiki.requests_to("GET", "/api/pages/acme/r1/models/builds").size(); }
};

TEST_F(Wait, AnEndedNewestBuildIsReportedAfterOneListing) {
  listing(R"([{"id":42,"status":"passed","trigger":"push","ms":12300}])");
  wiki.route("GET", "/api/pages/acme/r1/models/builds/42",
             Reply::json(200, R"({"build":{"id":42,"status":"passed","trigger":"push","ms":12300}})"));
  // The web slot comes first with build 41, so taking the first entry would report the wrong
  // build. The model slot is the one that counts, and its 1048576 bytes print as 1.0 MB.
  wiki.route("GET", "/api/pages/acme/r1/models",
             Reply::json(200, fmt::format(R"({{"models":[{{"slot":"web","build":41}},{{"slot":"model","path":"r1.glb",
               "size":1048576,"sha256":"{}","build":42}}]}})", kSha)));
  // The page names the same file as the model slot, so no hint about a lagging index is due.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"metadata":{"model_3d_path":"r1.glb"}})"));
  WaitOutcome o = run();
  // The listing finds the build, then its own record, the served models and the page are each read
  // once to finish the report.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/pages/acme/r1/models/builds?limit=20",
                                               "/api/pages/acme/r1/models/builds/42", "/api/pages/acme/r1/models",
                                               "/api/pages/acme/r1"}));
  EXPECT_TRUE(fake.clock.sleeps().empty());
  EXPECT_EQ(o.lines, (std::vector<std::string>{"build 42 \u00b7 passed \u00b7 push \u00b7 12.3 s",
                                               "the page serves r1.glb (1.0 MB, 0123456789ab) from build 42"}));
  EXPECT_TRUE(o.hints.empty());
  EXPECT_EQ(keys_of(o.data),
            (std::vector<std::string>{"outcome", "exit", "build", "superseded_from", "served", "waited_ms"}));
  EXPECT_EQ(o.data["outcome"], "passed");
  EXPECT_EQ(o.data["served"]["build"], 42);
  EXPECT_EQ(o.exit, 0u);
  // The build had already ended at the first poll, so there was no progress to print.
  EXPECT_EQ(fake.err.text, "");
}

TEST_F(Wait, ASupersededBuildIsFollowedToItsSuccessorFetchedById) {
  wait.build = 7;
  listing(R"([{"id":7,"status":"cancelled","error":"REGISTRY_BUILD_SUPERSEDED: replaced by build 9"}])");
  // Build 9 is not in the listing, so the wait can reach it only by asking for it by id.
  wiki.route("GET", "/api/pages/acme/r1/models/builds/9", Reply::json(200, R"({"build":{"id":9,"status":"passed"}})"));
  // The size and the hash are missing here, which leaves both places between the brackets empty in
  // the line below.
  wiki.route("GET", "/api/pages/acme/r1/models",
             Reply::json(200, R"({"models":[{"slot":"model","path":"new.glb","build":9}]})"));
  // The page still names old.glb while the model slot holds new.glb. That difference brings the
  // index hint, but the exit stays 0.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"metadata":{"model_3d_path":"old.glb"}})"));
  WaitOutcome o = run();
  ASSERT_EQ(o.lines.size(), 3u);
  EXPECT_EQ(o.lines[1], "build 7 was superseded by build 9");
  EXPECT_EQ(o.lines[2], "the page serves new.glb (, ) from build 9");
  ASSERT_EQ(o.hints.size(), 2u);
  EXPECT_EQ(o.hints[0].code, "MODEL_BUILD_SUPERSEDED");
  EXPECT_EQ(o.hints[0].message, "build 7 was superseded by build 9, which passed; the page serves build 9");
  EXPECT_EQ(o.hints[1].code, "MODEL_INDEX_LAG");
  EXPECT_NE(o.hints[1].message.find("still names old.glb as its model"), std::string::npos);
  EXPECT_EQ(o.hints[1].cmd, "zorv-wiki page stats acme/r1");
  EXPECT_EQ(o.data["superseded_from"], 7);
  EXPECT_EQ(o.data["build"]["id"], 9);
  EXPECT_EQ(o.exit, 0u);

  // The index naming no file.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, R"({"metadata":{}})"));
  WaitOutcome again = run();
  ASSERT_EQ(again.hints.size(), 2u);
  EXPECT_NE(again.hints[1].message.find("still names no file as its model"), std::string::npos);

  // A failing successor fetch keeps the superseded build.
  wiki.route("GET", "/api/pages/acme/r1/models/builds/9", Reply::json(500, "{}"));
  // No hop was completed, so the result is build 7 itself and superseded_from is null. The id read
  // from its error is still good enough for a command that waits for build 9.
  WaitOutcome kept = run();
  EXPECT_EQ(kept.data["outcome"], "superseded");
  EXPECT_EQ(kept.data["superseded_from"], nullptr);
  EXPECT_EQ(kept.hints[0].cmd, "zorv-wiki model wait acme/r1 --build 9");
}

TEST_F(Wait, ChainsStopAtTwentyHopsAndAtABuildNamingItself) {
  // Builds 1 to 21 each name the next; the twentieth hop lands on 21, which is still open.
  auto chain = [](const char* status_of_21, const char* status_of_22) {
    // All the builds are in one listing, so each hop finds its target there without a fetch by id.
    std::string builds = "[";
    for (int id = 1; id <= 21; ++id)
      builds += fmt::format(R"({{"id":{},"status":"{}","error":"REGISTRY_BUILD_SUPERSEDED by {}"}},)", id,
                            id == 21 ? status_of_21 : "passed", id + 1);
    // Build 22 has passed, so a hop too many would show up as a passed outcome.
    return builds + fmt::format(R"({{"id":22,"status":"{}"}}])", status_of_22);
  };
  wait.build = 1;
  listing(chain("passed", "passed"));
  // Twenty hops from build 1 end on 21. It names 22 as its successor but is not followed, so it is
  // reported as superseded.
  WaitOutcome stopped = run();
  EXPECT_EQ(stopped.data["outcome"], "superseded");
  EXPECT_EQ(stopped.data["build"]["id"], 21);
  listing(chain("queued", "passed"));
  // A queued build is open even though its error holds the marker. The outcome is open and not
  // timeout, and superseded_from gives the start of the chain, 1, and not the previous hop, 20.
  WaitOutcome o = run();
  EXPECT_EQ(o.data["outcome"], "open");
  EXPECT_EQ(o.data["build"]["id"], 21);
  EXPECT_EQ(o.data["superseded_from"], 1);
  EXPECT_EQ(o.exit, 3u);

  // A build that names itself would be followed round and round; it is reported as superseded
  // instead, with exit 0.
  wait.build = 5;
  listing(R"([{"id":5,"status":"passed","error":"REGISTRY_BUILD_SUPERSEDED by 5"}])");
  WaitOutcome self = run();
  EXPECT_EQ(self.data["outcome"], "superseded");
  EXPECT_EQ(self.data["build"]["id"], 5);
  EXPECT_EQ(self.exit, 0u);
}

TEST_F(Wait, ABuildThatNeverEndsTimesOutWithTheResumeCommand) {
  listing(R"([{"id":43,"status":"queued"}])");
  WaitOutcome o = run();
  // The 21 pauses below lie between 22 polls: one at the start, one after each pause, and the last
  // at exactly 60 s.
  EXPECT_EQ(listings(), 22u);
  // The first 30 s take 15 pauses of 2 s and the other 30 s take 6 pauses of 5 s, which uses up
  // the 60 s.
  std::vector<std::chrono::seconds> expected(15, 2s);
  expected.insert(expected.end(), 6, 5s);
  EXPECT_EQ(fake.sleeps(), expected);
  EXPECT_EQ(o.lines, std::vector<std::string>{"acme/r1: build 43 is still open after 60 s"});
  ASSERT_EQ(o.hints.size(), 1u);
  EXPECT_EQ(o.hints[0].code, "MODEL_WAIT_TIMEOUT");
  EXPECT_EQ(o.hints[0].cmd, "zorv-wiki model wait acme/r1 --build 43 --timeout 120");
  EXPECT_EQ(o.exit, 3u);
  // One progress line at first, then one per 30 s unchanged.
  EXPECT_EQ(fake.err.text,
            "build 43 \u00b7 queued \u00b7 0 s\nbuild 43 \u00b7 queued \u00b7 30 s\nbuild 43 \u00b7 queued \u00b7 60 s\n");
}

TEST_F(Wait, ThePollIntervalFromTheEnvironment) {
  listing(R"([{"id":43,"status":"queued"}])");
  // One second is less than the default pause, so a rejected setting shows as 1 s and an accepted
  // one as 250 ms.
  wait.timeout = 1;
  // A leading plus sign is accepted.
  for (const char* value : {"250", "+250"}) {
    ::setenv("ZORV_WIKI_MODEL_POLL_MS", value, 1);
    // A new clock for each value makes sleeps()[0] the first pause of this wait.
    FakeIo io;
    (void)wait_for_model_build("acme/r1", r1_segment(), *client, wait, io.io, limits);
    ASSERT_FALSE(io.clock.sleeps().empty());
    EXPECT_EQ(io.clock.sleeps()[0], std::chrono::nanoseconds(250ms)) << value;
  }
  // Zero, a negative number, a unit after the digits and an empty value are all ignored, which
  // leaves the default interval. A pause of zero would poll without a break.
  for (const char* value : {"0", "-5", "250ms", ""}) {
    ::setenv("ZORV_WIKI_MODEL_POLL_MS", value, 1);
    FakeIo io;
    (void)wait_for_model_build("acme/r1", r1_segment(), *client, wait, io.io, limits);
    ASSERT_FALSE(io.clock.sleeps().empty());
    EXPECT_EQ(io.clock.sleeps()[0], std::chrono::nanoseconds(1s)) << value;  // 2 s, cut to the time left
  }
  ::unsetenv("ZORV_WIKI_MODEL_POLL_MS");
  EXPECT_EQ(model_poll_interval(0, std::nullopt), 2000ms);
  // The switch to the longer interval comes at 30 s exactly, so 29 still gives 2 s. A value from
  // the environment replaces both intervals.
  EXPECT_EQ(model_poll_interval(29, std::nullopt), 2000ms);
  EXPECT_EQ(model_poll_interval(30, std::nullopt), 5000ms);
  EXPECT_EQ(model_poll_interval(30, 250), 250ms);
  EXPECT_EQ(poll_interval_override(std::nullopt), std::nullopt);
}

TEST_F(Wait, ATimeoutOfZeroMakesOnePoll) {
  listing(R"([{"id":43,"status":"queued"}])");
  // The time left is checked after a poll, not before it, so even a limit of 0 sees the builds
  // once.
  wait.timeout = 0;
  wait.appear = 0;
  WaitOutcome o = run();
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(o.data["outcome"], "timeout");
  EXPECT_TRUE(fake.clock.sleeps().empty());
}

TEST_F(Wait, ProgressLinesFollowJobStateChanges) {
  // The replies are handed out one per poll, at 0, 2, 4 and 6 s. The second repeats the first and
  // prints nothing, the third has a new job state and prints a line at 4 s, and the fourth ends
  // the wait without a progress line.
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             {Reply::json(200, R"({"builds":[{"id":43,"status":"running","job":{"state":"fetch"}}]})"),
              Reply::json(200, R"({"builds":[{"id":43,"status":"running","job":{"state":"fetch"}}]})"),
              Reply::json(200, R"({"builds":[{"id":43,"status":"running","job":{"state":"me\u001bsh"}}]})"),
              Reply::json(200, R"({"builds":[{"id":43,"status":"failed"}]})")});
  WaitOutcome o = run();
  // This error stream is not a terminal, so the escape character in the job state is written as it
  // came.
  EXPECT_EQ(fake.err.text,
            "build 43 \u00b7 running (job fetch) \u00b7 0 s\nbuild 43 \u00b7 running (job me\x1bsh) \u00b7 4 s\n");
  EXPECT_EQ(o.exit, 1u);
  EXPECT_EQ(o.hints[0].code, "MODEL_BUILD_FAILED");

  FakeIo terminal;
  // The sink now reports itself as a terminal. The escape character has to be removed there, since
  // a terminal could act on it, and the state reads mesh.
  terminal.err = output::MemorySink(true);
  terminal.io.err = &terminal.err;
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             {Reply::json(200, R"({"builds":[{"id":43,"status":"running","job":{"state":"me\u001bsh"}}]})"),
              Reply::json(200, R"({"builds":[{"id":43,"status":"failed"}]})")});
  (void)wait_for_model_build("acme/r1", r1_segment(), *client, wait, terminal.io, limits);
  EXPECT_EQ(terminal.err.text, "build 43 \u00b7 running (job mesh) \u00b7 0 s\n");

  // In JSON mode no progress is printed, even though the build is seen running first.
  FakeIo json_mode(true);
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             {Reply::json(200, R"({"builds":[{"id":43,"status":"running"}]})"),
              Reply::json(200, R"({"builds":[{"id":43,"status":"failed"}]})")});
  (void)wait_for_model_build("acme/r1", r1_segment(), *client, wait, json_mode.io, limits);
  EXPECT_EQ(json_mode.err.text, "");
}

TEST_F(Wait, FailedPollsAreRetriedFiveTimes) {
  // Five failures in a row are still carried, and the sixth poll brings the passed build.
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             {Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"),
              Reply::json(503, "{}"), Reply::json(200, R"({"builds":[{"id":42,"status":"passed"}]})")});
  WaitOutcome carried = run();
  EXPECT_EQ(carried.data["outcome"], "passed");

  // Error replies and dropped connections count towards the same limit. The sixth failure ends the
  // wait, and it is the one whose status, 503, is reported.
  wiki.route("GET", "/api/pages/acme/r1/models/builds",
             {Reply::json(503, "{}"), Reply::hang_up(), Reply::json(502, "{}"), Reply::hang_up(), Reply::json(503, "{}"),
              Reply::json(503, R"({"error":"busy"})")});
  FakeIo io;
  WaitOutcome ended = wait_for_model_build("acme/r1", r1_segment(), *client, wait, io.io, limits);
  EXPECT_EQ(ended.data["outcome"], "error");
  EXPECT_EQ(ended.data["http_status"], 503);
  EXPECT_EQ(ended.lines, std::vector<std::string>{"could not read acme/r1's builds (HTTP 503)"});
  EXPECT_EQ(ended.exit, 1u);
}

TEST_F(Wait, RetryAfterIsSleptWithinItsBoundsAndTheTimeLeft) {
  struct Case {
    int retry_after;
    std::uint64_t timeout;
    std::chrono::seconds slept;
  };
  // The requested pause is kept between 1 and 30 s, so 90 becomes 30 and 0 becomes 1. It is then
  // cut to the time left, so 90 with a timeout of 10 gives 10.
  for (const Case& c : std::vector<Case>{{90, 60, 30s}, {0, 60, 1s}, {90, 10, 10s}}) {
    wiki.route("GET", "/api/pages/acme/r1/models/builds",
               {Reply::json(429, "{}").with_header("Retry-After", std::to_string(c.retry_after)),
                Reply::json(200, R"({"builds":[{"id":42,"status":"passed"}]})")});
    wait.timeout = c.timeout;
    FakeIo io;
    WaitOutcome o = wait_for_model_build("acme/r1", r1_segment(), *client, wait, io.io, limits);
    ASSERT_FALSE(io.sleeps().empty());
    EXPECT_EQ(io.sleeps()[0], c.slept) << c.retry_after;
    // The single pause uses up all 10 s, so the wait times out although the next reply holds a
    // passed build. Being told to slow down is not reported as an error.
    if (c.timeout == 10) {
      EXPECT_EQ(io.sleeps().size(), 1u);
      EXPECT_EQ(o.data["outcome"], "timeout");
    } else {
      EXPECT_EQ(io.sleeps().size(), 2u);  // then the ordinary pause
      EXPECT_EQ(o.data["outcome"], "passed");
    }
  }
}

TEST_F(Wait, StatusesThatEndTheWaitAtOnce) {
  wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::json(401, R"({"code":"NOT_AUTHENTICATED"})"));
  WaitOutcome unauth = run();
  // The count is checked before the next run adds to it. A single listing shows that a 401 is not
  // retried, unlike a 503.
  EXPECT_EQ(listings(), 1u);
  EXPECT_EQ(unauth.data["http_status"], 401);
  EXPECT_EQ(unauth.exit, 1u);

  // A 404 without the code PAGE_NOT_FOUND means that the registry is off for the page, and the
  // reply is kept in the data under response.
  wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::json(404, R"({"error":"no route"})"));
  WaitOutcome off = run();
  EXPECT_EQ(keys_of(off.data), (std::vector<std::string>{"outcome", "exit", "response"}));
  EXPECT_EQ(off.data["outcome"], "registry_off");
  EXPECT_EQ(off.lines, std::vector<std::string>{"acme/r1: the registry is not active for this page"});
  EXPECT_EQ(off.hints[0].level, HintLevel::error);
  EXPECT_EQ(off.exit, 1u);
  // After a write the same answer is only information, with exit 0, because the write itself went
  // through.
  wait.is_write = true;
  WaitOutcome off_write = run();
  EXPECT_EQ(off_write.hints[0].level, HintLevel::info);
  EXPECT_EQ(off_write.exit, 0u);
  // The cases below expect the results of a plain wait, so the flag is put back.
  wait.is_write = false;

  // With this code the 404 may mean a missing page or one whose builds are hidden from the reader.
  // The page itself is asked to tell them apart: if it answers, the source is hidden.
  wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(200, "{}"));
  WaitOutcome hidden = run();
  EXPECT_EQ(hidden.data["outcome"], "source_hidden");
  EXPECT_EQ(hidden.hints[0].code, "MODEL_SOURCE_HIDDEN");
  // The page was found, so a hint saying that it does not exist would contradict the result.
  for (const Hint& h : hidden.hints) EXPECT_NE(h.code, "PAGE_NOT_FOUND");
  // Now the page is missing as well, so the 404 stays an ordinary error.
  wiki.route("GET", "/api/pages/acme/r1", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  WaitOutcome missing = run();
  EXPECT_EQ(missing.data["outcome"], "error");
  EXPECT_NE(missing.hints[0].code, "MODEL_SOURCE_HIDDEN");
}

TEST_F(Wait, RefusedConnectionsAndAHeldListing) {
  // Nothing accepts connections on this port, so each request fails before there is an HTTP
  // status.
  RefusingPort port;
  Result<ApiClient> refused = build_test_client(config_for(fmt::format("http://127.0.0.1:{}", port.port())),
                                                sources_in_home(MapEnv{}, home));
  ASSERT_TRUE(refused);
  WaitOutcome o = wait_for_model_build("acme/r1", r1_segment(), *refused, wait, fake.io, limits);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_TRUE(o.lines[0].starts_with("could not read acme/r1's builds: GET ")) << o.lines[0];
  EXPECT_EQ(o.data["outcome"], "error");
  // Five pauses separate six attempts, the same limit as for failed HTTP replies.
  EXPECT_EQ(fake.sleeps().size(), 5u);
  // The network hint may stand anywhere in the list, so the test looks for its code and not its
  // position.
  bool network = false;
  for (const Hint& h : o.hints) network = network || h.code == "NETWORK";
  EXPECT_TRUE(network);

  // A wait that runs out while the wiki cannot be reached says so, with the connect error; it is
  // not the build going on without the wait.
  const auto saved_timeout = wait.timeout;
  // Five seconds are too short for all the retries, so the time runs out first and there are fewer
  // than five pauses.
  wait.timeout = 5;
  FakeIo short_io;
  WaitOutcome unreachable = wait_for_model_build("acme/r1", r1_segment(), *refused, wait, short_io.io, limits);
  ASSERT_EQ(unreachable.lines.size(), 1u);
  EXPECT_TRUE(unreachable.lines[0].starts_with("could not read acme/r1's builds: GET ")) << unreachable.lines[0];
  EXPECT_NE(unreachable.lines[0].find("connect"), std::string::npos) << unreachable.lines[0];
  EXPECT_EQ(unreachable.data["outcome"], "error");
  EXPECT_EQ(unreachable.exit, 1u);
  EXPECT_LT(short_io.sleeps().size(), 5u);
  wait.timeout = saved_timeout;

  // The gate keeps the reply back, so the wait has to give up on a request that is still under
  // way.
  auto gate = std::make_shared<Gate>();
  wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::json(200, "{}").held(gate));
  wait.timeout = 1;
  FakeIo io;
  WaitOutcome held = wait_for_model_build("acme/r1", r1_segment(), *client, wait, io.io, limits);
  // The gate opens only after the wait has returned; opened earlier, it would let the listing be
  // answered in time.
  gate->release();
  // A listing that is merely slow ends as a time-out with exit 3, while the refused connection
  // above ended as an error with exit 1.
  EXPECT_EQ(held.lines, std::vector<std::string>{"acme/r1: no build ended within 1 s"});
  EXPECT_EQ(held.exit, 3u);
}

TEST_F(Wait, NoBuildToWaitFor) {
  listing(R"([{"id":41,"status":"passed"}])");
  // The newest build is 41 itself, which is not after 41, so no build qualifies.
  wait.after = 41;
  // The shorter limit for a build to appear ends this wait, long before the 60 s for a build to
  // finish.
  wait.appear = 1;
  WaitOutcome o = run();
  EXPECT_EQ(o.data["outcome"], "no_build");
  EXPECT_EQ(o.exit, 4u);
  EXPECT_NE(o.hints[0].message.find("the write queued none"), std::string::npos);

  wait.is_write = true;
  // A write on a page with builds on push turned off explains why nothing appeared, and that turns
  // exit 4 into 0.
  wait.policy = j(R"({"buildOnPush":false})");
  WaitOutcome w = run();
  EXPECT_EQ(w.exit, 0u);
  EXPECT_NE(w.hints[0].message.find("builds on push are off"), std::string::npos);

  // This wait has no lower bound, so there is no new build to hold out for: an empty listing ends
  // it at once, without a pause.
  ModelWait bare;
  bare.timeout = 60;
  // The earlier runs made listings too, and the count below is meant for this wait alone.
  wiki.clear_requests();
  // A reply with status 200 that is not JSON is read as a listing without builds, not as a failed
  // poll.
  wiki.route("GET", "/api/pages/acme/r1/models/builds", Reply::text(200, "<html>not json</html>"));
  FakeIo io;
  WaitOutcome none = wait_for_model_build("acme/r1", r1_segment(), *client, bare, io.io, limits);
  EXPECT_EQ(none.exit, 4u);
  EXPECT_EQ(none.hints[0].message, "the page has no builds, so there is nothing to wait for");
  EXPECT_EQ(listings(), 1u);
  EXPECT_TRUE(io.clock.sleeps().empty());
}

TEST_F(Wait, FinishRequestsThatFailAddNothing) {
  listing(R"([{"id":42,"status":"passed"}])");
  // The outcome is known from the listing already, so losing this request leaves the listing's
  // record to print from.
  wiki.route("GET", "/api/pages/acme/r1/models/builds/42", Reply::hang_up());
  // Without the models there is no line about the served file and served is null, but the passed
  // result stands.
  wiki.route("GET", "/api/pages/acme/r1/models", Reply::json(500, "{}"));
  WaitOutcome o = run();
  EXPECT_EQ(o.lines, std::vector<std::string>{"build 42 \u00b7 passed"});
  EXPECT_TRUE(o.hints.empty());
  EXPECT_EQ(o.data["served"], nullptr);
}

TEST_F(Wait, TheLargestTimeoutComputesWithoutOverflow) {
  listing(R"([{"id":43,"status":"queued"}])");
  // Adding this to a start time or doubling it would wrap round to a small number and end the wait
  // at once or give a wrong command.
  wait.timeout = 18446744073709551615u;
  wait.appear = 18446744073709551615u;
  ::setenv("ZORV_WIKI_MODEL_POLL_MS", "18446744073709551615", 1);
  // The first pause is as long as the clock allows; the fake clock then stands past the cap.
  WaitOutcome o = run();
  ::unsetenv("ZORV_WIKI_MODEL_POLL_MS");
  EXPECT_EQ(o.data["outcome"], "timeout");
  EXPECT_EQ(o.data["timeout_s"], 18446744073709551615u);
  // The doubled timeout stops at the largest value, so the command can be used as it is printed.
  EXPECT_EQ(o.hints[0].cmd, "zorv-wiki model wait acme/r1 --build 43 --timeout 18446744073709551615");
}

}  // namespace
}  // namespace zw::test
