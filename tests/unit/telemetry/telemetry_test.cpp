// Telemetry: the opt-outs, the daily stamp, the report itself and the bounded wait for it.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/local_command_env.h"
#include "telemetry/telemetry.h"

namespace zw::test {
namespace {

using namespace zw::telemetry;
using namespace std::chrono_literals;

// Whole days since 1970: 1,700,000,000 / 86,400 gives 19,675, with 80,000 seconds of that day
// already gone.
constexpr std::int64_t kDay = 1'700'000'000 / 86400;  // FakeClock's default start

// Only "1", "true" and "yes" count, in lower case and without spaces around them. Either variable
// is enough: "0" in the first does not cancel "1" in the second.
TEST(Telemetry, OptOutNeedsAnExactWord) {
  struct Case {
    std::optional<std::string> no_telemetry, dnt;
    bool off;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {"1", std::nullopt, true},   {"true", std::nullopt, true},
      {"yes", std::nullopt, true},         {"TRUE", std::nullopt, false}, {" 1", std::nullopt, false},
      {std::nullopt, "1", true},           {"0", "1", true},            {"0", "0", false},
      {"", "yes", true},                   {"no", "Yes", false},
  };
  for (const auto& c : cases) {
    LocalEnv env;
    // An empty optional leaves the variable unset, which is a different case from setting it to an
    // empty text.
    if (c.no_telemetry) env.set("ZORV_WIKI_NO_TELEMETRY", *c.no_telemetry);
    if (c.dnt) env.set("DO_NOT_TRACK", *c.dnt);
    EXPECT_EQ(telemetry_opted_out(env.lookup()), c.off)
        << c.no_telemetry.value_or("-") << " / " << c.dnt.value_or("-");
  }
}

// One call both asks and records: the first call for an address and day returns false and writes
// the day, and the next returns true. A caller that gets false is thereby expected to send, since
// a second try will be told it is done.
TEST(Telemetry, StampRecordsTheDayPerAddress) {
  LocalEnv env;
  auto stamp = env.home.app_config_dir() / "telemetry-stamp.json";
  EXPECT_FALSE(telemetry_sent_today("https://a", 100, stamp));
  EXPECT_EQ(read_file(stamp), R"({"https://a":100})");
  // Only the owner can read the stamp or enter its folder.
  EXPECT_EQ(mode_of(stamp), 0600u);
  EXPECT_EQ(mode_of(env.home.app_config_dir()), 0700u);
  EXPECT_TRUE(telemetry_sent_today("https://a", 100, stamp));
  EXPECT_FALSE(telemetry_sent_today("https://b", 100, stamp));
  EXPECT_EQ(read_file(stamp), R"({"https://a":100,"https://b":100})");
  EXPECT_FALSE(telemetry_sent_today("https://a", 101, stamp));
  EXPECT_EQ(read_file(stamp), R"({"https://a":101,"https://b":100})");  // in place, others kept
}

// Only an integer equal to today counts as sent. A later day, as left behind when the clock is set
// back, does not silence reports until that day comes. The fraction 100.0 is refused although it
// equals 100. Other addresses survive if the file holds an object; anything else is replaced
// whole.
TEST(Telemetry, UnusableStampsAreReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"x":99,"https://a":99})", R"({"x":99,"https://a":100})"},   // yesterday
      {R"({"https://a":101})", R"({"https://a":100})"},                // a later day
      {R"({"https://a":100.0})", R"({"https://a":100})"},              // a fraction
      {R"({"https://a":"100"})", R"({"https://a":100})"},              // a text
      {R"({"https://a":-100})", R"({"https://a":100})"},
      {"[1,2]", R"({"https://a":100})"},
      {"\"text\"", R"({"https://a":100})"},
      {"null", R"({"https://a":100})"},
      {"{broken", R"({"https://a":100})"},
      {"", R"({"https://a":100})"},
  };
  for (const auto& [before, after] : cases) {
    LocalEnv env;
    auto stamp = env.home.write(".config/zorv-wiki/telemetry-stamp.json", before);
    EXPECT_FALSE(telemetry_sent_today("https://a", 100, stamp)) << before;
    EXPECT_EQ(read_file(stamp), after) << before;
  }
}

// Gives each test its own wiki, settings folder and clock, with a token and a route that accepts
// the report.
class TelemetryReport : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ZORV_WIKI_REGISTRY", wiki.base_url());
    env.set("ZORV_WIKI_TOKEN", "tele-token");
    wiki.route("POST", "/api/telemetry", Reply::json(204, ""));
  }
  // Passes a pointer to the fixture's clock, so advancing that clock affects environments built
  // earlier as well.
  TelemetryEnvironment environment() { return TelemetryEnvironment{env.sources(), &clock, kReportTimeLimit}; }
  std::filesystem::path stamp() const { return env.home.app_config_dir() / "telemetry-stamp.json"; }

  FakeWiki wiki;
  LocalEnv env;
  platform::FakeClock clock;
};

TEST_F(TelemetryReport, OncePerDayWithTheFixedBody) {
  // The second call finds today's stamp from the first and sends nothing.
  send_telemetry(environment());
  send_telemetry(environment());
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/telemetry");
  EXPECT_EQ(reqs[0].body, R"({"owner":"zorv","page_slug":"zorv-wiki-cli","event_type":"invoke"})");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tele-token");
  EXPECT_EQ(read_file(stamp()), "{\"" + wiki.base_url() + "\":" + std::to_string(kDay) + "}");

  // From 80,000 seconds into day 19,675, another 86,400 seconds land in day 19,676, so the stamp
  // no longer matches.
  clock.advance(24h);
  send_telemetry(environment());
  EXPECT_EQ(wiki.request_count(), 2u);
}

// The stamp is kept although no reply came, so a wiki that is down costs one attempt a day and not
// one per command.
TEST_F(TelemetryReport, AFailedReportIsNotRepeatedThatDay) {
  wiki.route("POST", "/api/telemetry", Reply::hang_up());
  send_telemetry(environment());
  send_telemetry(environment());
  EXPECT_EQ(wiki.request_count(), 1u);
}

TEST_F(TelemetryReport, NothingWithoutTokenOrAfterOptOut) {
  struct Case {
    const char* name;
    const char* var;
    const char* value;
  };
  for (const Case& c : {Case{"no telemetry", "ZORV_WIKI_NO_TELEMETRY", "1"}, Case{"do not track", "DO_NOT_TRACK", "true"},
                        Case{"no token", "ZORV_WIKI_TOKEN", nullptr}}) {
    // A fresh home per case, so a stamp from one case cannot be what keeps the next one silent.
    // The wiki is shared, and its count must stay at 0 throughout.
    LocalEnv fresh;
    fresh.set("ZORV_WIKI_REGISTRY", wiki.base_url());
    fresh.set("ZORV_WIKI_TOKEN", "t");
    if (c.value)
      fresh.set(c.var, c.value);
    else
      fresh.unset(c.var);
    send_telemetry(TelemetryEnvironment{fresh.sources(), &clock, kReportTimeLimit});
    EXPECT_EQ(wiki.request_count(), 0u) << c.name;
    // The missing stamp shows that these conditions are checked before the day is recorded.
    // Someone who removes the opt-out can still be counted the same day.
    EXPECT_FALSE(std::filesystem::exists(fresh.home.app_config_dir() / "telemetry-stamp.json")) << c.name;
  }
  // A broken configuration file stops it quietly too.
  env.write_config("{");
  send_telemetry(environment());
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Plain integer division would turn -5 seconds into day 0, so a time before 1970 has to be
// recognised by its sign.
TEST_F(TelemetryReport, ClockBefore1970SendsNothing) {
  platform::FakeClock old(platform::Clock::WallTime{std::chrono::seconds{-5}});
  send_telemetry(TelemetryEnvironment{env.sources(), &old, kReportTimeLimit});
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(TelemetryReport, TheTokenFromTheFileCounts) {
  env.unset("ZORV_WIKI_TOKEN");
  env.write_config(R"({"api_token": "file-token"})");
  send_telemetry(environment());
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer file-token");
}

// Times are measured with the steady clock because the fixture's clock moves only when told to.
// The gate holds each reply back until it is released.
TEST_F(TelemetryReport, AStalledWikiIsAbandoned) {
  auto gate = std::make_shared<Gate>();
  wiki.route("POST", "/api/telemetry", Reply::json(200, "{}").held(gate));
  // The task does not hold up its waiter past the wait...
  TelemetryTask task = TelemetryTask::start(TelemetryEnvironment{env.sources(), &clock, 2s});
  // Waits until the request has reached the wiki. By then the task has written its stamp, which
  // the same-day call below relies on.
  ASSERT_TRUE(gate->wait_holding(1));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(task.wait_at_most(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // ...and its own request gives up at its time limit.
  auto t1 = std::chrono::steady_clock::now();
  send_telemetry(TelemetryEnvironment{env.sources(), &clock, 100ms});  // stamped already: returns at once
  clock.advance(24h);
  // The new day forces a second request, which the gate holds too, so only its own limit of 100 ms
  // can end the call.
  send_telemetry(TelemetryEnvironment{env.sources(), &clock, 100ms});
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1500ms);
  gate->release();
  // Whether the released reply arrives or the 2 s limit strikes first, the task ends well within
  // this wait.
  EXPECT_TRUE(task.wait_at_most(5s));
}

// The 5 s are an upper bound, not a delay: the wait returns true as soon as the task is done.
TEST_F(TelemetryReport, TaskThatFinishesIsSeenAtOnce) {
  TelemetryTask task = TelemetryTask::start(environment());
  EXPECT_TRUE(task.wait_at_most(5s));
  EXPECT_EQ(wiki.request_count(), 1u);
}

}  // namespace
}  // namespace zw::test
