/*
 * Checks the helpers that put one line of context on a failed Result and let a good one through. A
 * table compares the wording of many helpers against one shared cause, and small call chains then
 * show errors crossing functions with different value types. Throughout, the cause has to stay
 * reachable below the added text, be it an errno or an API reply with status and body.
 */
#include "support/error_context.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

namespace zw {
namespace {

Result<int> io_failure() { return Error::from_errno(ENOENT); }

TEST(ErrorContext, MessagesOfTheFamily) {
  using F = Result<int> (*)(Result<int>);
  // The helpers take different arguments. Lambdas without captures convert to a plain function
  // pointer, which lets each row fix its own arguments and still share this type.
  struct Case {
    F wrap;
    const char* text;
  };
  const Case cases[] = {
      {[](Result<int> r) { return wrap_request(std::move(r), "DELETE", "https://zorv.wiki/api/x"); },
       "DELETE https://zorv.wiki/api/x"},
      {[](Result<int> r) { return wrap_get(std::move(r), "https://zorv.wiki/f?a=1&b={}"); },
       "GET https://zorv.wiki/f?a=1&b={}"},  // braces in a value are text, not a format
      {[](Result<int> r) { return wrap_post(std::move(r), "u"); }, "POST u"},
      {[](Result<int> r) { return wrap_put(std::move(r), "u"); }, "PUT u"},
      {[](Result<int> r) { return wrap_reading_response(std::move(r), "u"); }, "reading response from u"},
      {[](Result<int> r) { return wrap_reading_bytes(std::move(r), "u"); }, "reading bytes from u"},
      {[](Result<int> r) { return wrap_streaming(std::move(r), "u"); }, "streaming u"},
      // Paths print as the system spells them, without the quotes fmt would add.
      {[](Result<int> r) {
         return wrap_reading_config(std::move(r), std::filesystem::path("/tmp/dir with space/config.json"));
       },
       "Failed to read config at /tmp/dir with space/config.json"},
      {[](Result<int> r) { return wrap_not_json(std::move(r), "facts.json"); }, "facts.json is not JSON"},
      {[](Result<int> r) { return wrap_parsing_as_json(std::move(r), "s.json"); }, "parsing s.json as JSON"},
      {[](Result<int> r) { return wrap_parse_failed_in(std::move(r), "zorv.toml", "/p/pkg"); },
       "failed to parse zorv.toml in /p/pkg"},
      {[](Result<int> r) { return wrap_build_output_missing(std::move(r), "out/x"); },
       "build output 'out/x' does not exist"},
      {[](Result<int> r) { return wrap_spawning_recipe_step(std::move(r), "make -j4"); },
       "spawning recipe step: make -j4"},
      {[](Result<int> r) { return wrap_reading_chunk(std::move(r), 12, "/a/asset.bin"); },
       "reading chunk 12 of /a/asset.bin"},
      {[](Result<int> r) { return wrap_removing_link(std::move(r), "/l"); }, "removing link /l"},
      {[](Result<int> r) { return wrap_cannot_inspect_tarball(std::move(r), "t.tgz"); },
       "cannot inspect tarball t.tgz"},
      {[](Result<int> r) { return wrap_reading_input_file(std::move(r), "in.txt"); }, "reading in.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = c.wrap(io_failure());
    ASSERT_FALSE(r.has_value());
    // Exactly two links: a helper adds one for its text and leaves the cause as a separate link,
    // so the errno can still be read.
    ASSERT_EQ(r.error().links().size(), 2u);
    EXPECT_EQ(r.error().outermost(), c.text);
    EXPECT_EQ(r.error().innermost(), std::strerror(ENOENT));
    EXPECT_EQ(r.error().sys_errno(), ENOENT);

    // The plain 41 converts to a successful Result, and the helper must hand it back without
    // adding anything.
    auto passed = c.wrap(41);
    ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(*passed, 41);
  }
}

// ZW_TRY leaves the function early with the error, carrying it from a Result<int> into a
// Result<std::string>. The conversion below runs only on success.
Result<std::string> shared_read(const std::string& path) {
  int v = ZW_TRY(wrap_reading_text_file(io_failure(), path));
  return std::to_string(v);
}

// The error changes type a second time here, to Result<void>. Its text grows from the inside out:
// the errno message, then "reading", then "parsing" in front.
Result<void> caller() {
  std::string s = ZW_TRY(wrap_parsing(shared_read("/b/brand.json"), "/b/brand.json"));
  (void)s;
  return ok();
}

TEST(ErrorContext, ChainAcrossResultTypesKeepsCauseAndErrno) {
  auto r = caller();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            fmt::format("parsing /b/brand.json: reading /b/brand.json: {}", std::strerror(ENOENT)));
  EXPECT_EQ(r.error().sys_errno(), ENOENT);
  EXPECT_FALSE(r.error().api().has_value());
}

// The reply converts straight into a failed Result. Its status and body are kept as data beside
// the message, so callers need not parse the text.
Result<Json> api_call() {
  return ApiError{"HTTP 409 Conflict", 409, Json{{"code", "conflict"}}};
}

Result<void> upload(const std::string& url) {
  // The inner helper runs first, so the POST text sits next to the cause and the "reading
  // response" text goes in front of it.
  Json reply = ZW_TRY(wrap_reading_response(wrap_request(api_call(), "POST", url), url));
  (void)reply;
  return ok();
}

TEST(ErrorContext, ApiErrorFoundUnderSeveralContexts) {
  // This adds a third context on top of the two from upload, and the reply must still be found
  // under all of them.
  auto r = wrap_reading_chunk(upload("https://zorv.wiki/api/up"), 3, "/a.bin");
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().api().has_value());
  EXPECT_EQ(r.error().api()->status, 409);
  EXPECT_EQ(r.error().api()->body, (Json{{"code", "conflict"}}));
  EXPECT_EQ(r.error().text(),
            "reading chunk 3 of /a.bin: reading response from https://zorv.wiki/api/up: "
            "POST https://zorv.wiki/api/up: HTTP 409 Conflict");
  // The innermost link is still the reply's own message.
  EXPECT_EQ(r.error().innermost(), "HTTP 409 Conflict");
}

TEST(ErrorContext, VoidResults) {
  // Success without a value has to pass through as well, so the helpers must work for
  // Result<void>.
  EXPECT_TRUE(wrap_writing(ok(), "/x").has_value());
  auto r = wrap_creating_dir(Result<void>(Error("File exists")), "/out");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "creating /out: File exists");
}

}  // namespace
}  // namespace zw
