// The API client's request rate against the fake wiki, beside a bare libcurl easy-handle loop on
// the same server. One iteration is one command's worth of work: 500 sequential GETs through one
// client (or one easy handle), connection set-up included. The "connections" counter is the
// most client ports the server saw in any iteration: 1 when each run of 500 reused one
// kept-alive connection. The bare loop runs twice: with libcurl's own headers only, and with the
// header lines the client sends, so the server's share of the difference shows. Two small cases
// time the client's own work on each request without the network.
//
//   zorv_bench --benchmark_filter='Gets' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// Built only with the test suite (the fake wiki lives in tests/support).
#if defined(ZORV_BENCH_HAS_FAKE_WIKI)

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "client/api_client.h"
#include "client/url.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace {

using zw::test::FakeWiki;
using zw::test::Reply;

constexpr int kGets = 500;
constexpr char kPath[] = "/api/v1/parts/r-10k";
constexpr const char* kBody = R"({"id":"r-10k","name":"resistor","value":"10k","package":"0603","count":3})";

// One server for the whole run, so both loops meet the same one.
FakeWiki& wiki() {
  static FakeWiki* w = [] {
    auto* s = new FakeWiki();
    s->route("GET", kPath, Reply::json(200, kBody));
    return s;
  }();
  return *w;
}

std::size_t client_ports() {
  std::set<int> ports;
  for (const auto& r : wiki().requests()) ports.insert(r.remote_port);
  return ports.size();
}

// A client as a command builds it, from a hermetic environment: a temporary home and a token
// (loopback http may carry it).
struct BenchClient {
  zw::test::TempHome home;
  zw::Result<zw::ApiClient> client = zw::Error("not built");

  BenchClient() {
    std::map<std::string, std::string> vars{{"HOME", home.path().string()},
                                            {"XDG_CONFIG_HOME", home.config_dir().string()},
                                            {"ZORV_WIKI_TOKEN", "bench-token-0123456789abcdef"}};
    zw::env::Lookup lookup = [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    zw::CredentialSources sources{lookup, zw::platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                                  home.path() / "no-key-file"};
    zw::Config config;
    config.registry_url = wiki().base_url();
    client = zw::build_api_client(config, zw::ClientEnvironment{sources, [](std::string_view) {}});
  }
};

void finish(benchmark::State& state, std::size_t worst_connections) {
  state.SetItemsProcessed(state.iterations() * kGets);
  state.counters["connections"] = static_cast<double>(worst_connections);
}

void BM_ApiClientGets(benchmark::State& state) {
  std::size_t worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<BenchClient>();
    if (!bench->client) {
      state.SkipWithError(bench->client.error().text().c_str());
      return;
    }
    wiki().clear_requests();
    state.ResumeTiming();

    for (int i = 0; i < kGets; ++i) {
      auto reply = bench->client->get_json(kPath);
      if (!reply || reply->status != 200) {
        state.SkipWithError(reply ? "unexpected status" : reply.error().text().c_str());
        return;
      }
      benchmark::DoNotOptimize(reply->body);
    }

    state.PauseTiming();
    worst = std::max(worst, client_ports());
    bench.reset();
    state.ResumeTiming();
  }
  finish(state, worst);
}
BENCHMARK(BM_ApiClientGets)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// `headers`: none beyond libcurl's own, or the same lines the client sends on every GET (so the
// difference between the two bare loops is what those headers cost the server and the wire).
void BM_BareCurlGets(benchmark::State& state, bool client_headers) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_slist* headers = nullptr;
  if (client_headers)
    for (const char* line : {"Content-Type: application/json", "Authorization: Bearer bench-token-0123456789abcdef",
                             "X-Zorv-Platform: linux-x64", "X-Zorv-Host: bench-host-0123456789",
                             "User-Agent: zorv-wiki-cli/1.8.52", "Expect:"})
      headers = curl_slist_append(headers, line);
  const std::string url = wiki().url(kPath);
  std::size_t worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    wiki().clear_requests();
    state.ResumeTiming();

    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    for (int i = 0; i < kGets; ++i) {
      body.clear();
      long status = 0;
      if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200) {
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        state.SkipWithError("bare libcurl GET failed");
        return;
      }
      benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(h);

    state.PauseTiming();
    worst = std::max(worst, client_ports());
    state.ResumeTiming();
  }
  curl_slist_free_all(headers);
  finish(state, worst);
}
BENCHMARK_CAPTURE(BM_BareCurlGets, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BareCurlGets, client_headers, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own work on each request, without the network: the URL built and checked, and
// the reply read into its JSON value.
void BM_ClientBuildUrl(benchmark::State& state) {
  const std::string base = wiki().base_url();
  for (auto _ : state) benchmark::DoNotOptimize(zw::build_url(base, kPath));
}
BENCHMARK(BM_ClientBuildUrl);

void BM_ClientReadReply(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zw::reply_body_value(200, kBody));
}
BENCHMARK(BM_ClientReadReply);

}  // namespace

#endif  // ZORV_BENCH_HAS_FAKE_WIKI
