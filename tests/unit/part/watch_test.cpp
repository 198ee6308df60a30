// Following part requests in-process, with a fake clock: poll retries, plain-poll pauses, status
// addresses off the wiki, time limits on held polls, a follower that throws, and terminal output.
#include "commands/part/part_watch.h"

#include <atomic>
#include <stdexcept>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::part {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A fake clock whose first sleep throws.
class ThrowingClock final : public platform::FakeClock {
 public:
  void sleep_for(Duration d) override {
    if (!thrown_.exchange(true)) throw std::runtime_error("clock broke");
    FakeClock::sleep_for(d);
  }

 private:
  std::atomic<bool> thrown_{false};
};

class Watch : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  platform::FakeClock clock;
  output::MemorySink out, err;
  ApiClient client = make_client();

  ApiClient make_client() {
    auto built = test::build_test_client(test::config_for(wiki.base_url()),
                                         test::sources_in_home(test::MapEnv{{{"ZORV_WIKI_TOKEN", "tok"}}}, home));
    if (!built) ADD_FAILURE() << built.error().text();
    return std::move(*built);
  }
  void request(const std::string& id, const std::string& status_api) {
    wiki.route("GET", "/api/part-request/" + id, Reply::json(200, R"({"status_api":")" + status_api + R"("})"));
  }
  int watch(platform::Clock& with, std::vector<std::string> ids, std::optional<std::uint64_t> timeout = std::nullopt,
            std::chrono::milliseconds slack = 60s, bool terminal = false) {
    output::MemorySink tty_out(terminal);
    // A short least time limit keeps a request at the deadline from holding the test up.
    WatchIo io{output::Printer(terminal ? tty_out : out, err, false), with, false, slack, 100ms};
    const int status = watch_with(io, client, wiki.base_url(), ids, std::nullopt, timeout);
    if (terminal) out.text = tty_out.text;
    return status;
  }
};

TEST_F(Watch, PollsAreRetriedElevenTimes) {
  request("pr_1", "/api/s/1");
  std::vector<Reply> replies(11, Reply::json(503, R"({"error":"busy"})"));
  replies.push_back(Reply::json(200, R"({"mpn":"A","state":"built"})"));
  auto n = std::make_shared<std::atomic<std::size_t>>(0);
  wiki.route("GET", "/api/s/1", [replies, n](const test::Request&) { return replies[std::min(n->fetch_add(1), replies.size() - 1)]; });
  EXPECT_EQ(watch(clock, {"pr_1"}), 0) << err.text;
  EXPECT_EQ(out.text, "A built \n");
  EXPECT_EQ(clock.sleeps(), std::vector<platform::Clock::Duration>(11, 5s));

  wiki.route("GET", "/api/s/1", Reply::json(503, R"({"error":"busy"})"));
  wiki.clear_requests();
  out.text.clear();
  EXPECT_EQ(watch(clock, {"pr_1"}), 1);
  EXPECT_EQ(wiki.requests_to("GET", "/api/s/1").size(), 12u);
  EXPECT_EQ(err.text, "error: pr_1: part request pr_1: HTTP 503: busy\n");
}

TEST_F(Watch, SevenFollowersPollFifteenSecondsApartUntilTheDeadline) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    ids.push_back(fmt::format("pr_{}", i));
    request(ids.back(), "/api/s/" + ids.back());
    wiki.route("GET", "/api/s/" + ids.back(), Reply::json(200, R"({"mpn":"A","state":"queued"})"));
  }
  // One minute: each follower polls at once, then after 15 s three times, then never past the
  // deadline, and ends there.
  EXPECT_EQ(watch(clock, ids, 1), 6);
  EXPECT_EQ(err.text, "--timeout ran out before every part ended\n");
  for (const test::Request& r : wiki.requests()) EXPECT_EQ(r.query(), "") << r.target;
  const auto sleeps = clock.sleeps();
  EXPECT_FALSE(sleeps.empty());
  for (auto d : sleeps) EXPECT_LE(d, 15s);
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 15s), sleeps.end());
}

TEST_F(Watch, AStatusAddressOffTheWikiGetsNothing) {
  test::FakeWiki other;
  other.fallback(Reply::json(200, R"({"mpn":"A","state":"built"})"));
  request("pr_1", other.url("/api/s/1"));
  EXPECT_EQ(watch(clock, {"pr_1"}), 1);
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_NE(err.text.find("error: pr_1: "), std::string::npos) << err.text;
  EXPECT_EQ(clock.sleeps().size(), 11u);  // refused like any error, then given up
}

TEST_F(Watch, AHeldPollPastItsTimeLimitIsSentAgain) {
  request("pr_1", "/api/s/1");
  auto gate = std::make_shared<test::Gate>();
  auto n = std::make_shared<std::atomic<int>>(0);
  wiki.route("GET", "/api/s/1", [gate, n](const test::Request&) {
    Reply built = Reply::json(200, R"({"mpn":"A","state":"built"})");
    if (n->fetch_add(1) == 0) built.held(gate, 8s);
    return built;
  });
  EXPECT_EQ(watch(clock, {"pr_1"}, std::nullopt, 1s), 0) << err.text;
  gate->release();
  EXPECT_EQ(out.text, "A built \n");
  EXPECT_GE(wiki.requests_to("GET", "/api/s/1").size(), 2u);
  EXPECT_FALSE(clock.sleeps().empty());
}

// With less time left than a request's least time limit, no request is sent: the watch ends at
// its deadline.
TEST_F(Watch, NoPollIsSentWithLessThanItsFloorLeft) {
  request("pr_1", "/api/s/1");
  auto gate = std::make_shared<test::Gate>();
  auto n = std::make_shared<std::atomic<int>>(0);
  wiki.route("GET", "/api/s/1", [this, gate, n](const test::Request&) {
    Reply queued = Reply::json(200, R"({"mpn":"A","state":"queued"})");
    // The first poll answers just before the deadline of one minute; the wiki holds the next.
    if (n->fetch_add(1) == 0)
      clock.advance(59950ms);
    else
      queued.held(gate, 8s);
    return queued;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(watch(clock, {"pr_1"}, 1), 6);
  gate->release();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(out.text, "A queued\n");
  EXPECT_EQ(err.text, "--timeout ran out before every part ended\n");
  EXPECT_EQ(wiki.requests_to("GET", "/api/s/1").size(), 1u);
  EXPECT_TRUE(clock.sleeps().empty());
}

// A poll the wiki holds past the deadline ends the watch there, naming the user's limit (not the
// time limit the last request happened to get).
TEST_F(Watch, AHeldPollAtTheDeadlineNamesTheUsersLimit) {
  request("pr_1", "/api/s/1");
  auto gate = std::make_shared<test::Gate>();
  wiki.route("GET", "/api/s/1", [this, gate](const test::Request&) {
    clock.advance(59500ms);
    return Reply::json(200, R"({"mpn":"A","state":"queued"})").held(gate, 8s);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(watch(clock, {"pr_1"}, 1, 300ms), 6);
  gate->release();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(err.text,
            "pr_1: part request pr_1 gave no answer within --timeout 1 (minutes)\n"
            "--timeout ran out before every part ended\n");
  EXPECT_EQ(wiki.requests_to("GET", "/api/s/1").size(), 1u);
  EXPECT_EQ(clock.sleeps(), std::vector<platform::Clock::Duration>{500ms});
}

// A wiki (or a proxy) that answers held polls at once does not get a tight loop: the starts of a
// follower's cycles are at least a second apart, up to the deadline.
TEST_F(Watch, CyclesStartAtLeastASecondApart) {
  wiki.route("GET", "/api/part-request/batches/b_1", Reply::json(200, R"({"state":"closed","items":[],"rejected":[]})"));
  WatchIo io{output::Printer(out, err, false), clock, false, 60s, 100ms};
  EXPECT_EQ(watch_with(io, client, wiki.base_url(), {}, std::string("b_1"), 1), 6);
  const std::size_t polls = wiki.requests_to("GET", "/api/part-request/batches/b_1").size();
  EXPECT_GE(polls, 59u);
  EXPECT_LE(polls, 61u);
  for (const auto& slept : clock.sleeps()) EXPECT_LE(slept, 1s);
  platform::Clock::Duration total{0};
  for (const auto& slept : clock.sleeps()) total += slept;
  EXPECT_LE(total, 60s);
  EXPECT_GE(total, 59s);
}

TEST_F(Watch, RetryPausesStopAtTheDeadline) {
  request("pr_1", "/api/s/1");
  // Each failed poll takes 27 s of the one-minute timeout.
  wiki.route("GET", "/api/s/1", [this](const test::Request&) {
    clock.advance(27s);
    return Reply::json(503, R"({"error":"busy"})");
  });
  EXPECT_EQ(watch(clock, {"pr_1"}, 1), 6);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "pr_1: part request pr_1: HTTP 503: busy\n--timeout ran out before every part ended\n");
  // The second failure leaves a second: too little for a pause and another request.
  EXPECT_EQ(wiki.requests_to("GET", "/api/s/1").size(), 2u);
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{5s, 1s}));
}

TEST_F(Watch, ABatchAtTheDeadlineKeepsWhatItLastSaw) {
  auto n = std::make_shared<std::atomic<int>>(0);
  wiki.route("GET", "/api/part-request/batches/b_1", [this, n](const test::Request&) {
    if (n->fetch_add(1) == 0)
      return Reply::json(200, R"({"state":"open","items":[{"mpn":"A","outcome":"review","reason":"r"},
                                                           {"mpn":"B","outcome":"queued"}]})");
    clock.advance(2min);
    return Reply::json(502, "{}");
  });
  WatchIo io{output::Printer(out, err, false), clock, false, 60s, 100ms};
  EXPECT_EQ(watch_with(io, client, wiki.base_url(), {}, std::string("b_1"), 1), 4);
  EXPECT_EQ(out.text, "A review: r\nB queued\n");
  EXPECT_EQ(err.text, "b_1: batch b_1: HTTP 502\n");
}

TEST_F(Watch, AFollowerThatThrowsIsACrash) {
  ThrowingClock throwing;
  request("pr_1", "/api/s/1");
  request("pr_2", "/api/s/2");
  wiki.route("GET", "/api/s/1", Reply::json(503, "{}"));  // its retry pause throws
  wiki.route("GET", "/api/s/2", Reply::json(200, R"({"mpn":"B","state":"built"})"));
  EXPECT_EQ(watch(throwing, {"pr_1", "pr_2"}), 1);
  EXPECT_EQ(out.text, "B built \n");
  EXPECT_EQ(err.text, "error: pr_1: follower crashed: clock broke\n");
}

TEST_F(Watch, ATerminalGetsReasonsWithoutControls) {
  request("pr_1", "/api/s/1");
  wiki.route("GET", "/api/s/1", Reply::json(200, R"({"mpn":"A","state":"review","reason":"bad\u001b[2J pins"})"));
  EXPECT_EQ(watch(clock, {"pr_1"}, std::nullopt, 60s, true), 4);
  EXPECT_EQ(out.text, "A review: bad[2J pins\n");
}

TEST(WatchLines, ChangeLines) {
  const std::string base = "https://w";
  auto line = [&](const char* json, bool batch) {
    auto v = json::parse(json);
    EXPECT_TRUE(v) << json;
    return batch ? batch_item_line(*v, base) : request_change_line(*v, base);
  };
  ChangeLine l = line(R"({"mpn":"A","state":"queued","position":4,"page_url":""})", false);
  EXPECT_EQ(l.text, "A queued");
  EXPECT_EQ(l.key, "queued|false|");
  EXPECT_EQ(json::compact(l.json),
            R"({"mpn":"A","state":"queued","deadline_passed":false,"page_url":null,"reason":null,"final":false})");
  l = line(R"({"mpn":"A","outcome":"gave_up","deadline_passed":true,"reason":"r","page_url":"/p"})", true);
  EXPECT_EQ(l.outcome, PartOutcome::CannotBuild);
  EXPECT_EQ(l.text, "A gave_up: r");
  EXPECT_EQ(l.key, "gave_up|true|https://w/p");
  l = line(R"({"mpn":"A","outcome":"queued","deadline_passed":true,"state":"queued_1"})", true);
  EXPECT_EQ(l.outcome, PartOutcome::DeadlinePassed);
  l = line(R"({"mpn":"A","outcome":"in_progress"})", true);
  EXPECT_EQ(l.text, "A in progress");
  EXPECT_EQ(http_error_line("batch b_1", 500, Json::object()).text(), "batch b_1: HTTP 500");
}

}  // namespace
}  // namespace zw::part
