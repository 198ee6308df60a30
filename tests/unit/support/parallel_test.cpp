// The fan-out helper: a slow consumer of results does not let the workers run ahead of it, so
// the results held at one time stay bounded by the number of workers.
#include "support/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zw {
namespace {

TEST(ParallelForEach, WorkersWaitWhileTheirResultsWait) {
  const std::vector<int> items(200, 0);
  constexpr std::size_t kWorkers = 5;
  std::atomic<std::size_t> produced{0};
  std::size_t consumed = 0;
  std::size_t most_ahead = 0;
  parallel_for_each(
      items, kWorkers, [&](int) { return static_cast<int>(++produced); },
      [&](std::size_t, Result<int> r) {
        ASSERT_TRUE(r.has_value());
        // Results produced but not yet handed back: at most the ones waiting plus one in hand
        // per worker.
        const std::size_t ahead = produced.load() - consumed;
        if (ahead > most_ahead) most_ahead = ahead;
        ++consumed;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      });
  EXPECT_EQ(consumed, items.size());
  EXPECT_LE(most_ahead, 2 * kWorkers + 1);
}

TEST(ParallelForEach, EveryItemOnceWithOneWorker) {
  const std::vector<int> items = {1, 2, 3, 4, 5, 6, 7};
  std::vector<int> seen(items.size(), 0);
  parallel_for_each(
      items, 1, [](int v) { return v * 10; },
      [&](std::size_t i, Result<int> r) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, items[i] * 10);
        ++seen[i];
      });
  EXPECT_EQ(seen, std::vector<int>(items.size(), 1));
}

}  // namespace
}  // namespace zw
