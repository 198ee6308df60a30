#pragma once
// A wait that ends at a deadline: every request's time limit and every pause between requests is
// capped by the time left, so nothing the wait does outlives it. The model build wait and the part
// request followers both wait this way.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "platform/clock.h"
#include "support/error.h"

namespace zw {

class DeadlineWait {
 public:
  using Duration = platform::Clock::Duration;
  using MonoTime = platform::Clock::MonoTime;

  // Ends `budget` from now (capped to the clock's longest duration); no deadline when empty.
  static DeadlineWait within(platform::Clock& clock, std::optional<Duration> budget);
  // Ends at `deadline`, a point on the clock's monotonic time; no deadline when empty.
  DeadlineWait(platform::Clock& clock, std::optional<MonoTime> deadline);

  platform::Clock& clock() const { return clock_; }
  Duration elapsed() const;
  // The time left, zero once the deadline has passed; nothing without a deadline.
  std::optional<Duration> left() const;
  bool passed() const;
  // A request's time limit: `wanted` capped by the time left, but never below `floor`, so a
  // request sent at the deadline still gets an answer from a wiki that answers at once.
  std::chrono::milliseconds request_limit(std::chrono::milliseconds wanted,
                                          std::chrono::milliseconds floor = std::chrono::seconds(1)) const;
  // Sleeps `pause`, or the time left when that is shorter. Once the deadline has passed it does
  // not sleep and says false.
  bool pause(Duration pause);

 private:
  platform::Clock& clock_;
  MonoTime start_;
  std::optional<MonoTime> deadline_;
};

// A GET abandoned when it outlives `limit`: the reply for any status, or the error, which reads
// "GET {path} gave no answer within {n} s" when the limit ran out.
Result<JsonReply> get_json_within(const ApiClient& client, const ApiPath& path, std::chrono::milliseconds limit);

// The same with the error as its text (the error's whole chain).
std::expected<JsonReply, std::string> get_within_time_limit(const ApiClient& client, const RequestPath& path,
                                                            std::chrono::milliseconds limit);

}  // namespace zw
