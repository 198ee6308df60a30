// Package file selection and packing against `tar czf`, and ignore matching against
// `git check-ignore --no-index --stdin`, on the same input in the same run.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "commands/pkg/lint_settings.h"
#include "core/lint/lint.h"
#include "core/package_files/ignore.h"
#include "core/package_files/package_files.h"

namespace {

namespace fs = std::filesystem;

// Generates file trees and ignore rules in temporary folders, then times packing, ignore matching
// and linting beside tar, git and a bare read of the same data. The pack tree is one static shared
// by the packing, lint and read benchmarks, so anything added to it has to be removed before the
// next one runs. The ignore benchmarks also compare each verdict with git's after the timing loop
// and publish the number of differences as a counter. Fixed random seeds keep the inputs the same
// from run to run.
fs::path make_temp(const char* prefix) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a mutable string
  // that ends in them.
  std::string t = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(t.data())) std::abort();
  return t;
}

// 20,000 files of 10 KiB of compressible text (200 MiB), in 200 folders.
struct PackTree {
  fs::path root = make_temp("zorv-bench-pack-");
  // Archives go to a separate folder; inside root they would become part of the tree being packed
  // and read.
  fs::path out = make_temp("zorv-bench-out-");
  PackTree() {
    static const char* words[] = {"resistor", "capacitor", "footprint", "kicad", "pad", "net", "trace", "via",
                                  "silkscreen", "copper", "ground", "signal", "board", "layer", "drill", "mask"};
    std::mt19937 rng(42);
    std::string block;
    for (int d = 0; d < 200; ++d) {
      fs::create_directories(root / fmt::format("dir{:03}", d));
      for (int f = 0; f < 100; ++f) {
        block.clear();
        while (block.size() < 10240) {
          block += words[rng() % 16];
          block += (rng() % 8 == 0) ? '\n' : ' ';
          block += std::to_string(rng() % 1000);
          block += ' ';
        }
        // The loop above overshoots by part of a word, so the block is cut to give each file
        // exactly 10,240 bytes.
        block.resize(10240);
        std::ofstream(root / fmt::format("dir{:03}/file{:03}.txt", d, f), std::ios::binary) << block;
      }
    }
  }
  ~PackTree() {
    fs::remove_all(root);
    fs::remove_all(out);
  }
};

// Built on the first call and kept until exit, so the cost of writing 20,000 files is paid once
// and outside the timing loops.
PackTree& pack_tree() {
  static PackTree t;
  return t;
}

void BM_PackCollect(benchmark::State& state) {
  auto& t = pack_tree();
  zw::Json manifest = zw::Json::object();
  fs::path out = t.out / "ours.tgz";
  for (auto _ : state) {
    auto r = zw::collect_package_files(t.root, "bench", "1.0.0", manifest, out, {});
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Archive size is reported next to the time, because a faster packer may simply compress less;
  // the tar benchmark reports the same counter.
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_PackCollect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PackTarCzf(benchmark::State& state) {
  auto& t = pack_tree();
  fs::path out = t.out / "tar.tgz";
  std::string cmd = fmt::format("tar czf '{}' -C '{}' .", out.native(), t.root.native());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
// Wall time is used because tar runs as a child process, whose work does not show in this
// process's CPU time.
BENCHMARK(BM_PackTarCzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// 200 rules of every kind and 100,000 paths that hit them at all depths.
struct IgnoreInput {
  std::string rules;
  std::vector<std::string> paths;
  fs::path repo = make_temp("zorv-bench-ignore-");
  IgnoreInput() {
    for (int i = 0; i < 40; ++i) rules += fmt::format("*.ext{}\n", i);
    for (int i = 0; i < 40; ++i) rules += fmt::format("name{}\n", i);
    for (int i = 0; i < 20; ++i) rules += fmt::format("/top{}\n", i);
    for (int i = 0; i < 20; ++i) rules += fmt::format("doc{}/*.md\n", i);
    for (int i = 0; i < 40; ++i) rules += fmt::format("build{}/\n", i);
    // These must follow the *.ext rules, since the last matching rule wins: keep5.ext5 is first
    // ignored by *.ext5 and then brought back, while f5.ext5 stays ignored.
    for (int i = 0; i < 20; ++i) rules += fmt::format("!keep{}.ext{}\n", i, i);
    for (int i = 0; i < 10; ++i) rules += fmt::format("**/cache{}\n", i);
    for (int i = 0; i < 10; ++i) rules += fmt::format("src{}/**/gen{}\n", i, i);
    std::mt19937 rng(7);
    auto seg = [&]() -> std::string {
      // The range is wider than that of the rules, so some names miss: name12 hits a rule and
      // name45 does not.
      int i = static_cast<int>(rng() % 60);
      // Values 7 and 8 reach the default, so about two segments in nine are plain folders that no
      // rule names.
      switch (rng() % 9) {
        case 0: return fmt::format("name{}", i);
        case 1: return fmt::format("top{}", i % 30);
        case 2: return fmt::format("doc{}", i % 30);
        case 3: return fmt::format("build{}", i);
        case 4: return fmt::format("cache{}", i % 15);
        case 5: return fmt::format("src{}", i % 15);
        case 6: return fmt::format("gen{}", i % 15);
        default: return fmt::format("d{}", i);
      }
    };
    auto leaf = [&]() -> std::string {
      int i = static_cast<int>(rng() % 60);
      switch (rng() % 6) {
        // Only keep0 to keep19 have a negation, so keep22.ext22 stays ignored by *.ext22.
        case 0: return fmt::format("keep{}.ext{}", i % 25, i % 25);
        case 1: return fmt::format("f{}.ext{}", i, i);
        case 2: return fmt::format("n{}.md", i);
        case 3: return fmt::format("name{}", i);
        default: return fmt::format("file{}.c", i);
      }
    };
    for (int n = 0; n < 100000; ++n) {
      std::string p;
      // From 0 to 5 folders above the leaf, so rules anchored to the root are tried against both
      // top-level and deeper paths.
      int depth = static_cast<int>(rng() % 6);
      for (int d = 0; d < depth; ++d) p += seg() + "/";
      p += leaf();
      paths.push_back(std::move(p));
    }
    std::ofstream(repo / ".gitignore") << rules;
    std::ofstream list(repo / "paths.txt");
    for (const auto& p : paths) list << p << '\n';
    // git check-ignore needs a repository. The path list is still open here, but its stream is
    // flushed when the constructor returns, before a command reads it.
    std::string init = fmt::format("git -C '{}' init -q", repo.native());
    if (std::system(init.c_str()) != 0) std::abort();
  }
  ~IgnoreInput() { fs::remove_all(repo); }
};

IgnoreInput& ignore_input() {
  static IgnoreInput in;
  return in;
}

void BM_IgnoreOurs(benchmark::State& state) {
  auto& in = ignore_input();
  zw::IgnoreStack stack;
  std::vector<zw::IgnorePattern> patterns;
  zw::parse_ignore_text(in.rules, patterns);
  zw::push_ignore_frame(stack, in.repo, std::move(patterns));
  // Full paths are joined ahead of time so that the loop measures matching and not path building.
  std::vector<fs::path> full;
  full.reserve(in.paths.size());
  for (const auto& p : in.paths) full.push_back(in.repo / p);
  std::size_t ignored = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass and not the sum over iterations.
    ignored = 0;
    for (const auto& p : full) ignored += zw::is_path_ignored(stack, p, false);
  }
  // Same verdict as git on every path.
  std::string cmd = fmt::format("cd '{}' && git check-ignore --no-index --stdin < paths.txt", in.repo.native());
  // git prints only the paths it ignores, so a path absent from this set counts as not ignored.
  std::set<std::string> git_ignored;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      git_ignored.insert(l);
    }
    ::pclose(f);
  }
  std::size_t differ = 0;
  for (std::size_t i = 0; i < in.paths.size(); ++i)
    differ += zw::is_path_ignored(stack, full[i], false) != (git_ignored.count(in.paths[i]) > 0);
  state.counters["ignored"] = static_cast<double>(ignored);
  state.counters["differ_from_git"] = static_cast<double>(differ);
  // Exactly one frame was pushed above, which is what makes index 0 valid.
  state.counters["set_fallbacks"] = static_cast<double>(stack.frames[0].matcher.fallbacks());
}
BENCHMARK(BM_IgnoreOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Negations, re-included folders and nested ignore files, against git on the same tree: the
// nested files are on disk for git, and frames of one stack for us (outer before inner).
struct NestedIgnoreInput {
  // Each pair is a folder relative to the repository and the text of its ignore file; the empty
  // name stands for the root. The array order is also the order in which frames are pushed, so a
  // parent must come before its children.
  std::vector<std::pair<std::string, std::string>> files = {
      {"", "build\n!build/\n*.pem\n!certs\n*.txt\n!docs\nlogs/\n!logs/keep.log\ntmp*\n!tmp-keep\n/out/\n"
           "!out/x.c\nsecret\n**/cache/\n!cache/\n*.md\n!README.md\n"},
      {"a", "!*.pem\n*.c\n!keep.c\ndocs/\n"},
      {"a/b", "!*.md\nsecret\n!*.c\n"},
      {"certs", "!server.pem\n"},
      {"docs", "!a.txt\n*.c\n"},
      {"tmp-keep", "!*\n"},
  };
  std::vector<std::string> paths;
  fs::path repo = make_temp("zorv-bench-nested-");
  NestedIgnoreInput() {
    std::mt19937 rng(11);
    const char* segs[] = {"build", "certs", "docs", "logs", "a", "b", "tmp1", "tmp-keep", "out", "cache", "d1", "d2"};
    // Some leaves, such as build and certs, share names with folders, so rules with and without a
    // trailing slash are tried on files as well.
    const char* leaves[] = {"x.pem", "server.pem", "a.txt", "keep.log", "r.md", "README.md",
                            "secret", "f.c", "keep.c", "x.c", "build", "certs"};
    std::set<std::string> seen;
    for (int n = 0; n < 20000; ++n) {
      std::string p;
      int depth = static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d) p += std::string(segs[rng() % 12]) + "/";
      p += leaves[rng() % 12];
      // The set receives a copy and p is moved only after a successful insert. Duplicates are
      // dropped, so the list may hold fewer than 20,000 paths, which is why the count is
      // published.
      if (seen.insert(p).second) paths.push_back(std::move(p));
    }
    for (const auto& [dir, text] : files) {
      fs::create_directories(repo / dir);
      std::ofstream(repo / dir / ".gitignore") << text;
    }
    std::ofstream list(repo / "paths.txt");
    for (const auto& p : paths) list << p << '\n';
    std::string init = fmt::format("git -C '{}' init -q", repo.native());
    if (std::system(init.c_str()) != 0) std::abort();
  }
  ~NestedIgnoreInput() { fs::remove_all(repo); }
};

void BM_IgnoreNestedAndNegatedAgainstGit(benchmark::State& state) {
  static NestedIgnoreInput in;
  zw::IgnoreStack stack;
  for (const auto& [dir, text] : in.files) {
    std::vector<zw::IgnorePattern> patterns;
    zw::parse_ignore_text(text, patterns);
    // Joining an empty name would add a trailing slash to the path, so the root frame uses the
    // repository path itself.
    zw::push_ignore_frame(stack, dir.empty() ? in.repo : in.repo / dir, std::move(patterns));
  }
  std::vector<fs::path> full;
  for (const auto& p : in.paths) full.push_back(in.repo / p);
  std::size_t ignored = 0;
  for (auto _ : state) {
    ignored = 0;
    for (const auto& p : full) ignored += zw::is_path_ignored(stack, p, false);
  }
  std::string cmd = fmt::format("cd '{}' && git check-ignore --no-index --stdin < paths.txt", in.repo.native());
  std::set<std::string> git_ignored;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      git_ignored.insert(l);
    }
    ::pclose(f);
  }
  std::size_t differ = 0;
  for (std::size_t i = 0; i < in.paths.size(); ++i) {
    const bool ours = zw::is_path_ignored(stack, full[i], false);
    const bool git = git_ignored.count(in.paths[i]) > 0;
    if (ours != git) {
      // Only the first ten differences are printed, while the counter covers all of them.
      if (differ < 10) std::fprintf(stderr, "differs from git: %s (ours %d, git %d)\n", in.paths[i].c_str(), ours, git);
      ++differ;
    }
  }
  state.counters["paths"] = static_cast<double>(in.paths.size());
  state.counters["ignored"] = static_cast<double>(ignored);
  state.counters["differ_from_git"] = static_cast<double>(differ);
}
BENCHMARK(BM_IgnoreNestedAndNegatedAgainstGit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IgnoreGitCheckIgnore(benchmark::State& state) {
  auto& in = ignore_input();
  std::string cmd =
      fmt::format("cd '{}' && git check-ignore --no-index --stdin < paths.txt > /dev/null", in.repo.native());
  for (auto _ : state) {
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, in which 256 means exit code 1. git uses that code when
    // no path is ignored, which is not a failure.
    if (rc != 0 && rc != 256) state.SkipWithError("git check-ignore failed");
  }
}
BENCHMARK(BM_IgnoreGitCheckIgnore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The linter over the packing tree, against reading every file of it whole in walk order; run
// side by side, their ratio is the linter's cost over the bare read.
zw::Manifest app_manifest() { return zw::Manifest{"package.json", zw::Json{{"type", "app"}, {"slug", "bench"}}}; }

void lint_tree(benchmark::State& state, const fs::path& root) {
  zw::Manifest m = app_manifest();
  zw::LintSettings settings = zw::default_lint_settings();
  // No validators: an empty search path, so no program is started.
  settings.program_path = (root / ".no-programs").native();
  std::size_t issues = 0;
  for (auto _ : state) {
    auto out = zw::lint_package(root, m, settings);
    // Holds the count of the last pass, so the counter does not grow with the number of
    // iterations.
    issues = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["issues"] = static_cast<double>(issues);
}

void read_tree(benchmark::State& state, const fs::path& root) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    // The walk is repeated inside the loop because the linter also has to find its files on each
    // pass.
    std::vector<std::string> walked = zw::list_all_package_files(root);
    for (const auto& p : walked) {
      int fd = ::open((root / p).c_str(), O_RDONLY | O_CLOEXEC);
      // A file that cannot be opened is left out of the byte count and the pass goes on.
      if (fd < 0) continue;
      std::string text;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LintPackage(benchmark::State& state) { lint_tree(state, pack_tree().root); }
BENCHMARK(BM_LintPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareTreeRead(benchmark::State& state) { read_tree(state, pack_tree().root); }
BENCHMARK(BM_BareTreeRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same tree plus one 60 MiB file of lower-case hex and hyphens that ends in a container host:
// the host scan must stay linear.
struct HexFile {
  // Calling pack_tree here makes sure the tree exists before the extra file is written into it.
  fs::path path = pack_tree().root / "zz-hex.txt";
  HexFile() {
    std::mt19937 rng(3);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(60u << 20);
    while (s.size() < (60u << 20) - 64) s += (rng() % 9 == 0) ? '-' : hex[rng() % 16];
    // The fill stops 64 bytes short of 60 MiB and this tail is 36 bytes, so the file stays just
    // under that size. With the host at the very end, a scan has to cross all of the hex before it
    // finds it.
    s += " dev-0123456789abcdef.zorv-wiki.dev\n";
    std::ofstream(path, std::ios::binary) << s;
  }
  // Without the removal, later benchmarks over the shared tree would read an extra 60 MiB.
  ~HexFile() { fs::remove(path); }
};

void BM_LintPackageHex(benchmark::State& state) {
  // A local and not a static, so the file exists only while this benchmark runs; it is written
  // before timing begins.
  HexFile hex;
  lint_tree(state, pack_tree().root);
}
BENCHMARK(BM_LintPackageHex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BareTreeReadHex(benchmark::State& state) {
  // Writes the same bytes again from the same seed, so this read is a fair floor for the lint run
  // above.
  HexFile hex;
  read_tree(state, pack_tree().root);
}
BENCHMARK(BM_BareTreeReadHex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
