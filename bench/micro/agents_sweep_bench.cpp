// The sweep of `pkg permissions --sweep` on a settings.json of 40,000 one-off rules beside their
// wildcard (every one-off folded away in one edit), side by side with a bare read, parse and
// write of the same file: the edit's own work should stay a small multiple of the bare one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/agents/settings_editor.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace {

namespace fs = std::filesystem;

struct SweepFixture {
  fs::path dir;
  fs::path file;
  std::string text;
  std::vector<std::string> one_offs;

  SweepFixture() {
    dir = fs::temp_directory_path() / ("zorv-sweep-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "settings.json";
    zw::Json allow = zw::Json::array({"Bash(kit:*)"});
    for (int i = 0; i < 40000; ++i) {
      one_offs.push_back("Bash(kit build x" + std::to_string(i) + ")");
      allow.push_back(one_offs.back());
    }
    zw::Json root = zw::Json::object();
    root["permissions"]["allow"] = allow;
    text = zw::json::pretty_user_file(root) + "\n";
  }
  ~SweepFixture() { fs::remove_all(dir); }
  void reset() const { (void)zw::platform::write_file_atomic(file, text); }
};

SweepFixture& fixture() {
  static SweepFixture f;
  return f;
}

void BM_Sweep40000OneOffs(benchmark::State& state) {
  SweepFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    std::vector<std::string> removed;
    auto changed = zw::agents::remove_allow_rules(f.file, f.one_offs, removed);
    if (!changed || !*changed || removed.size() != f.one_offs.size()) state.SkipWithError("the sweep failed");
  }
}
BENCHMARK(BM_Sweep40000OneOffs)->Unit(benchmark::kMillisecond);

void BM_BareReadParseWrite40000(benchmark::State& state) {
  SweepFixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
    auto text = zw::platform::read_regular_file(f.file);
    auto parsed = zw::json::parse_user_file(*text);
    (*parsed)["permissions"]["allow"] = zw::Json::array({"Bash(kit:*)"});
    auto written = zw::platform::write_file_atomic(f.file, zw::json::pretty_user_file(*parsed) + "\n");
    if (!written) state.SkipWithError("the write failed");
  }
}
BENCHMARK(BM_BareReadParseWrite40000)->Unit(benchmark::kMillisecond);

}  // namespace
