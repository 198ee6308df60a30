/*
 * Implements the operating system's clock and a hand-driven one behind the same interface. Both
 * pass sleeps through clamp_duration, so a negative or huge request behaves alike in either. The
 * fake moves wall and monotonic time by the same amount under one mutex.
 */
#include "platform/clock.h"

#include <thread>

namespace zw::platform {

Clock::Duration clamp_duration(Clock::Duration d) {
  if (d < Clock::Duration::zero()) return Clock::Duration::zero();
  // The limit is 876,600 hours, about 3.16e18 nanoseconds, below the signed 64-bit maximum of
  // about 9.22e18, so the cast cannot overflow.
  if (d > kMaxDuration) return std::chrono::duration_cast<Clock::Duration>(kMaxDuration);
  return d;
}

namespace {

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(clamp_duration(d)); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(WallTime start) : wall_(start) {}

Clock::WallTime FakeClock::now() const {
  std::lock_guard<std::mutex> g(m_);
  return wall_;
}

Clock::MonoTime FakeClock::monotonic() const {
  std::lock_guard<std::mutex> g(m_);
  return mono_;
}

void FakeClock::sleep_for(Duration d) {
  d = clamp_duration(d);
  std::lock_guard<std::mutex> g(m_);
  sleeps_.push_back(d);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += d;
}

// Leaves sleeps_ alone, unlike sleep_for, so that list holds only requested sleeps. A negative
// step becomes zero, so time cannot run backwards.
void FakeClock::advance(Duration d) {
  d = clamp_duration(d);
  std::lock_guard<std::mutex> g(m_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += d;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> g(m_);
  return sleeps_;
}

}  // namespace zw::platform
