// The hero step's two costs beside their floors: the freshness test on a page whose source model
// is 50 MB (floor: hashing the source and the footprint and reading the hero whole, what every
// publish pays), and a build of a 500,000-vertex model on a 400-pad QFP (floor: reading the
// source, parsing it, hashing both inputs and writing the unchanged document).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/component_hero/glb.h"
#include "core/component_hero/hero.h"
#include "core/integrity.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "support/json_util.h"

namespace {

namespace fs = std::filesystem;
using zw::Json;

// Sets up page folders on disk and times the hero freshness test and the hero build against plain
// reading, hashing and writing of the same inputs. Text and model generators feed BenchPage, which
// writes the files, locates them as HeroInputs and, if asked, builds the hero. Each of the two
// pages is a static made on first use and shared by a benchmark and its floor, so both see the
// same bytes.
void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// `per_side` pads on each side of a square, 0.5 mm pitch.
std::string qfp_footprint(int per_side) {
  std::string out = "(footprint \"QFP\" (layer \"F.Cu\")\n";
  const double half = per_side * 0.25 + 1.0;
  int n = 1;
  for (int side = 0; side < 4; ++side)
    for (int i = 0; i < per_side; ++i, ++n) {
      // Centres the row on zero: with per_side = 2 the pads sit at -0.25 and 0.25, with 100 they
      // run from -24.75 to 24.75.
      const double along = -per_side * 0.25 + 0.25 + i * 0.5;
      double x = 0, y = 0, w = 1.5, h = 0.3;
      // The last two sides negate the offset so that numbering continues round the square instead
      // of jumping back to the far end. Sides 1 and 3 swap width and height so that the long edge
      // of each pad still points outward.
      if (side == 0) x = -half, y = along;
      if (side == 1) x = along, y = half, std::swap(w, h);
      if (side == 2) x = half, y = -along;
      if (side == 3) x = -along, y = -half, std::swap(w, h);
      out += fmt::format("  (pad \"{}\" smd rect (at {} {}) (size {} {}) (layers \"F.Cu\"))\n", n, x, y, w, h);
    }
  // One silkscreen line along the y = -half edge; the closing bracket after it ends the footprint
  // list.
  out += fmt::format("  (fp_line (start {0} {0}) (end {1} {0}) (layer \"F.SilkS\") (width 0.12))\n)\n", -half, half);
  return out;
}

// A box spanning the pads, 0.04 mm tall, with `vertices` positions (extra ones inside the box)
// and `extra_bin` unreferenced bytes after them.
std::string box_model(double size_mm, std::uint32_t vertices, std::size_t extra_bin) {
  zw::hero::GlbFile glb;
  glb.bin.resize(std::size_t{vertices} * 12);
  std::uint32_t x = 2463534242u;
  for (std::uint32_t v = 0; v < vertices; ++v)
    for (int k = 0; k < 3; ++k) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      // The first eight vertices are the corners, with bit k of v choosing the side on axis k: v =
      // 5 gives +0.5, -0.5, +0.5. They fix the extent, since later vertices fall between -0.5 and
      // 0.499. Fewer than eight would leave the box incomplete.
      const double unit = v < 8 ? ((v >> k) & 1 ? 0.5 : -0.5) : (x % 1000) / 1000.0 - 0.5;
      // glTF lengths are metres, hence the division by 1000; z is shifted to start at 0 and rises
      // to 0.00004 m.
      const float f = static_cast<float>(k == 2 ? (unit + 0.5) * 0.00004 : unit * size_mm / 1000);
      std::memcpy(glb.bin.data() + (std::size_t{v} * 3 + k) * 4, &f, 4);
    }
  // Taken before the padding is added, because the buffer view must cover the positions alone
  // while the buffer length covers both.
  const std::size_t positions = glb.bin.size();
  glb.bin.resize(positions + extra_bin);
  glb.json = Json::parse(fmt::format(
      R"({{"asset":{{"version":"2.0"}},"scene":0,"scenes":[{{"nodes":[0]}}],"nodes":[{{"mesh":0}}],
      "meshes":[{{"primitives":[{{"attributes":{{"POSITION":0}}}}]}}],
      "accessors":[{{"bufferView":0,"componentType":5126,"count":{},"type":"VEC3"}}],
      "bufferViews":[{{"buffer":0,"byteLength":{}}}],"buffers":[{{"byteLength":{}}}]}})",
      vertices, positions, glb.bin.size()));
  return zw::hero::write_glb(glb).value();
}

// A page folder: page.json, the footprint, the source model and (built once) its hero.
struct BenchPage {
  zw::platform::TempFolder folder = zw::platform::TempFolder::create("zorv-hero-build-bench-").value();
  zw::hero::HeroInputs inputs;

  BenchPage(int per_side, std::uint32_t vertices, std::size_t extra_bin, bool build) {
    const fs::path d = folder.path();
    Json pins = Json::array();
    // Pin numbers run from 1 to four times per_side, matching the pad numbers in the footprint.
    for (int i = 1; i <= per_side * 4; ++i) pins.push_back({{"number", std::to_string(i)}, {"name", fmt::format("P{}", i)}});
    write_file(d / "page.json", zw::json::pretty(Json{{"slug", "u1"}, {"component", {{"pins", pins}}}}));
    write_file(d / "u1.kicad_mod", qfp_footprint(per_side));
    // The pads reach per_side * 0.25 + 1 + 0.75 mm from the centre, and twice that is this size:
    // 53.5 mm for 100 pads a side.
    write_file(d / "u1.glb", box_model(per_side * 0.5 + 3.5, vertices, extra_bin));
    // The three files must be on disk before the lookup, and the optional build needs the inputs
    // it returns.
    inputs = zw::hero::find_hero_inputs(d).value().value();
    if (build) (void)zw::hero::build_hero_in_temp(inputs, "bench").value();
  }
};

BenchPage& big_source_page() {
  // Eight vertices and 50 MiB of unreferenced bytes: the source is slow to hash but trivial as
  // geometry.
  static BenchPage page(2, 8, 50u << 20, true);
  return page;
}

void BM_HeroIsCurrentFloor(benchmark::State& state) {
  const auto& in = big_source_page().inputs;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zw::sha256_file_hex(in.source_glb).value());
    benchmark::DoNotOptimize(zw::sha256_file_hex(in.footprint).value());
    benchmark::DoNotOptimize(zw::platform::read_file_bytes(in.hero_glb).value());
  }
}

void BM_HeroIsCurrent(benchmark::State& state) {
  const auto& in = big_source_page().inputs;
  // Checked once before timing, since a stale hero could be rejected early and make the test look
  // cheaper than it is.
  if (!zw::hero::hero_is_current(in)) state.SkipWithError("the hero is not current");
  for (auto _ : state) benchmark::DoNotOptimize(zw::hero::hero_is_current(in));
}

BenchPage& qfp_page() {
  static BenchPage page(100, 500'000, 0, false);
  return page;
}

void BM_BuildHeroFloor(benchmark::State& state) {
  const auto& in = qfp_page().inputs;
  // A name of its own keeps this output apart from the one the real build writes into the same
  // folder.
  const fs::path out = qfp_page().folder.path() / "floor-hero.glb";
  for (auto _ : state) {
    const std::string source = zw::platform::read_file_bytes(in.source_glb).value();
    const std::string footprint = zw::platform::read_file_bytes(in.footprint).value();
    auto glb = zw::hero::read_glb(source).value();
    benchmark::DoNotOptimize(zw::hero::sha256_hex(source).value());
    benchmark::DoNotOptimize(zw::hero::sha256_hex(footprint).value());
    write_file(out, zw::hero::write_glb(glb).value());
  }
}

void BM_BuildHeroGlb(benchmark::State& state) {
  const auto& in = qfp_page().inputs;
  const fs::path out = qfp_page().folder.path() / "out-hero.glb";
  std::uint64_t labels = 0;
  for (auto _ : state) {
    auto build = zw::hero::build_hero_glb(in.source_glb, in.footprint, in.page_json, out, "bench");
    if (!build) {
      state.SkipWithError(build.error().text().c_str());
      return;
    }
    // Read from the build's own report; the counter shows how many signal names were labelled.
    labels = build->report["layers"]["signal_names"]["labels"].get<std::uint64_t>();
  }
  state.counters["labels"] = static_cast<double>(labels);
}

}  // namespace

BENCHMARK(BM_HeroIsCurrentFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeroIsCurrent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHeroFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHeroGlb)->Unit(benchmark::kMillisecond);
