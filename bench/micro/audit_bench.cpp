// `pkg audit` over a store of 200 installed records against the fake wiki, beside a bare libcurl
// loop of the same 200 sequential GETs through one easy handle, in one run. One iteration is one
// audit: the index read, one versions lookup per record in index order, the report printed (to
// /dev/null). The audit should cost at most 1.3 times the bare loop.
//
//   zorv_bench --benchmark_filter='Audit' --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// Built only with the test suite (the fake wiki lives in tests/support).
#if defined(ZORV_BENCH_HAS_FAKE_WIKI)

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/api_client.h"
#include "commands/pkg/dev/audit.h"
#include "support/fake_wiki.h"
#include "support/json.h"
#include "support/temp_home.h"

namespace {

using zw::test::FakeWiki;
using zw::test::Reply;

constexpr int kRecords = 200;

std::string versions_path(int i) { return fmt::format("/api/packages/acme/p{}/versions", i); }

// One server for the whole run, with a versions list per package (the installed one current).
FakeWiki& wiki() {
  static FakeWiki* w = [] {
    auto* s = new FakeWiki();
    for (int i = 0; i < kRecords; ++i)
      s->route("GET", versions_path(i),
               Reply::json(200, R"({"versions":[{"version":"1.0.0","deprecated":false},)"
                                R"({"version":"1.1.0","deprecated":null},{"version":"2.0.0"}]})"));
    return s;
  }();
  return *w;
}

// A temporary home with a store of kRecords installed packages, and a client as a command builds it.
struct AuditStore {
  zw::test::TempHome home;
  zw::Result<zw::ApiClient> client = zw::Error("not built");

  AuditStore() {
    zw::Json index = zw::Json::object();
    for (int i = 0; i < kRecords; ++i)
      index[fmt::format("acme/p{}", i)] =
          zw::Json{{"version", "1.1.0"}, {"owner", "acme"}, {"slug", fmt::format("p{}", i)}, {"type", "app"}};
    home.write("store/.installed.json", index.dump(2));
    ::setenv("ZORVPKG_PREFIX", (home.path() / "store").c_str(), 1);

    std::map<std::string, std::string> vars{{"HOME", home.path().string()},
                                            {"XDG_CONFIG_HOME", home.config_dir().string()}};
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

// One standard stream goes to /dev/null while the audit prints its report and hint.
class Quiet {
 public:
  explicit Quiet(int fd) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, fd_);
      ::close(null);
    }
  }
  ~Quiet() {
    std::fflush(nullptr);
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    }
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int fd_;
  int saved_;
};

void BM_PkgAudit(benchmark::State& state) {
  AuditStore store;
  if (!store.client) {
    state.SkipWithError(store.client.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    wiki().clear_requests();
    state.ResumeTiming();
    zw::Result<int> done = 0;
    {
      Quiet out(1), err(2);
      done = zw::pkg::cmd_pkg_audit(*store.client);
    }
    if (!done) {
      state.SkipWithError(done.error().text().c_str());
      return;
    }
    state.PauseTiming();
    const std::size_t sent = wiki().request_count();
    state.ResumeTiming();
    if (sent != kRecords) {
      state.SkipWithError("the audit did not send one lookup per record");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PkgAudit)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_AuditBareCurlGets(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> urls;
  for (int i = 0; i < kRecords; ++i) urls.push_back(wiki().url(versions_path(i)));
  for (auto _ : state) {
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    for (const std::string& url : urls) {
      body.clear();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200) {
        curl_easy_cleanup(h);
        state.SkipWithError("bare libcurl GET failed");
        return;
      }
      benchmark::DoNotOptimize(body);
    }
    curl_easy_cleanup(h);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AuditBareCurlGets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // ZORV_BENCH_HAS_FAKE_WIKI
