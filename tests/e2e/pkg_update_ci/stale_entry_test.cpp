// Which replay failures mean the wiki no longer has a locked package (its pin is dropped) and
// which are ordinary failures that stop the replay.
#include <gtest/gtest.h>

#include "commands/pkg/install/ci.h"

namespace zw {
namespace {

TEST(StaleLockEntry, OnlyTheWikisAnswerCountsNotTheEntrysOwnTexts) {
  const Json entry = Json{{"name", "acme/tool404"}, {"version", "4.0.4"}, {"tarball", "/t/not-found-404.tgz"}};
  struct Case {
    const char* message;
    bool stale;
  };
  const Case cases[] = {
      {"download failed for acme/tool404@4.0.4: HTTP 404", true},
      {"manifest of acme/tool404: 404 Not Found", true},
      {"acme/tool404: package Not Found on the registry", true},
      {"acme/tool404: release not found\nsecond line", true},
      {"cannot inspect tarball /store/.cache/acme__tool404-4.0.4.tgz: not a valid gzip stream", false},
      {"acme/tool404@4.0.4: extraction failed", false},
      {"GET http://127.0.0.1:40404/t/not-found-404.tgz: Failed to connect", false},
      {"integrity check failed for acme/tool404@4.0.4: expected 5a404c, got 404fe1", false},
      {"download failed for acme/tool404@4.0.4: HTTP 500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(pkg::is_stale_lock_failure(Error(c.message), entry), c.stale);
  }
  // A 404 from the wiki's API is evidence whatever the outer message says.
  Error api(ApiError{"request failed", 404, Json::object()});
  api.push_context("looking up acme/tool404");
  EXPECT_TRUE(pkg::is_stale_lock_failure(api, entry));
  EXPECT_FALSE(pkg::is_stale_lock_failure(Error(ApiError{"request failed", 500, Json::object()}), entry));
  // An entry with no texts of its own: the message is read as it stands.
  EXPECT_TRUE(pkg::is_stale_lock_failure(Error("acme/x: 404"), Json::object()));
  EXPECT_TRUE(pkg::is_stale_lock_failure(Error("acme/x: 404"), Json::array()));
}

}  // namespace
}  // namespace zw
