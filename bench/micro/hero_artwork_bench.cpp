// The component hero's artwork: every footprint of Debian's kicad-footprints drawn (outlines,
// dashes, silkscreen, labels, pin 1, weld) beside BM_KicadParseFootprints of hero_bench.cpp, with
// the largest triangle count, the most budget used and the slowest footprint; and the hostile
// footprints, which the work budget bounds, beside a bare loop of 10^9 point-in-triangle tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/component_hero/kicad.h"
#include "core/component_hero/layers.h"
#include "platform/fd.h"

namespace {

namespace fs = std::filesystem;
using namespace zw::hero;

// Draws footprints onto an empty model and records what that costs in time, triangles and
// point-in-triangle tests. Real footprints are read and parsed once into a static list, so only
// the drawing falls inside the timing loop; the two synthetic ones are built in memory and go
// through run_hostile. Each drawing starts with a fresh model and a fresh budget, so a budget
// figure belongs to one footprint and not to a running total.
struct Parsed {
  fs::path path;
  Footprint fp;
};

const std::vector<Parsed>& footprints() {
  static const std::vector<Parsed> all = [] {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code overloads end the walk instead of throwing, so a missing folder gives an
    // empty list, which the benchmark turns into a skip message.
    for (fs::recursive_directory_iterator it("/usr/share/kicad/footprints", ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().extension() == ".kicad_mod") files.push_back(it->path());
    // Directory order is unspecified; sorting fixes the order in which footprints are drawn from
    // run to run.
    std::sort(files.begin(), files.end());
    std::vector<Parsed> out;
    for (const auto& p : files) {
      auto text = zw::platform::read_utf8_file(p, 16u << 20);
      if (!text) continue;
      if (auto fp = parse_kicad_footprint(*text)) out.push_back({p, std::move(*fp)});
    }
    return out;
  }();
  return all;
}

// The least a drawing can start from: an asset version and no binary data, so the output holds
// only artwork.
GlbFile empty_model() { return GlbFile{zw::Json{{"asset", {{"version", "2.0"}}}}, {}}; }

void BM_HeroArtworkFootprints(benchmark::State& state) {
  if (footprints().empty()) {
    state.SkipWithError("no .kicad_mod files under /usr/share/kicad/footprints (install kicad-footprints)");
    return;
  }
  std::uint64_t most_triangles = 0, most_tests = 0, failed = 0;
  double slowest = 0;
  std::string slowest_name;
  for (auto _ : state) {
    for (const auto& [path, fp] : footprints()) {
      // The clock starts before the model, budget and dash style are made, so their small cost
      // counts toward each footprint's time.
      const auto start = std::chrono::steady_clock::now();
      GlbFile glb = empty_model();
      ArtworkBudget budget;
      PinNames names;
      auto r = draw_hero_layers(glb, fp, names, pad_dash_style(fp.pads), budget);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!r) ++failed;
      // The budget counts down, so the amount used is the limit minus what is left.
      most_triangles = std::max(most_triangles, ArtworkBudget::kTriangles - budget.triangles_left);
      most_tests = std::max(most_tests, ArtworkBudget::kTests - budget.tests_left);
      if (took > slowest) slowest = took, slowest_name = path.filename().string();
      benchmark::DoNotOptimize(glb.bin.data());
    }
  }
  state.counters["files"] = static_cast<double>(footprints().size());
  state.counters["max_triangles"] = static_cast<double>(most_triangles);
  state.counters["max_tests"] = static_cast<double>(most_tests);
  state.counters["over_budget"] = static_cast<double>(failed);
  state.counters["slowest_ms"] = slowest * 1000;
  state.SetLabel("slowest: " + slowest_name);
}

// Ten thousand pads in a row beside 100,000 silk segments.
Footprint hostile_row() {
  Footprint fp;
  for (int i = 0; i < 10000; ++i) {
    FootprintPad p;
    p.number = std::to_string(i + 1);
    p.shape = "rect";
    p.x = i;
    p.width = p.height = 0.5;
    fp.pads.push_back(p);
  }
  // Segment i covers x from 0.1i to 0.1i + 0.05, so the last ends at 9999.95: the silk runs the
  // whole length of the pad row, at y = -5, clear of the pads.
  for (int i = 0; i < 100000; ++i) fp.silk.push_back(SilkItem{{{i * 0.1, -5}, {i * 0.1 + 0.05, -5}}, 0.1, false});
  return fp;
}

// A 20,000-point comb as one filled silkscreen polygon.
Footprint hostile_comb() {
  Footprint fp;
  SilkItem comb;
  comb.filled = true;
  comb.points.push_back({0, 0});
  comb.points.push_back({9999 * 2.0, 0});
  // Walks back from right to left, adding a valley at y = 1 and a tip at y = 3 for each tooth: i =
  // 9998 gives (19997.5, 1) and (19997, 3). With the two base points that makes 2 + 9999 * 2 =
  // 20,000.
  for (int i = 9998; i >= 0; --i) {
    comb.points.push_back({i * 2.0 + 1.5, 1});
    comb.points.push_back({i * 2.0 + 1, 3});
  }
  fp.silk.push_back(comb);
  return fp;
}

void run_hostile(benchmark::State& state, const Footprint& fp) {
  for (auto _ : state) {
    GlbFile glb = empty_model();
    ArtworkBudget budget;
    auto r = draw_hero_layers(glb, fp, {}, pad_dash_style(fp.pads), budget);
    // A refused drawing is a valid outcome here, so its error text becomes the label and the run
    // still counts.
    state.SetLabel(r ? "drawn" : r.error().text());
  }
}

void BM_HeroHostileComb(benchmark::State& state) { run_hostile(state, hostile_comb()); }
void BM_HeroHostileRow(benchmark::State& state) { run_hostile(state, hostile_row()); }

void BM_BarePointInTriangle1e9(benchmark::State& state) {
  const Point2 a{0, 0}, b{1, 0}, c{0, 1};
  for (auto _ : state) {
    std::uint64_t inside = 0;
    double qx = 0.1, qy = 0.2;
    for (std::uint64_t i = 0; i < 1'000'000'000; ++i) {
      const double d1 = (b.x - a.x) * (qy - a.y) - (b.y - a.y) * (qx - a.x);
      const double d2 = (c.x - b.x) * (qy - b.y) - (c.y - b.y) * (qx - b.x);
      const double d3 = (a.x - c.x) * (qy - c.y) - (a.y - c.y) * (qx - c.x);
      inside += (d1 >= -1e-15 && d2 >= -1e-15 && d3 >= -1e-15);
      // A billion steps of 1e-10 move x from 0.1 to about 0.2, so the point stays inside the
      // triangle and takes the same path each time.
      qx += 1e-10;
      benchmark::DoNotOptimize(qx);
    }
    benchmark::DoNotOptimize(inside);
  }
}

}  // namespace

BENCHMARK(BM_HeroArtworkFootprints)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HeroHostileComb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HeroHostileRow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BarePointInTriangle1e9)->Unit(benchmark::kMillisecond)->Iterations(1);
