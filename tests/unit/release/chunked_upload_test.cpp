// The chunked upload in-process, on a fake clock: the retry rule per chunk and its waits, the
// abort when a chunk is refused for good, and a file that shrinks once the session is open.
// Paths that end the process run in a forked child.
#include "commands/release/chunked_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::release {
namespace {

using test::Reply;
using namespace std::chrono_literals;

// Runs whole uploads against a FakeWiki and judges them by the requests it received, the waits the
// clock recorded and the progress text. An upload posts to upload-init, puts its chunks under this
// session path, numbered from 0, and posts to complete; a failure after the init sends a DELETE
// instead. SetUp() routes all but the PUTs, which the tests choose. The u1 here has to equal the
// upload_id in the init answer.
const std::string kSession = "/api/packages/acme/tool/1.0/assets/upload/u1";

class ChunkedUpload : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  platform::FakeClock clock;
  output::MemorySink err;
  // Members are built in the order they are declared, so wiki and home must stay above the client
  // and path that use them.
  Result<ApiClient> client =
      test::build_test_client(test::config_for(wiki.base_url()), test::sources_in_home(test::MapEnv{}, home));
  std::filesystem::path path = home.path() / "asset.bin";

  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running, so the tests can dereference
    // client without checking it.
    ASSERT_TRUE(client);
    wiki.route("POST", "/api/packages/acme/tool/1.0/assets/upload-init", Reply::json(200, R"({"upload_id":"u1"})"));
    wiki.route("POST", kSession + "/complete", Reply::json(200, R"({"ok":true})"));
    wiki.route("DELETE", kSession, Reply::json(200, R"({"aborted":true})"));
  }
  // At most 1 KiB is really written; resize_file then extends the file with zero bytes, which
  // makes even the ten-chunk file quick to create.
  void file(std::uint64_t size) {
    std::ofstream(path, std::ios::binary) << std::string(std::min<std::uint64_t>(size, 1024), 'z');
    std::filesystem::resize_file(path, size);
  }
  HelperIo io(output::Sink& sink) {
    HelperIo h;
    h.clock = &clock;
    h.err = &sink;
    return h;
  }
  Result<JsonReply> upload(output::Sink& sink, Json* failed_chunk = nullptr) {
    return upload_release_asset_chunked(*client, "acme/tool", "1.0", path, "asset.bin",
                                        std::filesystem::file_size(path), "linux", std::nullopt, io(sink), failed_chunk);
  }
  Result<JsonReply> upload() { return upload(err); }
  std::size_t count(std::string_view method, const std::string& p) const {
    return wiki.requests_to(method, p).size();
  }
};

TEST_F(ChunkedUpload, BusyAnswersAreRetriedWithGrowingWaits) {
  file(10);
  wiki.route("PUT", kSession + "/0",
             {Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"),
              Reply::json(200, "{}")});
  auto got = upload();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 200);
  // The wait doubles after each busy answer. Five attempts have four gaps, so nothing is slept
  // after the last one.
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{2s, 4s, 8s, 16s}));
  EXPECT_EQ(err.text,
            "asset.bin: 10 bytes -> chunked upload, 1 chunk(s) of up to 8 MiB\n"
            "  chunk 1/1: HTTP 503, retry 1/5\n  chunk 1/1: HTTP 503, retry 2/5\n"
            "  chunk 1/1: HTTP 503, retry 3/5\n  chunk 1/1: HTTP 503, retry 4/5\n"
            "  chunk 1/1 (10 bytes) ok\n");
  EXPECT_EQ(count("DELETE", kSession), 0u);
  const auto init = wiki.requests_to("POST", "/api/packages/acme/tool/1.0/assets/upload-init");
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(json::parse(init[0].body).value()["platform"], "linux");
  // upload() passes no arch, and the key is then left out of the init body rather than sent as
  // null.
  EXPECT_FALSE(json::parse(init[0].body).value().contains("arch"));
  EXPECT_EQ(wiki.requests_to("PUT", kSession + "/0").back().header("Content-Type"), "application/octet-stream");
}

TEST_F(ChunkedUpload, AFifthFailureAbortsTheSession) {
  file(10);
  wiki.route("PUT", kSession + "/0", Reply::json(503, R"({"error":"busy"})"));
  Json failed_chunk;
  auto refused = upload(err, &failed_chunk);
  // When the attempts run out on an HTTP answer, the call still succeeds and hands back that last
  // reply. With no answer at all, as in the second half, it returns an error.
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, (Json{{"error", "busy"}}));
  // The reported index counts from 0, while the progress lines and the error text call the same
  // chunk 1/1.
  EXPECT_EQ(failed_chunk, (Json{{"chunk", 0}, {"chunk_count", 1}}));
  EXPECT_EQ(count("PUT", kSession + "/0"), 5u);
  EXPECT_EQ(count("DELETE", kSession), 1u);
  EXPECT_EQ(count("POST", kSession + "/complete"), 0u);

  // Four busy answers and then no answer at all share the five attempts.
  wiki.clear_requests();
  wiki.route("PUT", kSession + "/0",
             {Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"),
              Reply::hang_up()});
  auto got = upload();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().outermost(), "chunk 1/1 of asset.bin failed after 5 attempts; session aborted");
  EXPECT_EQ(count("DELETE", kSession), 1u);
  EXPECT_EQ(clock.sleeps().size(), 8u);  // four in each run
}

TEST_F(ChunkedUpload, OnlyBusyAndMissingSessionAnswersAreRetried) {
  file(10);
  wiki.route("PUT", kSession + "/0", {Reply::json(404, R"({"code":"ENOENT"})"), Reply::json(200, "{}")});
  ASSERT_TRUE(upload());
  EXPECT_EQ(count("PUT", kSession + "/0"), 2u);

  // A 404 is retried only with the code ENOENT, as above; with another code or none it is final,
  // like the other statuses here.
  const std::pair<int, const char*> final_answers[] = {
      {404, R"({"code":"GONE"})"}, {404, "{}"}, {400, "{}"}, {403, "{}"}, {413, "{}"}};
  for (auto [status, body] : final_answers) {
    wiki.clear_requests();
    wiki.route("PUT", kSession + "/0", Reply::json(status, body));
    auto got = upload();
    ASSERT_TRUE(got) << status;
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(count("PUT", kSession + "/0"), 1u) << status << body;
    EXPECT_EQ(count("DELETE", kSession), 1u) << status;
  }
}

TEST_F(ChunkedUpload, TheThirdOfTenChunks) {
  // Chunks are 8 MiB, so this is 80 MiB. The third one is refused with a 400, which is not
  // retried, and no later chunk has a route.
  file(10 * kChunkBytes);
  wiki.route("PUT", kSession + "/0", Reply::json(200, "{}"));
  wiki.route("PUT", kSession + "/1", Reply::json(200, "{}"));
  wiki.route("PUT", kSession + "/2", Reply::json(400, R"({"error":"no"})"));
  Json failed_chunk;
  auto got = upload(err, &failed_chunk);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 400);
  EXPECT_NE(err.text.find("  chunk 2/10 (8.0 MiB) ok\n"), std::string::npos) << err.text;
  EXPECT_EQ(failed_chunk, (Json{{"chunk", 2}, {"chunk_count", 10}}));
  EXPECT_EQ(count("DELETE", kSession), 1u);
  EXPECT_EQ(wiki.requests_to("PUT", kSession + "/2").at(0).body.size(), kChunkBytes);
}

// Every failure after the init ends the session, a local one too.
TEST_F(ChunkedUpload, AFileThatShrinksAfterTheInitAbortsTheSession) {
  file(kChunkBytes + 10);
  // The handler cuts the file to 100 bytes while the init is being answered, so the size already
  // passed in is out of date when the first chunk is read.
  wiki.route("POST", "/api/packages/acme/tool/1.0/assets/upload-init", [this](const test::Request&) {
    std::filesystem::resize_file(path, 100);
    return Reply::json(200, R"({"upload_id":"u1"})");
  });
  auto got = upload_release_asset_chunked(*client, "acme/tool", "1.0", path, "asset.bin", kChunkBytes + 10,
                                          std::nullopt, std::nullopt, io(err));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "reading chunk 0 of asset.bin: unexpected end of file");
  EXPECT_EQ(count("DELETE", kSession), 1u);
  // The two requests are the init and the DELETE: the read fails before a chunk is sent.
  EXPECT_EQ(wiki.requests().size(), 2u);

  // A refused or dropped complete too.
  for (Reply complete : {Reply::json(409, R"({"error":"digest"})"), Reply::hang_up()}) {
    wiki.clear_requests();
    // This replaces the handler above, which would otherwise go on resizing the file at each init.
    wiki.route("POST", "/api/packages/acme/tool/1.0/assets/upload-init", Reply::json(200, R"({"upload_id":"u1"})"));
    wiki.route("PUT", kSession + "/0", Reply::json(200, "{}"));
    wiki.route("POST", kSession + "/complete", complete);
    file(10);
    (void)upload();
    EXPECT_EQ(count("DELETE", kSession), 1u);
  }
}

// An exact multiple gets no extra empty chunk, and an empty file has no chunks at all.
TEST(ChunkCount, RoundsUp) {
  EXPECT_EQ(chunk_count_for(0), 0u);
  EXPECT_EQ(chunk_count_for(1), 1u);
  EXPECT_EQ(chunk_count_for(kChunkBytes), 1u);
  EXPECT_EQ(chunk_count_for(kChunkBytes + 1), 2u);
}

}  // namespace
}  // namespace zw::release
