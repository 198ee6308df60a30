/*
 * Pins down how reply headers and bodies become JSON values and how request headers are kept
 * unique and free of control characters. Replies are covered from the single header value up to
 * the whole body, with the fallbacks for input that does not parse.
 */
#include "client/http.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

TEST(ReplyCapture, RetryAfterForms) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  };
  // The largest 64-bit value is accepted and one more gives nothing, rather than wrapping to 0.
  // Read digit by digit, ...616 overflows only when its last digit is added, while the row of
  // nines already does so in the multiplication. The date form gives nothing either.
  const Case cases[] = {{"30", 30},
                        {" +7 ", 7},
                        {"007", 7},
                        {"18446744073709551615", UINT64_MAX},
                        {"-7", std::nullopt},
                        {"+", std::nullopt},
                        {"7s", std::nullopt},
                        {"", std::nullopt},
                        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
                        {"18446744073709551616", std::nullopt},
                        {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(ReplyCapture, MembersAddedToErrorObjects) {
  ReplyHeaders h;
  h.add("retry-after", "5");
  h.add("Retry-After", "9");  // only the first occurrence counts
  h.add("X-Request-Id", "");
  h.add("CF-Ray", "r\xC3\xA9y");  // a byte outside 0x20-0x7E: not captured

  // The header's 5 replaces the body's 99 in place, and the empty request id is still added as an
  // empty string.
  Json v = Json::parse(R"({"retry_after":99,"error":"slow"})");
  add_captured_members(429, h, v);
  EXPECT_EQ(v.dump(), R"({"retry_after":5,"error":"slow","request_id":""})");

  Json ok = Json::parse(R"({"a":1})");
  add_captured_members(200, h, ok);
  EXPECT_EQ(ok.dump(), R"({"a":1})");
  for (const char* body : {"[1]", "null"}) {
    Json other = Json::parse(body);
    add_captured_members(500, h, other);
    EXPECT_EQ(other.dump(), body);
  }
}

TEST(ReplyCapture, BodyValues) {
  EXPECT_EQ(reply_body_value(204, "").dump(), R"({"status":204})");
  EXPECT_EQ(reply_body_value(200, " {\"a\":1} \n").dump(), R"({"a":1})");
  EXPECT_EQ(reply_body_value(500, "<html>x</html>").dump(), R"({"raw":"<html>x</html>"})");
  // Text after a complete JSON value makes the whole body raw, so nothing is silently cut off.
  EXPECT_EQ(reply_body_value(200, "{\"a\":1} x").dump(), R"({"raw":"{\"a\":1} x"})");
  EXPECT_EQ(reply_body_value(200, "a\xFF" "b").dump(), "{\"raw\":\"a\xEF\xBF\xBD" "b\"}");
  EXPECT_EQ(reply_body_value(200, "\xEF\xBB\xBF{}").dump(), "{\"raw\":\"\xEF\xBB\xBF{}\"}");
}

TEST(RequestHeaders, SetOnceAndSafety) {
  HeaderList h;
  set_header(h, "Content-Type", "a");
  set_header(h, "X", "1");
  // Names match without regard to case. The first spelling and position stay, and only the value
  // changes.
  set_header(h, "content-type", "b");
  EXPECT_EQ(h, (HeaderList{{"Content-Type", "b"}, {"X", "1"}}));
  remove_header(h, "x");
  EXPECT_EQ(h.size(), 1u);
  EXPECT_TRUE(header_safe("Bearer a\tb"));
  for (const char* bad : {"a\nb", "a\rb", "a\x01", "a\x7F"}) EXPECT_FALSE(header_safe(bad)) << bad;
}

}  // namespace
}  // namespace zw
