// SHA-256 integrity strings: a large file read in 1 MiB pieces, side by side with
// `openssl dgst -sha256` and coreutils `sha256sum` run as whole processes on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/integrity.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = std::size_t{256} << 20;

// One 256 MiB file of varied bytes, made once per run and removed at exit.
const fs::path& big_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("zorv-integrity-bench-" + std::to_string(::getpid()));
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    std::uint32_t x = 2463534242u;
    for (std::size_t done = 0; f != nullptr && done < kFileBytes; done += chunk.size()) {
      for (auto& b : chunk) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<unsigned char>(x);
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    if (f != nullptr) std::fclose(f);
    std::atexit([] {
      std::error_code ec;
      fs::remove(big_file(), ec);
    });
    return p;
  }();
  return path;
}

long max_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

void BM_Sha256FileHex(benchmark::State& state) {
  const fs::path& file = big_file();
  (void)zw::sha256_file_hex(file);  // warm the page cache and load libcrypto
  const long rss_before = max_rss_kib();
  for (auto _ : state) {
    auto digest = zw::sha256_file_hex(file);
    if (!digest) state.SkipWithError(digest.error().text().c_str());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  // Growth of the peak resident size while hashing: the one read buffer, whatever the file size.
  state.counters["peak_rss_growth_kib"] = static_cast<double>(max_rss_kib() - rss_before);
}
BENCHMARK(BM_Sha256FileHex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A reference tool run as a child with its output discarded.
void run_tool(benchmark::State& state, std::vector<std::string> argv) {
  argv.push_back(big_file().string());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
      state.SkipWithError("could not start the reference tool");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
void BM_OpensslDgst(benchmark::State& state) { run_tool(state, {"openssl", "dgst", "-sha256"}); }
void BM_Sha256sum(benchmark::State& state) { run_tool(state, {"sha256sum"}); }
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Small in-memory digests (reply bodies, signed texts).
void BM_Sha256Hex(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(zw::sha256_hex(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256Hex)->Arg(71)->Arg(64 << 10);

}  // namespace
