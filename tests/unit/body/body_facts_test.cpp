// The facts object of `body facts`, the bare `body` refusal and the digest refusals, in-process.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "commands/body/body_run.h"
#include "platform/clock.h"
#include "support/envelope.h"
#include "support/in_process.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace zw::body {
namespace {

// Runs the body command inside the test process and checks the facts object it builds and the
// refusals it gives before doing any work. build_body_facts() takes a fake clock, so its timestamp
// is predictable. The refusal tests pass ready-made BodyArgs to run_body_command() with a client
// and a temporary home of their own, and read either the returned error or the JSON envelope
// written to stderr.
TEST(BodyFacts, MeasuredAtComesFromTheClockAndANonFiniteTolIsNull) {
  // The clock holds 1,700,000,000 seconds and 250 milliseconds since the epoch; the fraction must
  // survive as .250 in the text.
  platform::FakeClock clock(platform::Clock::WallTime{std::chrono::milliseconds{1'700'000'000'250}});
  // JSON has no notation for infinity, so the tolerance is expected as null.
  Facts f{"s", "1,2,3", std::numeric_limits<double>::infinity(), "me", std::nullopt};
  auto facts = build_body_facts(f, clock);
  ASSERT_TRUE(facts.has_value()) << facts.error().text();
  EXPECT_EQ((*facts)["dims"]["measuredAt"], "2023-11-14T22:13:20.250Z");
  EXPECT_TRUE((*facts)["dims"]["tolMm"].is_null());
}

TEST(BodyFacts, ABareBodyIsRefusedWithoutARequest) {
  ApiClient client;
  test::TempHome home;
  test::TestContext in(client, home);
  auto r = run_body_command(BodyArgs{}, in.context);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "give a body's sha256 (`zorv-wiki page body <ref>` shows it), or `body facts <sha256> --dims L,W,H`");
}

TEST(BodyFacts, ABadDigestIsRefusedOnEveryRoadBeforeAnythingElse) {
  // The client has no wiki: a request, or a read of the facts file, would end otherwise.
  const std::string sha(64, 'a');
  struct Case {
    BodyArgs args;
    std::string typed;
  };
  // One case for each way a digest comes in: bare, through View and through Facts. They fail on
  // length: 3 characters, 65 characters, and 2 once the spaces are trimmed.
  const std::vector<Case> cases = {
      {BodyArgs{std::nullopt, "abc", false}, "abc"},
      {BodyArgs{BodyCommand{View{sha + "0", true}}, std::nullopt, false}, sha + "0"},
      {BodyArgs{BodyCommand{Facts{" AB ", "1,2,3", std::nullopt, std::nullopt, "no-such-facts.json"}}, std::nullopt,
                false},
       " AB "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ApiClient client;
    test::TempHome home;
    test::TestContext in(client, home);
    const test::InProcessResult r = test::run_in_process(true, [&] { return run_body_command(c.args, in.context); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const Json env = test::parse_json(r.err);
    EXPECT_EQ(env["status"], "error");
    EXPECT_EQ(test::hint_codes(env), std::vector<std::string>{"BODY_SHA_INVALID"});
    // The envelope repeats the digest as typed, so " AB " keeps its spaces and capitals although
    // the check itself works on a normalised copy.
    EXPECT_EQ(env["data"]["sha256"], c.typed);
  }
}

TEST(BodyFacts, DigestsAreTrimmedAndLowerCased) {
  const std::string sha(64, 'A');
  EXPECT_EQ(accepted_body_sha(" \t" + sha + "\n"), std::string(64, 'a'));
  // Exactly 64 characters are needed; 63 and 65 are both refused.
  EXPECT_FALSE(accepted_body_sha(sha.substr(1)));
  EXPECT_FALSE(accepted_body_sha(sha + "a"));
}

}  // namespace
}  // namespace zw::body
