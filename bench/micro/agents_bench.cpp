// An agent settings edit that changes nothing (lock, read, parse, compare) on a 200 KiB
// settings.json, side by side with a bare read-and-parse of the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/agents/settings_editor.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path& settings_file() {
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / ("zorv-agents-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    zw::Json allow = zw::Json::array();
    for (int i = 0; allow.dump().size() < 200 * 1024; ++i) allow.push_back("Bash(tool-" + std::to_string(i) + ":*)");
    zw::Json root = zw::Json::object();
    root["permissions"]["allow"] = allow;
    fs::path p = dir / "settings.json";
    std::ofstream(p) << zw::json::pretty(root) << '\n';
    std::atexit([] { fs::remove_all(settings_file().parent_path()); });
    return p;
  }();
  return path;
}

void BM_SettingsEditUnchanged(benchmark::State& state) {
  const fs::path& p = settings_file();
  for (auto _ : state) {
    auto added = zw::agents::add_allow_rules(p, {"Bash(tool-7:*)"});
    if (!added || !added->empty()) state.SkipWithError("the edit changed something");
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_SettingsEditUnchanged);

void BM_SettingsReadAndParse(benchmark::State& state) {
  const fs::path& p = settings_file();
  for (auto _ : state) {
    auto text = zw::platform::read_regular_file(p);
    auto parsed = zw::json::parse(*text);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_SettingsReadAndParse);

}  // namespace
