#pragma once
// The stop-point driver: one clean run of a verb counts its durable steps K (from the step log);
// then, for each N from 1 to K, the verb is stopped just before and just after step N, the
// invariants are checked, the healing commands run, the invariants are checked again, and the
// end state is compared with the clean run's. Each case runs in a home of its own; cases run a
// few at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "support/cli_run.h"
#include "support/temp_home.h"

namespace zw::test::crash {

// The exit status of a process ended at a stop point.
inline constexpr int kStopped = 86;

struct Stop {
  unsigned long step = 0;  // 0: the clean run
  bool after = false;
  std::string text() const { return step == 0 ? "clean" : fmt::format("{}:{}", after ? "after" : "before", step); }
};

// The step log of a run: one line per step, "N<TAB>kind<TAB>path".
inline std::vector<std::string> read_steps(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(log).value_or(""));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// One case's world: its home, and how to run the program in it.
struct World {
  TempHome home;
  std::map<std::string, std::string> notes;  // what the after-stop check leaves for the after-heal one
  std::shared_ptr<void> context;             // the family's own (e.g. a wiki of the case's own)
  std::function<CliRun(const World&)> runner;  // a CliRun for this home (wiki, store, cwd)
  std::filesystem::path step_log() const { return home.path() / "steps.log"; }

  CliResult run(const std::vector<std::string>& args) const { return runner(*this).run(args); }
  CliResult run_stopped(const std::vector<std::string>& args, const Stop& stop) const {
    CliRun r = runner(*this);
    r.env("ZORV_WIKI_TEST_STEP_LOG", step_log().string());
    if (stop.step != 0)
      r.env("ZORV_WIKI_TEST_STOP_AT", fmt::format("{}:{}", stop.after ? "after" : "before", stop.step));
    return r.run(args);
  }
};

// A verb of a family, with the checks that family makes.
struct VerbCase {
  std::string name;
  std::function<void(World&)> setup;  // the state before the verb (clean runs)
  std::vector<std::string> args;      // the verb
  // The commands that heal a stopped run, in order (their exit status is not judged, only that
  // they were not killed).
  std::vector<std::vector<std::string>> heal;
};

struct Family {
  // The state of the world as compared between a healed run and the clean run.
  std::function<std::string(const World&)> snapshot;
  // Invariants right after the stop, and after the heal; each reports through EXPECT_*.
  std::function<void(World&, const VerbCase&)> after_stop;
  std::function<void(World&, const VerbCase&, const CliResult& first_heal)> after_heal;
  std::function<void(World&)> make_world;  // sets the runner
  unsigned parallel = 4;
};

struct Outcome {
  unsigned long steps = 0;
  std::size_t cases = 0;
};

// Runs the whole table for one verb; returns its step count.
inline Outcome run_verb(const Family& family, const VerbCase& verb) {
  Outcome outcome;
  std::string clean_end;
  {
    World w;
    family.make_world(w);
    verb.setup(w);
    std::filesystem::remove(w.step_log());
    const CliResult r = w.run_stopped(verb.args, Stop{});
    EXPECT_NE(r.status, kStopped) << r;
    EXPECT_EQ(r.term_signal, 0) << r;
    outcome.steps = read_steps(w.step_log()).size();
    clean_end = family.snapshot(w);
    EXPECT_GT(outcome.steps, 0u) << verb.name << ": the clean run counted no step\n" << r;
  }

  std::vector<Stop> stops;
  for (unsigned long n = 1; n <= outcome.steps; ++n) {
    stops.push_back(Stop{n, false});
    stops.push_back(Stop{n, true});
  }
  outcome.cases = stops.size();
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < stops.size(); i = next++) {
      const Stop& stop = stops[i];
      World w;
      family.make_world(w);
      verb.setup(w);
      std::filesystem::remove(w.step_log());
      const CliResult stopped = w.run_stopped(verb.args, stop);
      const std::vector<std::string> steps = read_steps(w.step_log());
      std::string named = steps.size() >= stop.step && stop.step > 0 ? steps[stop.step - 1] : "(no such step)";
      SCOPED_TRACE(fmt::format("{} stopped {} at [{}]", verb.name, stop.text(), named));
      EXPECT_EQ(stopped.term_signal, 0) << stopped;
      family.after_stop(w, verb);
      std::filesystem::remove(w.step_log());
      std::optional<CliResult> first;
      for (const auto& heal : verb.heal) {
        CliResult h = w.run(heal);
        EXPECT_EQ(h.term_signal, 0) << h;
        EXPECT_NE(h.status, kStopped) << h;
        if (!first) first = std::move(h);
      }
      family.after_heal(w, verb, first.value_or(CliResult{}));
      EXPECT_EQ(family.snapshot(w), clean_end) << "the healed end state differs from the clean run's";
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < family.parallel; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  return outcome;
}

// Runs one verb of a family and prints its figures: the step count, the stopped runs, the time.
inline void run_and_report(std::string_view family_name, const Family& family, const VerbCase& verb) {
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = run_verb(family, verb);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("%.*s verb '%s': %lu steps, %zu stopped runs, %lld ms\n", static_cast<int>(family_name.size()),
              family_name.data(), verb.name.c_str(), o.steps, o.cases, static_cast<long long>(ms.count()));
}

// A test name made of a verb's name.
inline std::string test_name(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace zw::test::crash
