#pragma once
// Wall time, monotonic time and sleeping behind one interface, so waits and retries can be
// tested without really sleeping.
#include <chrono>
#include <mutex>
#include <vector>

namespace zw::platform {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonoTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
  // Sleeps for `d`, clamped to [0, 100 years].
  virtual void sleep_for(Duration d) = 0;
};

// The longest duration any clock arithmetic takes.
inline constexpr std::chrono::hours kMaxDuration{24 * 365 * 100 + 24 * 25};
// `d` clamped to [0, kMaxDuration].
Clock::Duration clamp_duration(Clock::Duration d);

// The operating system's clocks; sleeping really sleeps.
Clock& system_clock();

// A clock for tests: time stands still until advanced, and sleeping advances it at once.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime{std::chrono::seconds{1'700'000'000}});

  WallTime now() const override;
  MonoTime monotonic() const override;
  void sleep_for(Duration d) override;

  void advance(Duration d);
  // Every sleep requested so far, after clamping.
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex m_;
  WallTime wall_;
  MonoTime mono_{};
  std::vector<Duration> sleeps_;
};

}  // namespace zw::platform
