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
#include "support/run_in_child.h"
#include "support/temp_home.h"

namespace zw::release {
namespace {

// A child forked while the fake wiki's threads serve can hang on a lock a server thread held under
// this compiler's sanitizer runtime: those cases run in the ordinary build only.
#if defined(__SANITIZE_ADDRESS__) || defined(ZORV_SANITIZED_BUILD)
#define SKIP_FORKS_UNDER_SANITIZERS() GTEST_SKIP() << "forks a threaded process; not reliable under the sanitizer runtime"
#else
#define SKIP_FORKS_UNDER_SANITIZERS() (void)0
#endif

using test::Reply;
using namespace std::chrono_literals;

const std::string kSession = "/api/packages/acme/tool/1.0/assets/upload/u1";

class ChunkedUpload : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  platform::FakeClock clock;
  output::MemorySink err;
  Result<ApiClient> client =
      test::build_test_client(test::config_for(wiki.base_url()), test::sources_in_home(test::MapEnv{}, home));
  std::filesystem::path path = home.path() / "asset.bin";

  void SetUp() override {
    ASSERT_TRUE(client);
    wiki.route("POST", "/api/packages/acme/tool/1.0/assets/upload-init", Reply::json(200, R"({"upload_id":"u1"})"));
    wiki.route("POST", kSession + "/complete", Reply::json(200, R"({"ok":true})"));
    wiki.route("DELETE", kSession, Reply::json(200, R"({"aborted":true})"));
  }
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
  Result<JsonReply> upload(output::Sink& sink) {
    return upload_release_asset_chunked(*client, "acme/tool", "1.0", path, "asset.bin",
                                        std::filesystem::file_size(path), "linux", std::nullopt, io(sink));
  }
  Result<JsonReply> upload() { return upload(err); }
  // Runs the upload in a child, whose exit is the result.
  test::ChildResult upload_in_child() {
    return test::run_in_child(true, [&] { (void)upload(output::stderr_sink()); });
  }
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
  EXPECT_FALSE(json::parse(init[0].body).value().contains("arch"));
  EXPECT_EQ(wiki.requests_to("PUT", kSession + "/0").back().header("Content-Type"), "application/octet-stream");
}

TEST_F(ChunkedUpload, AFifthFailureAbortsTheSession) {
  SKIP_FORKS_UNDER_SANITIZERS();
  file(10);
  wiki.route("PUT", kSession + "/0", Reply::json(503, R"({"error":"busy"})"));
  auto child = upload_in_child();
  EXPECT_EQ(child.status, 1) << child.err;
  EXPECT_EQ(count("PUT", kSession + "/0"), 5u);
  EXPECT_EQ(count("DELETE", kSession), 1u);
  Json env = json::parse(child.err.substr(child.err.find('{'))).value();
  EXPECT_EQ(env["hints"][0]["code"], "UPLOAD_ABORTED");
  EXPECT_EQ(env["hints"][0]["message"],
            "chunk 1/1 of asset.bin was rejected (HTTP 503); the upload session was aborted server-side, nothing "
            "partial remains; no other asset of this run was stored");
  EXPECT_EQ(env["data"]["http_status"], 503);
  EXPECT_EQ(count("POST", kSession + "/complete"), 0u);

  // Four busy answers and then no answer at all share the five attempts.
  wiki.clear_requests();
  wiki.route("PUT", kSession + "/0",
             {Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"), Reply::json(503, "{}"),
              Reply::hang_up()});
  auto got = upload();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().outermost(), "chunk 1/1 of asset.bin failed after 5 attempts; session aborted (no other asset of this run was "
            "stored)");
  EXPECT_EQ(count("DELETE", kSession), 1u);
  EXPECT_EQ(clock.sleeps().size(), 4u);
}

TEST_F(ChunkedUpload, OnlyBusyAndMissingSessionAnswersAreRetried) {
  SKIP_FORKS_UNDER_SANITIZERS();
  file(10);
  wiki.route("PUT", kSession + "/0", {Reply::json(404, R"({"code":"ENOENT"})"), Reply::json(200, "{}")});
  ASSERT_TRUE(upload());
  EXPECT_EQ(count("PUT", kSession + "/0"), 2u);

  const std::pair<int, const char*> final_answers[] = {
      {404, R"({"code":"GONE"})"}, {404, "{}"}, {400, "{}"}, {403, "{}"}, {413, "{}"}};
  for (auto [status, body] : final_answers) {
    wiki.clear_requests();
    wiki.route("PUT", kSession + "/0", Reply::json(status, body));
    auto child = upload_in_child();
    EXPECT_EQ(child.status, 1) << status;
    EXPECT_EQ(count("PUT", kSession + "/0"), 1u) << status << body;
    EXPECT_EQ(count("DELETE", kSession), 1u) << status;
    EXPECT_NE(child.err.find("\"UPLOAD_ABORTED\""), std::string::npos) << child.err;
  }
}

TEST_F(ChunkedUpload, TheThirdOfTenChunks) {
  SKIP_FORKS_UNDER_SANITIZERS();
  file(10 * kChunkBytes);
  wiki.route("PUT", kSession + "/0", Reply::json(200, "{}"));
  wiki.route("PUT", kSession + "/1", Reply::json(200, "{}"));
  wiki.route("PUT", kSession + "/2", Reply::json(400, R"({"error":"no"})"));
  auto child = upload_in_child();
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.err.find("  chunk 2/10 (8.0 MiB) ok\n"), std::string::npos) << child.err;
  Json env = json::parse(child.err.substr(child.err.find('{'))).value();
  EXPECT_EQ(env["data"]["chunk"], 2);
  EXPECT_EQ(env["data"]["chunk_count"], 10);
  EXPECT_NE(env["hints"][0]["message"].get<std::string>().find("chunk 3/10 of asset.bin"), std::string::npos);
  EXPECT_EQ(wiki.requests_to("PUT", kSession + "/2").at(0).body.size(), kChunkBytes);
}

TEST_F(ChunkedUpload, AFileThatShrinksAfterTheInitEndsWithoutAnAbort) {
  file(kChunkBytes + 10);
  wiki.route("POST", "/api/packages/acme/tool/1.0/assets/upload-init", [this](const test::Request&) {
    std::filesystem::resize_file(path, 100);
    return Reply::json(200, R"({"upload_id":"u1"})");
  });
  auto got = upload_release_asset_chunked(*client, "acme/tool", "1.0", path, "asset.bin", kChunkBytes + 10,
                                          std::nullopt, std::nullopt, io(err));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "reading chunk 0 of asset.bin: unexpected end of file");
  EXPECT_EQ(count("DELETE", kSession), 0u);
  EXPECT_EQ(wiki.requests().size(), 1u);
}

TEST(ChunkCount, RoundsUp) {
  EXPECT_EQ(chunk_count_for(0), 0u);
  EXPECT_EQ(chunk_count_for(1), 1u);
  EXPECT_EQ(chunk_count_for(kChunkBytes), 1u);
  EXPECT_EQ(chunk_count_for(kChunkBytes + 1), 2u);
}

}  // namespace
}  // namespace zw::release
