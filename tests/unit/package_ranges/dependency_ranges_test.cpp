/*
 * Runs the dependency range check against a fake server and looks at both sides: the requests that
 * arrive and the hints that come back. Routes are set up first, then a client is built on the
 * server's base address, and then the check gets a manifest and that client. Looking at the
 * requests matters because an empty hint list alone cannot tell a skipped dependency from one that
 * was asked about and found in order.
 */
#include "commands/pkg/dependency_ranges.h"

#include <gtest/gtest.h>

#include "support/client_test_util.h"
#include "support/json_util.h"

namespace zw {
namespace {

using test::FakeWiki;

Manifest manifest_with(const char* deps) {
  // The argument is spliced in as raw JSON, so a test can pass an array where an object is
  // expected.
  return Manifest{"package.json", Json::parse(std::string(R"({"name":"x","dependencies":)") + deps + "}")};
}

TEST(DependencyRanges, OneRequestPerQualifiedRangeInFileOrder) {
  FakeWiki wiki;
  wiki.route("GET", "/api/packages/acme/tool/manifest", test::Reply::json(200, R"({"version":"2.1.0"})"));
  wiki.route("GET", "/api/packages/acme/lib/manifest", test::Reply::json(200, R"({"version":"1.4.0"})"));
  // The key "acme/odd/name" is split at its first slash; the second one is escaped so that the
  // name stays a single path segment.
  wiki.route("GET", "/api/packages/acme/odd%2Fname/manifest", test::Reply::json(200, R"({"version":"9.0.0"})"));
  // A range the program cannot judge adds nothing, even when the package answers.
  wiki.route("GET", "/api/packages/acme/undecided/manifest", test::Reply::json(200, R"({"version":"0.1.0"})"));
  test::TempHome home;
  test::TestClient client(test::config_for(wiki.base_url()), {}, home);
  // The client is dereferenced below, so a failed setup has to stop the test here.
  ASSERT_TRUE(client.client.has_value()) << client.client.error().text();

  auto hints = check_dependency_ranges(
      manifest_with(R"({"acme/tool":" ^1.2.0 ","bare":"^1.0.0","acme/lib":"^1.0.0","acme/any":"latest",
                        "acme/star":"*","acme/num":5,"acme/undecided":">=1.0.0","acme/odd/name":"~9.0.0"})"),
      *client);

  std::vector<std::string> targets;
  for (const auto& r : wiki.requests()) targets.push_back(r.method + " " + r.target);
  // Four of the eight entries are asked about. The bare name, "latest", "*" and the number 5 cause
  // no request.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/packages/acme/tool/manifest",
                                               "GET /api/packages/acme/lib/manifest",
                                               "GET /api/packages/acme/undecided/manifest",
                                               "GET /api/packages/acme/odd%2Fname/manifest"}));
  // ^1.2.0 ends below 2.0.0, so 2.1.0 falls outside it, while 1.4.0 fits ^1.0.0 and 9.0.0 fits
  // ~9.0.0. The hint quotes the range without its surrounding spaces.
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].level, HintLevel::warn);
  EXPECT_EQ(hints[0].code, "STALE_RANGE");
  EXPECT_EQ(hints[0].message,
            "dependencies[acme/tool] = ^1.2.0 excludes its current latest 2.1.0 -- one stale range like this stalls "
            "every container's update sweep on a dependency conflict");
  EXPECT_EQ(hints[0].action, "widen or bump the range (e.g. ^2.1.0) before this publish becomes the fleet's problem");
  EXPECT_FALSE(hints[0].cmd.has_value());
  EXPECT_FALSE(hints[0].data.has_value());
}

TEST(DependencyRanges, SilentOnMissingPackagesAndDroppedConnections) {
  FakeWiki wiki;
  wiki.route("GET", "/api/packages/acme/gone/manifest", test::Reply::json(404, R"({"error":"no"})"));
  wiki.route("GET", "/api/packages/acme/drop/manifest", test::Reply::hang_up());
  test::TempHome home;
  test::TestClient client(test::config_for(wiki.base_url()), {}, home);
  ASSERT_TRUE(client.client.has_value());
  auto hints = check_dependency_ranges(manifest_with(R"({"acme/gone":"^1.0.0","acme/drop":"^1.0.0"})"), *client);
  EXPECT_TRUE(hints.empty());
  // Shows that the silence follows a real request and not a skipped entry.
  EXPECT_EQ(wiki.requests_to("GET", "/api/packages/acme/gone/manifest").size(), 1u);
  // libcurl may send the dropped request again on a fresh connection; nothing else is asked.
  EXPECT_GE(wiki.requests_to("GET", "/api/packages/acme/drop/manifest").size(), 1u);
  // Counted after the first check, so a resent request cannot upset the comparison below.
  const auto before = wiki.request_count();
  // Not an object: nothing is asked.
  EXPECT_TRUE(check_dependency_ranges(manifest_with(R"(["acme/x"])"), *client).empty());
  EXPECT_EQ(wiki.request_count(), before);
}

}  // namespace
}  // namespace zw
