// Reading a BOM just under the 16 MiB cap (300,000 lines naming 200 distinct parts), beside a
// bare loop that only cuts the same text into lines and comma cells. The reader's target is at
// most three times the bare loop.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "commands/part/bom_file.h"

namespace {

std::string make_bom() {
  std::string text = "Ref,Value,Mfr. Part #,Manufacturer,Datasheet\n";
  for (int i = 0; i < 300'000; ++i)
    text += fmt::format("R{},10k 1%,\"RC0603-{:03}\",Yageo,https://ds.ex/{:03}.pdf\n", i, i % 200, i % 200);
  return text;
}

const std::string& bom() {
  static const std::string text = make_bom();
  return text;
}

void BM_ParseBom(benchmark::State& state) {
  const std::string& text = bom();
  for (auto _ : state) {
    auto rows = zw::part::parse_bom_text(text);
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBom)->Unit(benchmark::kMillisecond);

void BM_BareLinesAndCells(benchmark::State& state) {
  const std::string& text = bom();
  std::vector<std::string_view> cells;
  for (auto _ : state) {
    std::size_t total = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      cells.clear();
      for (std::size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',')) {
        cells.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
      }
      cells.push_back(line);
      total += cells.size();
      benchmark::DoNotOptimize(cells.data());
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareLinesAndCells)->Unit(benchmark::kMillisecond);

}  // namespace
