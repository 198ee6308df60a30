/*
 * Caps request limits and sleeps by the time left on a monotonic clock, and runs GETs under a
 * given limit. The limits, the pauses and the passed check share one calculation of the time left,
 * which reads the clock afresh whenever there is a deadline. The two GET wrappers share one helper
 * and differ only in how they hand back an error.
 */
#include "commands/common/deadline_wait.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

namespace zw {

namespace {

using std::chrono::milliseconds;

}  // namespace

DeadlineWait DeadlineWait::within(platform::Clock& clock, std::optional<Duration> budget) {
  if (!budget) return DeadlineWait(clock, std::nullopt);
  return DeadlineWait(clock, clock.monotonic() + platform::clamp_duration(*budget));
}

// The start is read here, so elapsed time counts from construction even when the deadline was
// fixed earlier.
DeadlineWait::DeadlineWait(platform::Clock& clock, std::optional<MonoTime> deadline)
    : clock_(clock), start_(clock.monotonic()), deadline_(deadline) {}

DeadlineWait::Duration DeadlineWait::elapsed() const {
  const MonoTime now = clock_.monotonic();
  return now <= start_ ? Duration::zero() : Duration(now - start_);
}

std::optional<DeadlineWait::Duration> DeadlineWait::left() const {
  if (!deadline_) return std::nullopt;
  const MonoTime now = clock_.monotonic();
  return now >= *deadline_ ? Duration::zero() : Duration(*deadline_ - now);
}

bool DeadlineWait::passed() const {
  const std::optional<Duration> rest = left();
  return rest && *rest == Duration::zero();
}

milliseconds DeadlineWait::request_limit(milliseconds wanted, milliseconds floor) const {
  milliseconds limit = wanted;
  if (const std::optional<Duration> rest = left())
    // Rounded up, so a request given all the time left does not end just before the deadline.
    limit = std::min(limit, std::chrono::ceil<milliseconds>(*rest));
  // The floor is applied last and so wins over the deadline: with 30 s wanted, 400 ms left and a
  // floor of 1 s, the limit drops to 400 ms and then rises to 1 s.
  return std::max(limit, floor);
}

bool DeadlineWait::pause(Duration pause) {
  const std::optional<Duration> rest = left();
  if (rest && *rest == Duration::zero()) return false;
  clock_.sleep_for(rest ? std::min(*rest, pause) : pause);
  return true;
}

namespace {

Result<JsonReply> get_within(const ApiClient& client, ApiPath api_path, milliseconds limit) {
  const std::string_view path = api_path.text();
  Result<JsonReply> got = client.get_json(api_path, limit);
  if (got) return got;
  // The client marks a request that outlived its limit by this lead word on the innermost link.
  if (got.error().innermost().starts_with("timed out: ")) {
    // Whole seconds, rounded down but at least 1: 2500 ms reads as 2 s, and 400 ms as 1 s instead
    // of 0.
    const auto seconds = std::max<milliseconds::rep>(1, limit.count() / 1000);
    return Error(fmt::format("GET {} gave no answer within {} s", path, seconds));
  }
  return got;
}

std::expected<JsonReply, std::string> as_text_error(Result<JsonReply> got) {
  if (got) return std::move(*got);
  return std::unexpected(got.error().text());
}

}  // namespace

Result<JsonReply> get_json_within(const ApiClient& client, const ApiPath& path, milliseconds limit) {
  return get_within(client, path, limit);
}

std::expected<JsonReply, std::string> get_within_time_limit(const ApiClient& client, const RequestPath& path,
                                                            milliseconds limit) {
  return as_text_error(get_within(client, path, limit));
}

}  // namespace zw
