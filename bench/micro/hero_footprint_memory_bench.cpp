// Peak memory of reading a footprint of 16 MiB, the reader's size cap, in the shapes that cost the
// reader most: one bracket after another, empty lists, and atoms. The target is a peak of at most
// eight times the text. Run one benchmark per process (--benchmark_filter), since the peak is the
// process's high-water mark: the counter is the growth of that mark over the resident size before.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/component_hero/kicad.h"

namespace {

std::uint64_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

std::string repeated(std::string_view piece) {
  std::string text;
  const std::size_t size = 16u << 20;
  text.reserve(size);
  while (text.size() + piece.size() <= size) text += piece;
  return text;
}

void run(benchmark::State& state, std::string_view piece) {
  const std::string text = repeated(piece);
  const std::uint64_t before = status_kib("VmRSS");
  for (auto _ : state) {
    auto footprint = zw::hero::parse_kicad_footprint(text);
    benchmark::DoNotOptimize(footprint);
  }
  const std::uint64_t peak = status_kib("VmHWM");
  state.counters["peak_over_text"] =
      static_cast<double>(peak > before ? peak - before : 0) * 1024.0 / static_cast<double>(text.size());
}

void BM_FootprintMemoryBrackets(benchmark::State& state) { run(state, "("); }
void BM_FootprintMemoryEmptyLists(benchmark::State& state) { run(state, "()"); }
void BM_FootprintMemoryListedAtoms(benchmark::State& state) { run(state, "(a)"); }
void BM_FootprintMemoryAtoms(benchmark::State& state) { run(state, "a "); }

}  // namespace

BENCHMARK(BM_FootprintMemoryBrackets)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FootprintMemoryEmptyLists)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FootprintMemoryListedAtoms)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FootprintMemoryAtoms)->Unit(benchmark::kMillisecond)->Iterations(1);
