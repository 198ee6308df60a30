#pragma once
// `part watch` and `part status --wait`: one follower thread per request and one for a batch poll
// the wiki until their parts end; the watcher prints each change as one line and ends with a
// status that says how the parts ended.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/common/deadline_wait.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::part {

// Where one part stands, and the exit status it leads to.
enum class PartOutcome : std::uint8_t { Built = 0, CannotBuild = 1, NeedsReview = 2, DeadlinePassed = 3, NotEnded = 255 };

// One change of one part, as a follower reports it.
struct ChangeLine {
  std::string mpn;
  std::string key;  // "{state}|{deadline_passed}|{page link}": a new key prints a new line
  std::string text;
  Json json;
  PartOutcome outcome = PartOutcome::NotEnded;
};

// An unbounded many-to-one queue of change lines. It closes when the last sender is dropped.
class ChangeChannel {
 public:
  explicit ChangeChannel(std::size_t senders) : senders_(senders) {}
  void send(ChangeLine line);
  void drop_sender();
  // The next line; nothing once every sender is gone and the queue is empty.
  std::optional<ChangeLine> receive();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<ChangeLine> queue_;
  std::size_t senders_;
};

// What one follower works with. The client is the command's own, shared by reference: its
// transport gives every concurrent request its own handle.
struct FollowerSettings {
  const ApiClient& client;
  std::string base;
  std::string id;       // as it was passed
  std::uint64_t wait = 0;  // seconds a status poll asks the wiki to hold it; 0 for plain polls
  std::optional<platform::Clock::MonoTime> deadline;
  platform::Clock& clock;
  // Added to `wait` as each request's time limit, so a connection dropped while the wiki holds
  // the request cannot hang the follower. The time left to the deadline caps the sum.
  std::chrono::milliseconds slack{60000};
  // The least time limit of a request: with less time left no request is sent.
  std::chrono::milliseconds least_limit{1000};
  // The user's --timeout in minutes, named when the wait ends at it.
  std::optional<std::uint64_t> timeout_minutes;
};

// How a follower ended: its outcomes, and when it stopped at the deadline because the wiki gave
// no good answer, why.
struct FollowEnd {
  std::vector<PartOutcome> outcomes;
  std::string unanswered;
};

using FollowResult = Result<FollowEnd>;

// One GET of `address`, its time limit `wanted` capped by the time left to the deadline; a
// transport error, a 429 or a status of 500 or more is sent again 5 s later (never past the
// deadline), up to 11 times, and the last error or reply then returned.
Result<JsonReply> long_poll_json(const ApiClient& client, const ApiPath& address, DeadlineWait& deadline,
                                 std::chrono::milliseconds wanted,
                                 std::chrono::milliseconds least_limit = std::chrono::seconds(1));

FollowResult follow_request_task(const FollowerSettings& settings, ChangeChannel& channel);
FollowResult follow_batch_task(const FollowerSettings& settings, ChangeChannel& channel);

ChangeLine request_change_line(const Json& record, std::string_view base);
ChangeLine batch_item_line(const Json& entry, std::string_view base);
ChangeLine outcome_line(std::string mpn, std::string label, std::string_view text, PartOutcome outcome,
                        std::string page_link, std::string reason, bool deadline_passed);

// "{label}: HTTP {status}", then ": {error}" when the reply has a non-empty `error` text.
Error http_error_line(std::string_view label, std::uint16_t status, const Json& body);

// What the watcher takes from the process: its printer, the clock of the deadline and of every
// sleep, the output mode, and the slack and least value of the followers' time limits.
struct WatchIo {
  output::Printer printer;
  platform::Clock& clock;
  bool json_mode = false;
  std::chrono::milliseconds slack{60000};
  std::chrono::milliseconds least_limit{1000};
};

// The watch over `io`: prints the change lines and then the error and timeout lines, and returns
// the exit status (0 all built, 1 a follower failed, 3 cannot build, 4 review, 5 deadline passed,
// 6 run out).
int watch_with(WatchIo& io, const ApiClient& client, std::string_view base, const std::vector<std::string>& ids,
               const std::optional<std::string>& batch, std::optional<std::uint64_t> timeout);

}  // namespace zw::part
