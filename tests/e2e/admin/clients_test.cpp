// `admin clients` end to end: the telemetry request, the per-floor report and the verdict hint.
#include <string>

#include "admin_fixture.h"

namespace zw::test {
namespace {

using ::testing::ElementsAre;

// Against the floor 1.0.70 each row tests one rule: a lower patch, a shorter version, a
// pre-release, a missing user count, a count that is text, a version that is a number, and the
// floor itself.
constexpr const char* kRows = R"({"versions":[
  {"version":"1.0.69","distinct_users":3,"requests":40,"first_seen":"2026-01-01"},
  {"version":"1.0","distinct_users":4,"requests":9},
  {"version":"1.0.0-beta","distinct_users":0,"requests":1},
  {"version":"0.9","requests":2},
  {"version":"0.8","distinct_users":"5","requests":3},
  {"version":170,"distinct_users":50,"requests":60},
  {"version":"1.0.70","distinct_users":80,"requests":900}]})";

TEST_F(AdminE2E, ClientsAddsTheUsersBelowEachFloorAndHoldsTheGate) {
  wiki.route("GET", "/api/admin/clients", Reply::json(200, kRows));
  CliResult r;
  const Json env = json_run({"clients", "--name", "my cli/x", "--days", "0", "--floor", "1.0.70", "--floor", "abc",
                             "--floor", "1.0.70"},
                            &r);
  ASSERT_EQ(r.status, 0) << r;
  // The floors do not appear in the request: the comparison with them happens in the program. A
  // window of 0 days is sent as given.
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/admin/clients?name=my%20cli%2Fx&days=0"));
  EXPECT_EQ(env["status"], "ok");
  const Json& data = env["data"];
  EXPECT_EQ(data["client"], "my cli/x");
  EXPECT_EQ(data["window_days"], 0);
  // The full list passes through untouched, including the numeric version and first_seen, which
  // the report per floor leaves out.
  EXPECT_EQ(data["versions"], parse_json(kRows)["versions"]);
  // The floor given twice keeps its first place.
  ASSERT_EQ(data["below"].size(), 2u);
  EXPECT_EQ(data["below"].begin().key(), "1.0.70");
  const Json& floor = data["below"]["1.0.70"];
  // 3 + 4 + 0 = 7: the missing count and the text "5" add nothing, although their rows are listed
  // below.
  EXPECT_EQ(floor["active_below"], 7);
  EXPECT_EQ(floor["safe_to_drop"], false);
  // Each row is cut down to three members, and a missing distinct_users becomes null. The version
  // 170 is not text and 1.0.70 is not below itself, so neither is listed.
  EXPECT_EQ(floor["versions"], parse_json(R"([
      {"version":"1.0.69","distinct_users":3,"requests":40},
      {"version":"1.0","distinct_users":4,"requests":9},
      {"version":"1.0.0-beta","distinct_users":0,"requests":1},
      {"version":"0.9","distinct_users":null,"requests":2},
      {"version":"0.8","distinct_users":"5","requests":3}])"));
  // No version counts as below a floor that is not a version, so its sum is 0 and it reads as
  // clear.
  EXPECT_EQ(data["below"]["abc"], parse_json(R"({"versions":[],"active_below":0,"safe_to_drop":true})"));
  // "abc" alone would be clear, but one floor with live users is enough to hold, and only one
  // verdict is given.
  EXPECT_THAT(hint_codes(env), ElementsAre("DRAIN_GATE_HOLD"));
  EXPECT_EQ(env["hints"][0], parse_json(R"({"level":"warn","code":"DRAIN_GATE_HOLD","message":
      "below-floor traffic is still live in the window; remember the cohorts that CANNOT self-update (service containers with no interactive prompt, zorv/hook#4; tar-bricked macs below 1.0.70) will not drain by waiting"})"));
}

TEST_F(AdminE2E, ClientsWithoutFloorsOrTrafficGivesNoVerdictOrAClearOne) {
  wiki.route("GET", "/api/admin/clients", {Reply::json(200, kRows), Reply::json(200, R"({"versions":"none"})")});
  // Defaults, human mode: the data on standard output, no verdict at all.
  CliResult plain = run({"clients"});
  ASSERT_EQ(plain.status, 0) << plain;
  EXPECT_EQ(plain.err, "");
  const Json data = parse_json(plain.out);
  EXPECT_EQ(data["client"], "zorv-wiki-cli");
  EXPECT_EQ(data["window_days"], 1);
  EXPECT_EQ(data["below"], Json::object());
  // Checked on the raw text, because a comparison of parsed values would not show that "client" is
  // printed first.
  EXPECT_TRUE(plain.out.starts_with("{\n  \"client\": \"zorv-wiki-cli\",\n")) << plain;

  // A reply without a rows array clears every floor; the hint goes to standard error.
  CliResult clear = run({"clients", "--floor", "9.9"});
  ASSERT_EQ(clear.status, 0) << clear;
  EXPECT_EQ(parse_json(clear.out)["versions"], Json::array());
  EXPECT_EQ(parse_json(clear.out)["below"]["9.9"]["safe_to_drop"], true);
  EXPECT_EQ(clear.err, "hint [DRAIN_GATE_CLEAR]: no below-floor traffic in the window; the escalation can proceed\n");
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/admin/clients?name=zorv-wiki-cli&days=1",
                                               "GET /api/admin/clients?name=zorv-wiki-cli&days=1"));
}

TEST_F(AdminE2E, ClientsOnARefusalIsTheErrorEnvelope) {
  wiki.route("GET", "/api/admin/clients", Reply::json(403, R"({"error":"superuser only","code":"FORBIDDEN"})"));
  CliResult r;
  const Json env = json_run({"clients", "--floor", "1"}, &r);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["http_status"], 403);
  // Counts the two verdict codes instead of comparing the list, since the error may bring hints of
  // its own. A failed request must give no verdict, although a floor was asked for.
  EXPECT_EQ(std::ranges::count(hint_codes(env), std::string("DRAIN_GATE_HOLD")), 0);
  EXPECT_EQ(std::ranges::count(hint_codes(env), std::string("DRAIN_GATE_CLEAR")), 0);
}

}  // namespace
}  // namespace zw::test
