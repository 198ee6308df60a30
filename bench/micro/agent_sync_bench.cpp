// The package agent-permission sync over a store of 200 packages whose postures are cached and
// whose rules are all in place (no request, nothing written), side by side with a bare loop that
// reads and parses the same settings.json 201 times and each package.json once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client/api_client.h"
#include "commands/pkg/agent_permissions.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPackages = 200;

struct SyncFixture {
  fs::path dir;
  fs::path store;
  zw::Json index = zw::Json::object();
  zw::ApiClient client;  // never used: every posture is cached

  SyncFixture() {
    dir = fs::temp_directory_path() / ("zorv-sync-bench-" + std::to_string(::getpid()));
    store = dir / "store";
    for (int i = 0; i < kPackages; ++i) {
      const std::string n = std::to_string(i);
      fs::create_directories(store / "acme" / ("pkg" + n));
      std::ofstream(store / "acme" / ("pkg" + n) / "package.json")
          << R"({"name": "pkg)" << n << R"(", "bin": ["tool-)" << n << R"("]})";
      zw::Json entry = zw::Json::object();
      entry["version"] = "1.0.0";
      entry["agent_permissions"] = {{"allow_bash", {"tool-" + n}}, {"environment", {"line " + n}}};
      index["acme/pkg" + n] = entry;
    }
    // The first sync puts every rule and line in place; the measured ones change nothing.
    (void)zw::pkg::sync_agent_permissions(client, index, seams());
  }
  ~SyncFixture() { fs::remove_all(dir); }

  zw::pkg::SyncSeams seams() const {
    const std::string home = dir.string();
    zw::env::Lookup env = [home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      if (std::string_view(name) == "CODEX_HOME") return home + "/codex";
      return std::nullopt;
    };
    zw::pkg::SyncSeams s;
    s.folders = zw::platform::KnownFolders(env, [] { return std::optional<std::string>(); });
    s.env = env;
    s.store_root = store;
    s.mirror = [](zw::Json&) { return std::size_t{0}; };
    return s;
  }
};

SyncFixture& fixture() {
  static SyncFixture f;
  return f;
}

void BM_SyncNothingToDo(benchmark::State& state) {
  SyncFixture& f = fixture();
  const auto seams = f.seams();
  for (auto _ : state) {
    zw::Json index = f.index;
    auto hints = zw::pkg::sync_agent_permissions(f.client, index, seams);
    if (!hints.empty()) state.SkipWithError(hints.front().message.c_str());
    benchmark::DoNotOptimize(hints);
  }
}
BENCHMARK(BM_SyncNothingToDo)->Unit(benchmark::kMillisecond);

void BM_BareReadsOfTheSameFiles(benchmark::State& state) {
  SyncFixture& f = fixture();
  const fs::path settings = f.dir / ".claude" / "settings.json";
  for (auto _ : state) {
    zw::Json index = f.index;  // the sync works on a copy too
    for (int i = 0; i <= kPackages; ++i) {
      auto parsed = zw::json::parse(*zw::platform::read_regular_file(settings));
      benchmark::DoNotOptimize(parsed);
    }
    for (int i = 0; i < kPackages; ++i) {
      auto text = zw::platform::read_regular_file(f.store / "acme" / ("pkg" + std::to_string(i)) / "package.json");
      auto parsed = zw::json::parse(*text);
      benchmark::DoNotOptimize(parsed);
    }
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BareReadsOfTheSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace
