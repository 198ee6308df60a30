// Laying out a table of 7 columns by characters, at 10,000 and 100,000 rows, beside a bare loop
// that counts each cell's characters and appends it padded to a fixed width. The layout's target
// is at most three times the bare loop, at both sizes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/core.h>

#include "support/table.h"
#include "support/utf8.h"

namespace {

std::vector<std::vector<std::string>> make_rows(std::size_t n) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n + 1);
  rows.push_back({"REFS", "QTY", "PART", "MAKER", "PACKAGE", "ZPN", "EACH"});
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({fmt::format("R{}, R{}", i, i + 1), "2", fmt::format("RC0603FR-07{}KL", i % 1000), "Yageo",
                    "0603 (1608 metric)", fmt::format("Z-{}", i % 200), "$0.0021"});
  return rows;
}

void BM_FormatTableRows(benchmark::State& state) {
  const auto rows = make_rows(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zw::table::format_table_rows(rows));
}
BENCHMARK(BM_FormatTableRows)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_BarePaddedLoop(benchmark::State& state) {
  const auto rows = make_rows(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kWidth = 24;
  for (auto _ : state) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) {
      std::string line;
      for (const std::string& cell : row) {
        const std::size_t n = zw::utf8::char_count(cell);
        line += cell;
        if (n < kWidth) line.append(kWidth - n, ' ');
      }
      lines.push_back(std::move(line));
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_BarePaddedLoop)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
