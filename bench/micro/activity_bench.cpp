// The activity feed's human view of a large feed: P pages and 10 P commits spread over them
// (5,000 x 50,000 and 20,000 x 200,000). Each commit is looked at once, so the view grows with
// the reply, not with pages times commits.
#include <benchmark/benchmark.h>

#include <fmt/core.h>

#include "commands/activity/activity_run.h"
#include "support/json.h"

namespace {

zw::Json make_feed(std::size_t pages) {
  zw::Json reply = zw::Json::object();
  reply["handle"] = "ada";
  reply["total"] = pages * 10;
  reply["range"] = zw::Json{{"since", "2026-01-01T00:00:00Z"}, {"until", "2026-01-07T23:59:59Z"}};
  zw::Json list = zw::Json::array();
  for (std::size_t i = 0; i < pages; ++i)
    list.push_back(zw::Json{{"page", fmt::format("acme/board-{}", i)}, {"count", 10}, {"title", "Board"}});
  reply["pages"] = std::move(list);
  zw::Json commits = zw::Json::array();
  for (std::size_t i = 0; i < pages * 10; ++i)
    commits.push_back(zw::Json{{"page", fmt::format("acme/board-{}", (i * 7919) % pages)},
                               {"committed_at", "2026-01-02T09:30:00Z"},
                               {"short", "abc1234"},
                               {"title", "Fix pads"}});
  reply["commits"] = std::move(commits);
  return reply;
}

void BM_ActivityFeedLines(benchmark::State& state) {
  const zw::Json reply = make_feed(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(zw::activity::feed_lines(reply));
}
BENCHMARK(BM_ActivityFeedLines)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace
