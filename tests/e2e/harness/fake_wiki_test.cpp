// The fake wiki seen from a real HTTP client (libcurl, as the program uses it).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <future>
#include <memory>

#include "support/fake_wiki.h"
#include "support/temp_home.h"
#include "support/test_pki.h"

namespace zw::test {
namespace {

using namespace std::chrono_literals;

// `code` tells whether the transfer worked, `status` what the server answered; with no answer
// `status` is 0. `new_connections` is 0 when a kept-alive connection was used again.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;  // raw header block
  long new_connections = 0;
};

// Callers fill this with designated initializers, which must follow the order of declaration, so
// moving a field breaks them. An empty `ca` leaves libcurl's default trust in place.
struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers{};
  std::optional<std::string> body{};
  std::filesystem::path ca{};
  long timeout_ms = 5000;
};

// Serves for both body and headers, and may be called many times in one transfer, so it appends.
// Returning any count but the one given would make libcurl abort the transfer.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One request on `easy` (reused, so its connection is kept alive between calls).
Fetched fetch(CURL* easy, const Call& c) {
  Fetched f;
  // Drops the last call's options, among them pointers to its strings and its freed header list,
  // but keeps open connections for reuse.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, c.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Some tests fetch from a second thread, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, c.timeout_ms);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &f.headers);
  if (!c.ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, c.ca.c_str());
  // NOBODY also tells libcurl to expect no body; with only the method name changed it would wait
  // for the bytes that Content-Length announces.
  if (c.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (c.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  }
  if (c.body) {
    // libcurl keeps only the pointer, so the body must outlive the transfer. The explicit size
    // lets NUL bytes through, and setting a body turns the default GET into a POST.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, c.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(c.body->size()));
  }
  // A header name with no value removes that header, so libcurl does not hold back a larger body
  // to wait for "100 Continue".
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : c.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  f.code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &f.new_connections);
  // The list is not copied by libcurl, so it can be freed only once the transfer is over.
  curl_slist_free_all(list);
  return f;
}

// Owns one handle and, through it, the connections kept alive on it. It is used in place, not
// copied: a copy would clean up the same handle twice.
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

// A fresh handle for each call means a new connection each time, and nothing shared between
// threads that call this at once.
Fetched fetch(const Call& c) {
  Easy e;
  return fetch(e.h, c);
}

TEST(FakeWiki, AnswersAndRecordsOverHttp) {
  FakeWiki wiki;
  ASSERT_EQ(wiki.base_url(), "http://127.0.0.1:" + std::to_string(wiki.port()));
  // Routes are matched on the decoded path without its query, so the request for `a%20b?q=...`
  // below lands here.
  wiki.route("GET", "/api/v1/things/a b", Reply::json(200, R"({"name":"a"})").with_header("X-Reply", "1"));
  wiki.route("POST", "/api/v1/things", [](const Request& r) {
    return Reply::json(201, "got " + r.body + " as " + r.header("content-type"));
  });

  auto got = fetch({.url = wiki.url("/api/v1/things/a%20b?q=x%2Fy&n=1"), .headers = {"X-Test: one", "Authorization: Bearer t"}});
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"name":"a"})");
  EXPECT_NE(got.headers.find("Content-Type: application/json"), std::string::npos) << got.headers;
  EXPECT_NE(got.headers.find("X-Reply: 1"), std::string::npos) << got.headers;

  // The length 7 keeps the NUL inside the body, which a plain literal would end at. The echoed
  // reply is then 4 + 7 + 4 + 16 = 31 bytes.
  auto posted = fetch({.method = "POST", .url = wiki.url("/api/v1/things"), .headers = {"Content-Type: application/json"},
                       .body = std::string("{\"k\":\0}", 7)});
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, std::string("got {\"k\":\0} as application/json", 31));

  // A request without a route is still recorded, which is why three are counted below.
  auto missing = fetch({.method = "DELETE", .url = wiki.url("/nowhere")});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "fake wiki: no route for DELETE /nowhere\n");

  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "GET");
  // `target` is kept as sent, `path` is decoded and without the query, and `query()` stays
  // encoded.
  EXPECT_EQ(reqs[0].target, "/api/v1/things/a%20b?q=x%2Fy&n=1");
  EXPECT_EQ(reqs[0].path, "/api/v1/things/a b");
  EXPECT_EQ(reqs[0].query(), "q=x%2Fy&n=1");
  EXPECT_EQ(reqs[0].header("x-test"), "one");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(wiki.port()));
  EXPECT_FALSE(reqs[0].has_header("REMOTE_ADDR")) << "server-made headers are not the client's";
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, std::string("{\"k\":\0}", 7));
  EXPECT_EQ(wiki.requests_to("DELETE", "/nowhere").size(), 1u);
}

TEST(FakeWiki, KeepsOneConnectionAliveForManyRequests) {
  FakeWiki wiki;
  wiki.route("GET", "/n", Reply::text(200, "ok"));
  Easy easy;
  long connections = 0;
  for (int i = 0; i < 12; ++i) {
    auto f = fetch(easy.h, {.url = wiki.url("/n")});
    ASSERT_EQ(f.status, 200) << "request " << i;
    // The first request opens a connection and adds 1; the others add 0 if they reuse it.
    connections += f.new_connections;
  }
  EXPECT_EQ(connections, 1);
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 12u);
  // The same fact from the server's side: one client port for all twelve requests means one
  // connection.
  for (const auto& r : reqs) EXPECT_EQ(r.remote_port, reqs[0].remote_port);
}

TEST(FakeWiki, RepliesInTurnRedirectsAndHangsUp) {
  FakeWiki wiki;
  // Replies are given in order and the last one repeats: 503, 200, then 200 again.
  wiki.route("GET", "/flaky", {Reply::text(503, "busy"), Reply::json(200, "{}")});
  wiki.route("GET", "/old", Reply::redirect(308, "/new"));
  wiki.route("GET", "/gone", Reply::hang_up());
  wiki.fallback(Reply::empty(410));

  EXPECT_EQ(fetch({.url = wiki.url("/flaky")}).status, 503);
  EXPECT_EQ(fetch({.url = wiki.url("/flaky")}).status, 200);
  EXPECT_EQ(fetch({.url = wiki.url("/flaky")}).status, 200);
  auto moved = fetch({.url = wiki.url("/old")});
  // libcurl follows no redirect unless told to, so the 308 itself is what arrives.
  EXPECT_EQ(moved.status, 308);
  EXPECT_NE(moved.headers.find("Location: /new"), std::string::npos) << moved.headers;
  EXPECT_EQ(fetch({.url = wiki.url("/elsewhere")}).status, 410);
  auto head = fetch({.method = "HEAD", .url = wiki.url("/flaky")});
  EXPECT_EQ(head.status, 200) << "HEAD takes the GET route";

  Easy easy;
  auto gone = fetch(easy.h, {.url = wiki.url("/gone")});
  // This code means that the server closed the connection without sending a byte.
  EXPECT_EQ(gone.code, CURLE_GOT_NOTHING) << curl_easy_strerror(gone.code);
  // The server goes on serving new connections afterwards.
  EXPECT_EQ(fetch(easy.h, {.url = wiki.url("/flaky")}).status, 200);
}

TEST(FakeWiki, BodiesAndRangesReachTheTestAsSent) {
  FakeWiki wiki;
  wiki.route("POST", "/upload", Reply::empty(204));
  wiki.route("GET", "/file", [](const Request& r) {
    return Reply::bytes(206, "whatever the test says").with_header("X-Range", r.header("Range"));
  });
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nhello\r\n--XyZ--\r\n";
  fetch({.method = "POST", .url = wiki.url("/upload"),
         .headers = {"Content-Type: multipart/form-data; boundary=XyZ"}, .body = multipart});
  // "hi", gzipped: recorded as these bytes, not as "hi".
  const std::string gzipped("\x1f\x8b\x08\0\0\0\0\0\0\x03\xcb\xc8\x04\0\xac\x2a\x93\xd8\x02\0\0\0", 22);
  fetch({.method = "POST", .url = wiki.url("/upload"), .headers = {"Content-Encoding: gzip"}, .body = gzipped});
  // A reply goes out as the test wrote it, also to a client that would take it compressed.
  wiki.route("GET", "/plain", Reply::json(200, std::string(2000, 'a')));
  // Sent as a plain header, so libcurl does not decompress by itself, and a compressed reply would
  // show up in the body.
  auto plain = fetch({.url = wiki.url("/plain"), .headers = {"Accept-Encoding: gzip"}});
  EXPECT_EQ(plain.body, std::string(2000, 'a'));
  EXPECT_EQ(plain.headers.find("Content-Encoding"), std::string::npos) << plain.headers;
  auto ranged = fetch({.url = wiki.url("/file"), .headers = {"Range: bytes=2-4"}});
  EXPECT_EQ(ranged.status, 206);
  // The fake does not apply the range: bytes 2-4 alone would be "ate", yet the text comes whole,
  // because the route decides the reply.
  EXPECT_EQ(ranged.body, "whatever the test says");
  EXPECT_NE(ranged.headers.find("X-Range: bytes=2-4"), std::string::npos);

  auto reqs = wiki.requests();
  // The indices follow the order of sending: multipart, gzip, plain, ranged.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(reqs[0].body, multipart);
  EXPECT_EQ(reqs[0].header("Content-Type"), "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(reqs[1].body, gzipped);
  EXPECT_EQ(reqs[1].header("Content-Encoding"), "gzip");
}

TEST(FakeWiki, HeldRepliesWaitForTheGate) {
  FakeWiki wiki;
  auto gate = std::make_shared<Gate>();
  wiki.route("GET", "/slow", Reply::json(200, "late").held(gate));
  // Nothing else holds this gate, so only the 20 ms limit can let the reply go.
  wiki.route("GET", "/brief", Reply::json(200, "limit").held(std::make_shared<Gate>(), 20ms));

  // Fetched on another thread, since the call blocks until this one releases the gate.
  auto pending = std::async(std::launch::async, [&] { return fetch({.url = wiki.url("/slow")}); });
  // Waiting until the reply is really held keeps the check below from passing merely because the
  // request is still on its way.
  ASSERT_TRUE(gate->wait_holding(1));
  ASSERT_TRUE(wiki.wait_for_requests(1));
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  gate->release();
  auto f = pending.get();
  EXPECT_EQ(f.body, "late");
  EXPECT_EQ(gate->holding(), 0u);
  // Released for good: later requests pass straight through.
  EXPECT_EQ(fetch({.url = wiki.url("/slow")}).body, "late");
  // An unreleased gate lets the reply go at its time limit.
  EXPECT_EQ(fetch({.url = wiki.url("/brief")}).body, "limit");
}

TEST(FakeWiki, StoppingReleasesHeldReplies) {
  auto gate = std::make_shared<Gate>();
  // Declared outside the block because a future from std::async waits for its task when destroyed,
  // and the result is read after the server has gone.
  std::future<Fetched> pending;
  {
    FakeWiki wiki;
    wiki.route("GET", "/slow", Reply::json(200, "x").held(gate, 60s));
    // The URL is made here and moved into the task, so the other thread never touches `wiki` while
    // it is being destroyed.
    pending = std::async(std::launch::async, [url = wiki.url("/slow")] { return fetch({.url = url}); });
    ASSERT_TRUE(gate->wait_holding(1));
  }  // must not wait the minute out
  // A held reply is sent on stopping, not dropped. The client gives up after 5 s, so a stop that
  // sat out the 60 s would leave status 0 here.
  EXPECT_EQ(pending.get().status, 200);
}

TEST(FakeWiki, AnswersOverHttpsThroughAnIntermediate) {
  FakeWiki wiki(FakeWiki::Https{});
  ASSERT_TRUE(wiki.https());
  ASSERT_FALSE(wiki.ca_cert().empty());
  wiki.route("GET", "/secure", Reply::json(200, "{}"));
  Easy easy;
  // libcurl checks the host against the certificate, so the leaf has to cover both the address and
  // the name.
  for (const auto* host : {"127.0.0.1", "localhost"}) {
    auto f = fetch(easy.h, {.url = "https://" + std::string(host) + ":" + std::to_string(wiki.port()) + "/secure",
                            .ca = wiki.ca_cert()});
    EXPECT_EQ(f.code, CURLE_OK) << host << ": " << curl_easy_strerror(f.code);
    EXPECT_EQ(f.status, 200) << host;
  }
  // Trust matters: the system roots do not know the test root.
  auto untrusted = fetch({.url = wiki.url("/secure"), .ca = "/etc/ssl/certs/ca-certificates.crt"});
  // The bundle must exist on the machine, as a missing one gives a different error code.
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);
  // The refused handshake ends before any request is sent, so only the two trusted fetches count.
  EXPECT_EQ(wiki.request_count(), 2u);
}

TEST(TestPki, MakesAChainAroundAGivenIntermediateKey) {
  TempHome home;
  // A key made elsewhere (as a committed fixture would be), in a file of its own.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  auto key_file = home.path() / "given.key";
  {
    FILE* f = std::fopen(key_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    // Closing flushes the key to disk, which must happen before `make_chain` is given the path.
    std::fclose(f);
  }
  TestPki pki(home.path() / "pki");
  auto chain = pki.make_chain("given", key_file);
  // The chain refers to the given file itself, not to a copy in its own folder.
  EXPECT_EQ(chain.intermediate_key, key_file);

  FILE* f = std::fopen(chain.intermediate_cert.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> inter(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  ASSERT_TRUE(inter);
  // EVP_PKEY_eq gives 1 for equal keys, 0 for different ones and a negative number when it cannot
  // compare, so the test is for 1 and not for non-zero. The public key is borrowed from the
  // certificate and not freed here.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(inter.get()), key.get()), 1);

  FakeWiki wiki(FakeWiki::Https{chain.chain_pem, chain.leaf_key});
  wiki.route("GET", "/", Reply::text(200, "via given"));
  // The client is given only the CA certificate, so success shows that the served chain links the
  // leaf to it through the given key.
  auto got = fetch({.url = wiki.url("/"), .ca = pki.ca_cert()});
  EXPECT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.body, "via given");
}

}  // namespace
}  // namespace zw::test
