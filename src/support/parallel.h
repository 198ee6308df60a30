#pragma once
// Fan-out over a list: a few worker threads take the items in list order; each result is handed
// back on the calling thread, one at a time, in completion order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"

namespace zw {

namespace parallel_detail {

template <class R>
struct AsResult {
  using type = Result<R>;
};
template <class R>
struct AsResult<Result<R>> {
  using type = Result<R>;
};

// Runs `fn(item)`; an exception becomes an Error result (and so does a plain value type's
// failure to be produced).
template <class Work, class Item>
auto run_one(Work& fn, const Item& item) {
  using Raw = std::invoke_result_t<Work&, const Item&>;
  using Out = typename AsResult<Raw>::type;
  try {
    if constexpr (std::is_void_v<Raw>) {
      fn(item);
      return Out{};
    } else {
      return Out(fn(item));
    }
  } catch (const std::exception& e) {
    return Out(Error(e.what()));
  } catch (...) {
    return Out(Error("unknown exception"));
  }
}

}  // namespace parallel_detail

// At most `workers` threads (at least one) run `fn(item)` over `items` (a random-access range),
// taking the items in list order. `on_result(index, result)` runs on the calling thread for each
// item in completion order; an exception thrown by `fn` reaches it as an Error result. A worker
// takes no item while `workers` results wait for `on_result`, so a slow `on_result` holds at most
// about twice `workers` results in memory. Returns once every worker has joined. `on_result` must
// not throw.
template <class Range, class Work, class Done>
void parallel_for_each(const Range& items, std::size_t workers, Work fn, Done on_result) {
  using Item = std::remove_cvref_t<decltype(*std::begin(items))>;
  using Out = decltype(parallel_detail::run_one(fn, std::declval<const Item&>()));
  const std::size_t count = static_cast<std::size_t>(std::size(items));
  if (count == 0) return;
  if (workers == 0) workers = 1;
  if (workers > count) workers = count;

  std::mutex m;
  std::condition_variable ready;
  std::condition_variable room;
  std::deque<std::pair<std::size_t, Out>> done;
  std::size_t next = 0;
  // The most results that may wait before a worker takes another item.
  std::size_t waiting_cap = workers;

  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(m);
        room.wait(lock, [&] { return next >= count || done.size() < waiting_cap; });
        if (next >= count) return;
        index = next++;
      }
      Out result = parallel_detail::run_one(fn, *(std::begin(items) + static_cast<std::ptrdiff_t>(index)));
      {
        std::lock_guard lock(m);
        done.emplace_back(index, std::move(result));
      }
      ready.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(worker);
    } catch (...) {
      break;  // fewer threads than asked; the ones running take every item
    }
  }
  if (threads.empty()) {
    // No thread: this one does every item before any result is handed back.
    waiting_cap = count;
    worker();
  }

  for (std::size_t delivered = 0; delivered < count; ++delivered) {
    std::optional<std::pair<std::size_t, Out>> item;
    {
      std::unique_lock lock(m);
      ready.wait(lock, [&] { return !done.empty(); });
      item.emplace(std::move(done.front()));
      done.pop_front();
    }
    room.notify_one();
    on_result(item->first, std::move(item->second));
  }
  for (auto& t : threads) t.join();
}

}  // namespace zw
