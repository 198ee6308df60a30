/*
 * Covers the Error chain itself: how context is put in front of a cause, how the try macros unwrap
 * a value or return early, and what survives wrapping. A cause may be plain text, an errno or an
 * API reply, and its data must stay readable however many contexts are added.
 */
#include "support/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace zw {
namespace {

Result<int> fails() { return Error("No such file or directory"); }
Result<int> passes() { return 7; }

// The context is attached without asking whether the call failed, since it has no effect on a good
// Result.
Result<int> shared_routine(bool fail) {
  return (fail ? fails() : passes()).context("reading {}", "/tmp/a.json");
}

// On success ZW_TRY yields the bare 7 and the caller returns 8. On failure the addition is not
// reached.
Result<int> caller(bool fail) {
  int v = ZW_TRY(shared_routine(fail).context("loading {}", "manifest"));
  return v + 1;
}

TEST(ErrorChain, SuccessPassesThroughUnchanged) {
  auto r = caller(false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 8);
}

TEST(ErrorChain, WrappedTwicePrintsCallerFirst) {
  auto r = caller(true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "loading manifest: reading /tmp/a.json: No such file or directory");
}

TEST(ErrorChain, ApiErrorSurvivesContexts) {
  Result<void> r = ApiError{"HTTP 404", 404, Json{{"error", "nope"}}};
  // context is called on an rvalue, hence the move. The last one added prints first.
  auto wrapped = std::move(r).context("GET {}", "https://zorv.wiki/api/x").context("outer");
  ASSERT_FALSE(wrapped.has_value());
  ASSERT_TRUE(wrapped.error().api().has_value());
  EXPECT_EQ(wrapped.error().api()->status, 404);
  EXPECT_EQ(wrapped.error().text(), "outer: GET https://zorv.wiki/api/x: HTTP 404");
}

Result<void> try_void(bool fail) {
  ZW_TRY_VOID(fail ? Result<void>(Error("bad")) : ok());
  return ok();
}

TEST(ErrorChain, VoidForm) {
  EXPECT_TRUE(try_void(false).has_value());
  EXPECT_EQ(try_void(true).error().text(), "bad");
}

}  // namespace
}  // namespace zw

namespace zw {
namespace {

TEST(ErrorChain, SystemErrorKeepsErrnoAndNamesWhat) {
  struct Case {
    std::string_view what;
    std::string text;
  };
  const Case cases[] = {
      {"", std::strerror(EACCES)},
      {"/etc/zorv/key", std::string("/etc/zorv/key: ") + std::strerror(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The name given here joins the cause's own link and does not form a second one, so innermost
    // returns "/etc/zorv/key: " together with the system text. With an empty name the separator is
    // left out too.
    Result<void> r = Error::from_errno(EACCES, c.what);
    auto wrapped = std::move(r).context("opening {}", "x");
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error().text(), "opening x: " + c.text);
    EXPECT_EQ(wrapped.error().sys_errno(), EACCES);
    EXPECT_EQ(wrapped.error().innermost(), c.text);
  }
}

TEST(ErrorChain, ContextTextIsNotReformatted) {
  // A value holding braces or a format spec is printed as it is.
  Result<int> r = Error("cause {0} {:#}");
  auto wrapped = std::move(r).context("reading {}", "/tmp/{x}.json");
  EXPECT_EQ(wrapped.error().text(), "reading /tmp/{x}.json: cause {0} {:#}");
}

}  // namespace
}  // namespace zw
