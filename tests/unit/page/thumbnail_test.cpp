// The picture size read from a thumbnail's first bytes, and what the fetch reads from replies:
// the saved extension, the picture kind, the pause after a 429 and a body as JSON.
#include "commands/page/thumbnail.h"
#include "commands/page/thumbnail_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "support/fake_wiki.h"
#include "support/in_process.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::page {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string png(std::uint32_t w, std::uint32_t h) {
  std::string b = "\x89PNG\r\n\x1A\n" + bytes({0, 0, 0, 13}) + "IHDR";
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<char>((v >> shift) & 0xFF));
  return b + bytes({8, 6, 0, 0, 0});
}

std::string riff(std::string chunk) {
  std::string b = "RIFF" + bytes({0, 0, 0, 0}) + "WEBP" + chunk;
  b.resize(std::max<std::size_t>(b.size(), 30), '\0');
  return b;
}

TEST(PictureSize, EachFormatAndEachCutShort) {
  // VP8: frame tag, start code 9D 01 2A, 14-bit width and height (top bits are scale).
  const std::string vp8 = riff("VP8 " + bytes({0, 0, 0, 0, 0, 0, 0, 0x9D, 0x01, 0x2A, 0x00, 0x02, 0x00, 0x41}));
  // VP8L: signature 2F, then 14-bit width-1 and height-1 packed: 511 and 255.
  const std::string vp8l = riff("VP8L" + bytes({0, 0, 0, 0, 0x2F, 0xFF, 0xC1, 0x3F, 0x00}));
  // VP8X: 24-bit width-1 and height-1 at 24 and 27.
  const std::string vp8x =
      riff("VP8X" + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x02, 0x00, 0x7F, 0x01, 0x00}));
  // JPEG: SOI, fill bytes, APP0 of 16 bytes, SOF0 with height 480 and width 640.
  const std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x10}) + std::string(14, 'j') +
                           bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03});
  const struct {
    const char* name;
    std::string bytes;
    std::optional<PictureSize> size;
  } cases[] = {
      {"png", png(512, 512), PictureSize{512, 512}},
      {"webp lossy", vp8, PictureSize{512, 256}},  // the height's top bits are its scale
      {"webp lossless", vp8l, PictureSize{512, 256}},
      {"webp extended", vp8x, PictureSize{0x2FF + 1, 0x17F + 1}},
      {"jpeg with fill bytes and APP0", jpeg, PictureSize{640, 480}},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"empty", "", std::nullopt},
      {"riff but not webp", "RIFF" + std::string(4, '\0') + "AVI LIST" + std::string(20, '\0'), std::nullopt},
      {"webp of another chunk", riff("VP8Q" + std::string(14, '\0')), std::nullopt},
      {"jpeg with a bad marker byte", bytes({0xFF, 0xD8, 0x00, 0xC0}), std::nullopt},
      {"jpeg with a zero-length segment", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xE1, 0x00, 0x00}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_size(c.bytes), c.size) << c.name;
    // Every picture cut anywhere before its size field reads as unknown, and never reads past its end.
    if (c.size) {
      for (std::size_t n = 0; n + 1 < c.bytes.size() && n < 24; ++n)
        EXPECT_EQ(picture_size(std::string_view(c.bytes).substr(0, n)), std::nullopt) << c.name << " cut at " << n;
    }
  }
  EXPECT_EQ(picture_size(std::string_view(jpeg).substr(0, jpeg.size() - 2)), std::nullopt);
}

TEST(ThumbnailReplies, ImageExtensions) {
  const struct {
    const char* type;
    std::optional<std::string> ext;
  } cases[] = {
      {"image/png", "png"},          {" IMAGE/PNG ; charset=x", "png"}, {"image/jpeg", "jpg"},
      {"image/pjpeg", "jpg"},        {"image/x-icon", "ico"},           {"image/vnd.microsoft.icon", "ico"},
      {"image/svg+xml", "svg"},      {"image/WebP", "webp"},            {"image/gif", "gif"},
      {"image/", std::nullopt},      {"image/x-png", std::nullopt},     {"image/heic.x", std::nullopt},
      {"image/p\xC3\xA9", std::nullopt}, {"text/html", std::nullopt},   {"", std::nullopt},
      {"application/image/png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_extension(c.type), c.ext) << c.type;
}

TEST(ThumbnailReplies, RetryAfterWaits) {
  const struct {
    std::optional<std::string> header;
    std::uint64_t wait;
  } cases[] = {
      {std::nullopt, 2}, {"45", 30}, {"30", 30}, {"29", 29}, {"0", 1}, {"+5", 5}, {" 7 ", 7}, {"5s", 2},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 2}, {"", 2}, {"+", 2}, {"-", 2}, {"-3", 2},
      {"99999999999999999999999", 2}, {"5\x01", 2},
  };
  for (const auto& c : cases) {
    ReplyHeaders headers;
    if (c.header) headers.add("Retry-After", *c.header);
    EXPECT_EQ(thumbnail_retry_wait(headers), c.wait) << c.header.value_or("<none>");
  }
}

TEST(ThumbnailReplies, KindAndBodies) {
  ReplyHeaders headers;
  EXPECT_EQ(thumbnail_kind_of(headers), "");
  headers.add("X-Thumbnail-Kind", "square");
  EXPECT_EQ(thumbnail_kind_of(headers), "square");
  ReplyHeaders odd;
  odd.add("x-thumbnail-kind", "sq\x7Fuare");
  EXPECT_EQ(thumbnail_kind_of(odd), "");

  EXPECT_EQ(parse_json_or_raw(R"({"code":"X"})").dump(), R"({"code":"X"})");
  EXPECT_EQ(parse_json_or_raw("42").dump(), "42");
  EXPECT_EQ(parse_json_or_raw("").dump(), R"({"raw":""})");
  EXPECT_EQ(parse_json_or_raw("caf\xE9!").dump(), "{\"raw\":\"caf\xEF\xBF\xBD!\"}");
  EXPECT_EQ(not_an_image_error("https://w/x", "text/html"),
            "https://w/x answered text/html instead of an image; nothing was saved");
}

// The 429 waits of a download on the clock seam, and the outcomes a fetch makes of the wiki's
// replies.
class ThumbnailFetch : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  platform::FakeClock clock;
  Result<ApiClient> client = test::build_test_client(test::config_for(wiki.base_url()),
                                                     test::sources_in_home(test::MapEnv{}, home));
  ThumbnailOutcome fetch(std::string_view ref, bool square = false, bool url = false) {
    return fetch_page_thumbnail(*client, ref, square, url, clock);
  }
};

TEST_F(ThumbnailFetch, TooManyRequestsIsWaitedOutTwice) {
  using test::Reply;
  const struct {
    std::string retry_after;
    int seconds;
  } waits[] = {{"45", 30}, {"0", 1}, {"+5", 5}, {"5s", 2}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2}};
  for (const auto& w : waits) {
    platform::FakeClock fresh;
    wiki.route("GET", "/t", {Reply::json(429, "{}").with_header("Retry-After", w.retry_after), Reply::bytes(200, "ok")});
    auto got = download_thumbnail(*client, "/t", false, fresh);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status, 200);
    ASSERT_EQ(fresh.sleeps().size(), 1u) << w.retry_after;
    EXPECT_EQ(fresh.sleeps()[0], std::chrono::seconds(w.seconds)) << w.retry_after;
  }

  wiki.clear_requests();
  wiki.route("GET", "/api/pages/acme/board/thumbnail", Reply::json(429, R"({"error":"slow down"})"));
  auto outcome = fetch("acme/board");
  const auto* refused = std::get_if<ThumbnailRefused>(&outcome);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body["error"], "slow down");
  EXPECT_EQ(wiki.requests().size(), 3u);
  EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST_F(ThumbnailFetch, OutcomesOfTheReplies) {
  using test::Reply;
  // A bare slug the wiki does not know: looked up twice, then refused under the slug.
  wiki.route("GET", "/api/pages/board", Reply::json(404, R"({"error":"no page"})"));
  auto bare = fetch("board");
  ASSERT_TRUE(std::holds_alternative<ThumbnailRefused>(bare));
  EXPECT_EQ(std::get<ThumbnailRefused>(bare).reference, "board");
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/board").size(), 2u);

  wiki.route("GET", "/api/pages/acme/json/thumbnail", Reply::json(200, "{}"));
  auto json = fetch("acme/json");
  ASSERT_TRUE(std::holds_alternative<ThumbnailFailed>(json));
  EXPECT_EQ(std::get<ThumbnailFailed>(json).message,
            "the wiki answered 200 instead of naming a picture for acme/json");

  wiki.route("GET", "/api/pages/acme/text/thumbnail", Reply::text(500, "busy"));
  auto text = fetch("acme/text");
  ASSERT_TRUE(std::holds_alternative<ThumbnailRefused>(text));
  EXPECT_EQ(std::get<ThumbnailRefused>(text).body.dump(), R"({"raw":"busy"})");

  wiki.route("GET", "/api/pages/acme/none/thumbnail", Reply::empty(302));
  auto none = fetch("acme/none");
  ASSERT_TRUE(std::holds_alternative<ThumbnailFailed>(none));
  EXPECT_EQ(std::get<ThumbnailFailed>(none).message, "the wiki named no picture for acme/none");

  wiki.route("GET", "/api/pages/acme/page/thumbnail",
             Reply::redirect(302, "/files/x.webp").with_header("X-Thumbnail-Kind", "hero"));
  wiki.route("GET", "/files/x.webp", Reply::bytes(200, "data", ""));
  wiki.clear_requests();
  auto only_url = fetch("acme/page", true, true);
  ASSERT_TRUE(std::holds_alternative<ThumbnailFetched>(only_url));
  const auto& fetched = std::get<ThumbnailFetched>(only_url);
  EXPECT_EQ(fetched.url, wiki.url("/files/x.webp"));
  EXPECT_EQ(fetched.kind, "hero");
  EXPECT_EQ(fetched.content_type, "");
  EXPECT_EQ(fetched.bytes, "");
  ASSERT_EQ(wiki.requests().size(), 1u);  // the picture itself is never asked for
  EXPECT_EQ(wiki.requests()[0].query(), "kind=square");

  auto untyped = fetch("acme/page");
  ASSERT_TRUE(std::holds_alternative<ThumbnailFailed>(untyped));
  EXPECT_EQ(std::get<ThumbnailFailed>(untyped).message,
            not_an_image_error(wiki.url("/files/x.webp"), "no content type"));
}

// The first end of the fan-out is the command's end: printed once, and the pages not yet asked
// for are never asked for.
TEST_F(ThumbnailFetch, AMissingRouteEndsTheRunWithoutTheRestOfTheFetches) {
  const test::Reply missing = test::Reply::json(404, R"({"error":"not found","hint":"No such API endpoint"})");
  Thumbnail args;
  for (int i = 0; i < 40; ++i) args.references.push_back("acme/p" + std::to_string(i));
  wiki.route("GET", "/api/pages/acme/p0/thumbnail", missing);
  // The others answer late, so the first answer is taken while they are still out.
  wiki.fallback([&](const test::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return missing;
  });
  const test::InProcessResult r = test::run_in_process(true, [&] { return run_page_thumbnail(args, *client, clock); });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  const Result<Json> envelope = json::parse(r.err);  // one envelope, nothing after it
  ASSERT_TRUE(envelope) << r.err;
  EXPECT_EQ((*envelope)["hints"][0]["code"], "THUMBNAILS_UNAVAILABLE");
  EXPECT_EQ((*envelope)["hints"][0]["cmd"], "zorv-wiki page stats acme/p0");
  // Only the fetches already out when the end was taken (one a worker, and perhaps the next one
  // the first worker took) were sent: far from all 40.
  EXPECT_LE(wiki.requests().size(), 12u);
}

}  // namespace
}  // namespace zw::page
