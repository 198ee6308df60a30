// The facts object of `body facts` and the bare `body` refusal, in-process.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "commands/body/body_run.h"
#include "platform/clock.h"

namespace zw::body {
namespace {

TEST(BodyFacts, MeasuredAtComesFromTheClockAndANonFiniteTolIsNull) {
  platform::FakeClock clock(platform::Clock::WallTime{std::chrono::milliseconds{1'700'000'000'250}});
  Facts f{"s", "1,2,3", std::numeric_limits<double>::infinity(), "me", std::nullopt};
  auto facts = build_body_facts(f, clock);
  ASSERT_TRUE(facts.has_value()) << facts.error().text();
  EXPECT_EQ((*facts)["dims"]["measuredAt"], "2023-11-14T22:13:20.250Z");
  EXPECT_TRUE((*facts)["dims"]["tolMm"].is_null());
}

TEST(BodyFacts, ABareBodyIsRefusedWithoutARequest) {
  ApiClient client;
  auto r = run_body_command(client, BodyArgs{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "give a body's sha256 (`zorv-wiki page body <ref>` shows it), or `body facts <sha256> --dims L,W,H`");
}

TEST(BodyFacts, DigestsAreTrimmedAndLowerCased) {
  const std::string sha(64, 'A');
  EXPECT_EQ(accepted_body_sha(" \t" + sha + "\n"), std::string(64, 'a'));
  EXPECT_FALSE(accepted_body_sha(sha.substr(1)));
  EXPECT_FALSE(accepted_body_sha(sha + "a"));
}

}  // namespace
}  // namespace zw::body
