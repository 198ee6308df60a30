// The discovery ranker over a 10,000-page index (title, brief, pitch, five triggers and five
// tags each), beside a bare loop that only walks the same texts byte by byte: their ratio is the
// ranker's cost per byte of index.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/discover_rank.h"

namespace {

// Builds a synthetic index once from a fixed-seed word generator, then times the scorer and the
// suggestion picker over it with one fixed prompt. The index is a function-local static shared by
// the three benchmarks, so they measure identical data, and each one fetches it before its timing
// loop so that the build is not timed. The scorer reports entries per second and the bare walk
// bytes per second, so the two are compared by time per iteration.
constexpr std::size_t kEntries = 10'000;

class Words {
 public:
  std::string next() {
    static const char* const kVocabulary[] = {
        "motor",   "driver",   "sensor",  "board",   "stepper", "servo",   "relay",    "encoder",  "battery",
        "charger", "display",  "oled",    "camera",  "module",  "wireless", "bluetooth", "antenna", "amplifier",
        "audio",   "power",    "supply",  "voltage", "current", "measure", "logger",   "thermal",  "pressure",
        "humidity", "gyroscope", "compass", "gps",    "lora",    "zigbee",  "usb-c",    "serial",   "bridge",
        "isolated", "mosfet",  "heater",  "fan",     "pump",    "valve",   "keyboard", "matrix",   "led",
        "strip",   "controller", "robot", "arm",     "gripper", "lidar",   "radar",    "ultrasonic", "timer",
        "clock",   "rtc",      "eeprom",  "flash",   "memory",  "adapter", "shield",   "breakout", "kit",
        "esp32-c3", "stm32f103", "rp2040", "atmega328p", "nrf52840", "ina219", "bme280", "ws2812b"};
    // A 32-bit xorshift step: a non-zero state never becomes zero, so the sequence cannot get
    // stuck, and the fixed seed repeats the same words in each run.
    x_ ^= x_ << 13, x_ ^= x_ >> 17, x_ ^= x_ << 5;
    return kVocabulary[x_ % std::size(kVocabulary)];
  }
  std::string phrase(int n) {
    // The first word is taken unconditionally, so n below 1 still yields one word.
    std::string out = next();
    for (int i = 1; i < n; ++i) out += " " + next();
    return out;
  }

 private:
  std::uint32_t x_ = 2463534242u;
};

const std::vector<zw::DiscoverEntry>& index_entries() {
  static const std::vector<zw::DiscoverEntry> entries = [] {
    Words w;
    std::vector<zw::DiscoverEntry> out(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) {
      zw::DiscoverEntry& e = out[i];
      e.owner = "owner" + std::to_string(i % 97);
      // The index suffix keeps slugs distinct even when both words repeat.
      e.slug = w.next() + "-" + w.next() + "-" + std::to_string(i);
      e.type = "component";
      e.title = w.phrase(4);
      e.brief = w.phrase(18) + ".";
      e.discovery_pitch = w.phrase(30) + ".";
      // The triggers are 2, 3, 4, 2 and 3 words long as t runs from 0 to 4.
      for (int t = 0; t < 5; ++t) e.discovery_triggers.push_back(w.phrase(2 + t % 3));
      for (int t = 0; t < 5; ++t) e.tags.push_back(w.next());
    }
    // One page that the prompt names in full.
    out[4242].discovery_triggers[0] = "quadrature encoder breakout";
    return out;
  }();
  return entries;
}

constexpr const char* kPrompt = "I need a quadrature encoder breakout for my robot arm";

void BM_ScoreDiscoverEntries(benchmark::State& state) {
  const auto& entries = index_entries();
  for (auto _ : state) benchmark::DoNotOptimize(zw::score_discover_entries(kPrompt, entries));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_ScoreDiscoverEntries)->Unit(benchmark::kMillisecond);

void BM_RankDiscoverSuggestion(benchmark::State& state) {
  const auto& entries = index_entries();
  for (auto _ : state) benchmark::DoNotOptimize(zw::rank_discover_suggestion(kPrompt, entries));
}
BENCHMARK(BM_RankDiscoverSuggestion)->Unit(benchmark::kMillisecond);

// The floor: every byte of every text the ranker reads, touched once.
void BM_WalkDiscoverTexts(benchmark::State& state) {
  const auto& entries = index_entries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // Reset on each pass so that bytes holds one walk of the index, which the multiplication by
    // the iteration count after the loop relies on.
    bytes = 0;
    auto walk = [&](const std::string& s) {
      for (char c : s) {
        sum = sum * 31 + static_cast<unsigned char>(c);
        // Making the running sum observable after each byte keeps the compiler from vectorising
        // the loop or dropping it.
        benchmark::DoNotOptimize(sum);
      }
      bytes += s.size();
    };
    for (const auto& e : entries) {
      walk(e.title);
      walk(e.slug);
      walk(e.brief);
      for (const auto& t : e.discovery_triggers) walk(t);
      for (const auto& t : e.tags) walk(t);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WalkDiscoverTexts)->Unit(benchmark::kMillisecond);

}  // namespace
