// Reading the discovery index: the streaming reader the prompt hook uses, beside the JSON reader
// building the whole value, over a 10,000-page index of about 7 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "commands/discover/index.h"
#include "support/json_util.h"

namespace {

std::uint32_t x = 2463534242u;
std::string word() {
  static const char* const kWords[] = {"motor", "driver", "sensor", "board", "stepper", "servo", "relay", "encoder",
                                       "battery", "charger", "display", "oled", "camera", "module", "wireless",
                                       "power", "supply", "voltage", "current", "logger", "thermal", "pressure"};
  x ^= x << 13, x ^= x >> 17, x ^= x << 5;
  return kWords[x % std::size(kWords)];
}
std::string phrase(int n) {
  std::string out = word();
  for (int i = 1; i < n; ++i) out += " " + word();
  return out;
}

const std::string& index_bytes() {
  static const std::string bytes = [] {
    zw::Json entries = zw::Json::array();
    for (int i = 0; i < 10'000; ++i) {
      zw::Json e = {{"owner", "owner" + std::to_string(i % 97)}, {"slug", word() + "-" + std::to_string(i)},
                    {"type", "component"}, {"title", phrase(4)}, {"brief", phrase(12) + "."},
                    {"discovery_pitch", phrase(24) + "."}};
      zw::Json triggers = zw::Json::array();
      zw::Json tags = zw::Json::array();
      for (int t = 0; t < 5; ++t) triggers.push_back(phrase(2 + t % 3));
      for (int t = 0; t < 5; ++t) tags.push_back(word());
      e["discovery_triggers"] = triggers;
      e["tags"] = tags;
      for (int k = 0; k < 10; ++k) e["meta_" + std::to_string(k)] = word() + "-" + std::to_string(i * 10 + k);
      entries.push_back(std::move(e));
    }
    zw::Json index = {{"format", 2}, {"fetched_at", 1}, {"identity", "anonymous"}, {"registry", "x"},
                      {"entries", std::move(entries)}};
    return zw::json::compact(index);
  }();
  return bytes;
}

void BM_ScanDiscoverIndex(benchmark::State& state) {
  const std::string& bytes = index_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(zw::discover::parse_discover_index(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ScanDiscoverIndex)->Unit(benchmark::kMillisecond);

void BM_ParseDiscoverIndexWithDom(benchmark::State& state) {
  const std::string& bytes = index_bytes();
  for (auto _ : state) {
    auto value = zw::json::parse(bytes);
    benchmark::DoNotOptimize(value ? zw::discover::discover_index_from_json(*value) : std::nullopt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseDiscoverIndexWithDom)->Unit(benchmark::kMillisecond);

}  // namespace
