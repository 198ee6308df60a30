// The component hero's readers: every footprint of Debian's kicad-footprints through the KiCad
// reader beside a bare loop that reads the same files and counts brackets, and a 500,000-vertex
// GLB through read_glb and collect_mesh_points beside a bare loop that reads the file and
// transforms the same floats by one matrix.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/component_hero/glb.h"
#include "core/component_hero/kicad.h"
#include "platform/fd.h"

namespace {

namespace fs = std::filesystem;

const char* const kFootprintDir = "/usr/share/kicad/footprints";

const std::vector<fs::path>& footprint_files() {
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(kFootprintDir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".kicad_mod") out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

bool skip_without_footprints(benchmark::State& state) {
  if (!footprint_files().empty()) return false;
  state.SkipWithError("no .kicad_mod files under /usr/share/kicad/footprints (install kicad-footprints)");
  return true;
}

void BM_KicadCountBrackets(benchmark::State& state) {
  if (skip_without_footprints(state)) return;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t open = 0;
    bytes = 0;
    for (const auto& p : footprint_files()) {
      auto text = zw::platform::read_utf8_file(p, 16u << 20);
      if (!text) continue;
      bytes += text->size();
      open += static_cast<std::uint64_t>(std::count(text->begin(), text->end(), '('));
    }
    benchmark::DoNotOptimize(open);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["files"] = static_cast<double>(footprint_files().size());
}

void BM_KicadParseFootprints(benchmark::State& state) {
  if (skip_without_footprints(state)) return;
  std::uint64_t bytes = 0, pads = 0, silk = 0, none = 0, empty = 0, files = 0;
  for (auto _ : state) {
    bytes = pads = silk = none = empty = files = 0;
    for (const auto& p : footprint_files()) {
      auto text = zw::platform::read_utf8_file(p, 16u << 20);
      if (!text) continue;
      ++files;
      bytes += text->size();
      auto fp = zw::hero::parse_kicad_footprint(*text);
      if (!fp) {
        ++none;
        continue;
      }
      if (fp->pads.empty() && fp->silk.empty()) ++empty;
      pads += fp->pads.size();
      silk += fp->silk.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["files"] = static_cast<double>(files);
  state.counters["pads"] = static_cast<double>(pads);
  state.counters["silk"] = static_cast<double>(silk);
  state.counters["files_giving_none"] = static_cast<double>(none);
  state.counters["without_pads_or_silk"] = static_cast<double>(empty);
}

constexpr std::uint32_t kVertices = 500'000;

// A model of kVertices float positions under one translated, scaled node, written once.
const fs::path& big_model() {
  static const fs::path path = [] {
    zw::hero::GlbFile glb;
    glb.bin.resize(std::size_t{kVertices} * 12);
    std::uint32_t x = 2463534242u;
    for (std::size_t i = 0; i < std::size_t{kVertices} * 3; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      const float f = static_cast<float>(x % 10000) / 1000.0f;
      std::memcpy(glb.bin.data() + i * 4, &f, 4);
    }
    glb.json = zw::Json::parse(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
      "nodes":[{"mesh":0,"translation":[1,2,3],"scale":[0.5,0.5,0.5]}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":500000,"type":"VEC3"}],
      "bufferViews":[{"buffer":0,"byteLength":6000000}],"buffers":[{"byteLength":6000000}]})");
    fs::path p = fs::temp_directory_path() / ("zorv-hero-bench-" + std::to_string(::getpid()) + ".glb");
    std::ofstream(p, std::ios::binary) << zw::hero::write_glb(glb).value();
    // The handler keeps its own copy of the name: the static path may be gone when it runs.
    static char name[4096];
    std::snprintf(name, sizeof name, "%s", p.c_str());
    std::atexit([] { ::unlink(name); });
    return p;
  }();
  return path;
}

// Both GLB loops allocate tens of MiB an iteration; on a machine whose page faults are slow the
// kernel's share would swamp what is compared, so freed memory stays with the process for both.
void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void BM_GlbBareTransform(benchmark::State& state) {
  keep_freed_memory();
  const fs::path& file = big_model();
  const double m[3][4] = {{0.5, 0, 0, 1}, {0, 0.5, 0, 2}, {0, 0, 0.5, 3}};
  for (auto _ : state) {
    auto bytes = zw::platform::read_file_bytes(file).value();
    // The BIN chunk is the file's tail.
    const char* bin = bytes.data() + bytes.size() - std::size_t{kVertices} * 12;
    std::vector<std::array<double, 3>> out;
    out.reserve(kVertices);
    for (std::uint32_t i = 0; i < kVertices; ++i) {
      float v[3];
      std::memcpy(v, bin + std::size_t{i} * 12, 12);
      std::array<double, 3> p;
      for (int r = 0; r < 3; ++r) p[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2] + m[r][3];
      out.push_back(p);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["points"] = kVertices;
}

void BM_GlbReadAndCollectPoints(benchmark::State& state) {
  keep_freed_memory();
  const fs::path& file = big_model();
  std::size_t points = 0;
  for (auto _ : state) {
    auto bytes = zw::platform::read_file_bytes(file).value();
    auto glb = zw::hero::read_glb(bytes).value();
    auto p = zw::hero::collect_mesh_points(glb).value();
    points = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.counters["points"] = static_cast<double>(points);
}

}  // namespace

BENCHMARK(BM_KicadCountBrackets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KicadParseFootprints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GlbBareTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbReadAndCollectPoints)->Unit(benchmark::kMillisecond);
