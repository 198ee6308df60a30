/*
 * Follows part requests and batches until they end or the time runs out, and reports state changes
 * as they arrive. watch_with starts one thread per request or batch; each thread polls the wiki,
 * turns records into change lines and sends those that differ from the last through a
 * ChangeChannel to the calling thread, which does the printing. The channel ends when its sender
 * count reaches zero, so each follower and the watcher itself must give up exactly one sender.
 * After that the threads are joined and their outcomes are folded into one exit status. One
 * deadline, fixed at the start, bounds all followers.
 */
#include "commands/part/part_watch.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/url.h"
#include "commands/part/part_display.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

using namespace std::chrono_literals;
using Duration = platform::Clock::Duration;

// At most this many followers ask the wiki to hold their polls.
constexpr std::size_t kMaxHeldPolls = 6;
// The longest wait asked of the wiki in one held poll; cycle_wait lowers it when the deadline is
// nearer.
constexpr std::uint64_t kHeldWaitSeconds = 50;
// Used in place of held polls when there are too many followers, so each of them asks about four
// times a minute.
constexpr Duration kPlainPollPause = 15s;
constexpr Duration kRetryPause = 5s;
// Retries after the first attempt, so one poll makes at most twelve requests. With the plain 5
// second pause that rides out about 55 seconds of failures plus the time of the requests; the
// count starts afresh with the next poll.
constexpr int kMaxRetries = 11;
// The least time between the starts of two cycles of one follower: a wiki or proxy that answers a
// held poll at once must not turn the follower into a tight loop.
constexpr Duration kLeastCycle = 1s;



// Lets a reader of the JSON output tell a missing value by null instead of by an empty string.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Drops a follower's sender when its thread function ends, however it ends.
struct SenderGuard {
  // Declared first in the thread function, so it is destroyed last: the follower's result or
  // failure is already stored when the count drops. A sender that was never dropped would leave
  // the watcher waiting for good.
  ChangeChannel& channel;
  ~SenderGuard() { channel.drop_sender(); }
};

// The wait a cycle asks for: none in the first cycle or for plain polls, and never past the deadline.
std::uint64_t cycle_wait(const FollowerSettings& s, bool first_cycle, const std::optional<Duration>& remaining) {
  // The first cycle asks for no wait so that the current state is shown at once, not only after a
  // change.
  if (first_cycle || s.wait == 0) return 0;
  if (!remaining) return s.wait;
  // Rounded down to whole seconds: with 12.7 seconds left the wait is 12, and with 0.4 left it is
  // 0, which makes a plain poll.
  const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*remaining).count());
  return std::min(s.wait, whole);
}

// What a request may take: the wait it asks the wiki for and the slack, capped by the time left.
Result<JsonReply> poll(const FollowerSettings& s, DeadlineWait& deadline, const ApiPath& address,
                       std::uint64_t wait) {
  // The time limit has to be longer than the wait, or the client would give up on a poll the wiki
  // is still rightly holding. A wait of 50 gives 50 seconds plus the slack.
  return long_poll_json(s.client, address, deadline, std::chrono::milliseconds(s.slack + std::chrono::seconds(wait)),
                        s.least_limit);
}

// Whether the deadline is reached: less time is left than the least time limit of a request, so no
// request is sent any more.
bool at_deadline(const FollowerSettings& s, const DeadlineWait& deadline) {
  // Without a deadline there is nothing left to run out, and this is false every time.
  const std::optional<Duration> left = deadline.left();
  return left && *left < s.least_limit;
}

// A poll that got no good answer, once the deadline is reached, ends the follower as not ended:
// why it did, for the watcher to tell, naming the user's limit. Nothing for a poll answered, or
// one before the deadline.
std::optional<std::string> unanswered_at_deadline(const FollowerSettings& s, const Result<JsonReply>& reply,
                                                  const DeadlineWait& deadline, std::string_view label) {
  // A 4xx other than 429 counts as answered; the caller then reports it as an error, deadline or
  // not.
  if (reply && reply->status != 429 && reply->status < 500) return std::nullopt;
  if (!at_deadline(s, deadline)) return std::nullopt;
  if (reply) return http_error_line(label, reply->status, reply->body).text();
  // Recognises a timed-out request by the wording of its error text. If that phrase changes where
  // the error is made, the message naming --timeout is no longer chosen and the raw text is shown.
  if (s.timeout_minutes && reply.error().text().find(" gave no answer within ") != std::string::npos)
    return fmt::format("{} gave no answer within --timeout {} (minutes)", label, *s.timeout_minutes);
  return reply.error().text();
}

// Between two cycles: the plain pause after a plain poll; otherwise what is left of the least time
// between cycle starts (never past the deadline).
void pause_between(DeadlineWait& deadline, bool first_cycle, std::uint64_t wait, Duration cycle_start) {
  // The first cycle also has a wait of 0 but skips the long pause, so the second poll follows
  // about a second after the first began.
  if (!first_cycle && wait == 0) {
    deadline.pause(kPlainPollPause);
    return;
  }
  // A poll answered after 0.2 seconds is followed by a pause of 0.8; one held for 50 seconds is
  // followed by none.
  const Duration since = deadline.elapsed() - cycle_start;
  if (since < kLeastCycle) deadline.pause(kLeastCycle - since);
}

// Turns the user's minutes into a duration without wrapping: a number too large to multiply by 60
// becomes the largest value, and anything at or above the clock's greatest duration is cut to
// that. 90 minutes give 5400 seconds.
Duration timeout_duration(std::uint64_t minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t seconds = minutes > kMax / 60 ? kMax : minutes * 60;
  const auto cap = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(platform::kMaxDuration).count());
  if (seconds >= cap) return platform::kMaxDuration;
  return platform::clamp_duration(std::chrono::seconds(seconds));
}

bool has_outcome(const std::vector<PartOutcome>& outcomes, PartOutcome wanted) {
  return std::find(outcomes.begin(), outcomes.end(), wanted) != outcomes.end();
}

}  // namespace

// Called from the follower threads. The lock is released before the notify so that the woken
// receiver does not run straight into it, and one wake-up is enough as only the watcher receives.
void ChangeChannel::send(ChangeLine line) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void ChangeChannel::drop_sender() {
  {
    std::lock_guard lock(m_);
    // The test keeps the count from going below zero, which would keep the receiver from ever
    // seeing it end.
    if (senders_ > 0) --senders_;
  }
  // The receiver may be asleep on an empty queue; without this wake-up it would not notice that
  // the last sender has gone.
  cv_.notify_all();
}

std::optional<ChangeLine> ChangeChannel::receive() {
  std::unique_lock lock(m_);
  // Sleeps until there is a line or nobody is left to send one.
  cv_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  // The queue is looked at before the end is declared, so lines sent just before the last sender
  // left are still delivered.
  if (queue_.empty()) return std::nullopt;
  ChangeLine line = std::move(queue_.front());
  queue_.pop_front();
  return line;
}

// One poll with its retries. Transport failures, 429 and 5xx are tried again; other replies go
// back at once, and when the retries or the time run out the last failure is returned for the
// caller to judge.
Result<JsonReply> long_poll_json(const ApiClient& client, const ApiPath& address, DeadlineWait& deadline,
                                 std::chrono::milliseconds wanted, std::chrono::milliseconds least_limit) {
  for (int attempts = 0;;) {
    // The limit is worked out anew for each attempt, because the time left shrinks with every
    // request and pause.
    Result<JsonReply> reply = get_json_within(client, address, deadline.request_limit(wanted, least_limit));
    const bool retry = !reply || reply->status == 429 || reply->status >= 500;
    if (!retry || ++attempts > kMaxRetries) return reply;
    // A reply that says when to ask again is not asked sooner.
    Duration pause = kRetryPause;
    // The pause is never below 5 seconds and the wiki's figure is capped at 300: a `retry_after`
    // of 2 gives 5, 40 gives 40, and 900 gives 300.
    if (reply)
      if (auto after = json::non_negative_integer(json::find(reply->body, "retry_after")))
        pause = std::max<Duration>(pause, std::chrono::seconds(std::min<std::uint64_t>(*after, 300)));
    const std::optional<Duration> left = deadline.left();
    // The pause must leave room for a request of the least length, otherwise the next attempt
    // could not be made within the deadline.
    if (left && *left < pause + least_limit) {
      // No time for another request after the pause: the follower ends at the deadline.
      deadline.pause(*left);
      return reply;
    }
    if (!deadline.pause(pause)) return reply;
  }
}

Error http_error_line(std::string_view label, std::uint16_t status, const Json& body) {
  const Json* error = json::find(body, "error");
  // An `error` that is missing, not a string or empty is left out, and the line ends after the
  // status, as in "batch b_1: HTTP 502".
  const bool has_text = error != nullptr && error->is_string() && !error->get_ref<const std::string&>().empty();
  return Error(fmt::format("{}: HTTP {}{}", label, status,
                           has_text ? ": " + error->get_ref<const std::string&>() : std::string()));
}

// Builds the three forms of one change: the text for people, the JSON for programs, and the key
// that tells whether anything changed. `text` is used only for a part still going; the ended
// outcomes have wording of their own.
ChangeLine outcome_line(std::string mpn, std::string label, std::string_view text, PartOutcome outcome,
                        std::string page_link, std::string reason, bool deadline_passed) {
  ChangeLine line;
  switch (outcome) {
    case PartOutcome::Built: line.text = fmt::format("{} built {}", mpn, page_link); break;
    case PartOutcome::CannotBuild: line.text = fmt::format("{} {}: {}", mpn, label, reason); break;
    case PartOutcome::NeedsReview: line.text = fmt::format("{} review: {}", mpn, reason); break;
    case PartOutcome::DeadlinePassed:
      line.text = fmt::format(
          "{} deadline passed: build it yourself (the build-a-component-page skill) or tell the person what is "
          "blocking",
          mpn);
      break;
    case PartOutcome::NotEnded: line.text = fmt::format("{} {}", mpn, text); break;
  }
  // The reason is not part of the key, so a record whose reason alone changes is not reported
  // again. A built part might have "built|false|" followed by its page link.
  line.key = fmt::format("{}|{}|{}", label, deadline_passed ? "true" : "false", page_link);
  line.json = Json::object();
  line.json["mpn"] = mpn;
  line.json["state"] = label;
  line.json["deadline_passed"] = deadline_passed;
  line.json["page_url"] = text_or_null(page_link);
  line.json["reason"] = text_or_null(reason);
  // A passed deadline is final as well, although the state beside it may still read as queued.
  line.json["final"] = outcome != PartOutcome::NotEnded;
  // Moved only now, after the text and the JSON have used it.
  line.mpn = std::move(mpn);
  line.outcome = outcome;
  return line;
}

ChangeLine request_change_line(const Json& record, std::string_view base) {
  const std::string state = field_text(record, "state");
  const bool deadline_passed = json::is_true(json::find(record, "deadline_passed"));
  const bool cannot = state == "unknown" || state == "cannot_build";
  // The passed deadline is just the starting value, and a real end overrides it: a record that is
  // built with `deadline_passed` set counts as Built.
  PartOutcome outcome = deadline_passed ? PartOutcome::DeadlinePassed : PartOutcome::NotEnded;
  if (state == "built") outcome = PartOutcome::Built;
  if (state == "review") outcome = PartOutcome::NeedsReview;
  if (cannot) outcome = PartOutcome::CannotBuild;
  std::string reason = field_text(record, "reason");
  if (reason.empty()) reason = field_text(record, "public_reason");
  // No queue position or time estimate: a queued request reads "queued".
  const std::string text = request_state_text(record, Json::object());
  // "unknown" and "cannot_build" share one label, so a move between the two does not by itself
  // count as a change.
  return outcome_line(field_text(record, "mpn"), cannot ? std::string("cannot_build") : state, text, outcome,
                      absolute_link(base, field_text(record, "page_url")), std::move(reason), deadline_passed);
}

ChangeLine batch_item_line(const Json& entry, std::string_view base) {
  const std::string outcome_text = field_text(entry, "outcome");
  const bool deadline_passed = json::is_true(json::find(entry, "deadline_passed"));
  PartOutcome outcome = deadline_passed ? PartOutcome::DeadlinePassed : PartOutcome::NotEnded;
  // As for single requests, an outcome that has ended beats a passed deadline.
  if (outcome_text == "built") outcome = PartOutcome::Built;
  if (outcome_text == "review") outcome = PartOutcome::NeedsReview;
  if (outcome_text == "gave_up" || outcome_text == "rejected" || outcome_text == "cannot_build")
    outcome = PartOutcome::CannotBuild;
  // A queued entry may carry a finer `state`, which then replaces the outcome as label. With the
  // state "queued_night" the label is "queued_night" and the text becomes "queued (night wave)";
  // other labels only have their underscores turned into blanks.
  std::string label = outcome_text;
  if (outcome_text == "queued" && !deadline_passed)
    if (std::string state = field_text(entry, "state"); !state.empty()) label = std::move(state);
  std::string text;
  if (label.starts_with("queued_")) {
    text = fmt::format("queued ({} wave)", std::string_view(label).substr(7));
  } else {
    text = label;
    std::replace(text.begin(), text.end(), '_', ' ');
  }
  // `text` is a string separate from `label`, which is moved away in this same call.
  return outcome_line(field_text(entry, "mpn"), std::move(label), text, outcome,
                      absolute_link(base, field_text(entry, "page_url")), field_text(entry, "reason"),
                      deadline_passed);
}

// Works in two steps: the request is read once to learn its `status_api` address, then that
// address is polled until the part ends or the time is up. An HTTP refusal at either step ends the
// follower with an error.
FollowResult follow_request_task(const FollowerSettings& s, ChangeChannel& channel) {
  const std::string label = "part request " + s.id;
  const RequestPath task = ZW_TRY(request_path("GET", {"/api/part-request/", value_segment(utf8::trim(s.id))}));
  DeadlineWait deadline(s.clock, s.deadline);
  Result<JsonReply> got = poll(s, deadline, task, 0);
  if (auto why = unanswered_at_deadline(s, got, deadline, label)) return FollowEnd{{PartOutcome::NotEnded}, *why};
  const JsonReply first = ZW_TRY(std::move(got));
  if (!is_2xx(first.status)) return http_error_line(label, first.status, first.body);
  const std::string status_address = field_text(first.body, "status_api");
  if (status_address.empty())
    return Error::format(
        "the wiki gave no status to wait on for request {}; waiting needs the wiki from 2026-12-04 or later, and only "
        "the account that asked can follow it",
        s.id);

  // Starts empty while a real key holds at least its two bars, so the first poll always sends a
  // line.
  std::string last_key;
  std::string since;
  for (bool first_cycle = true;; first_cycle = false) {
    const Duration cycle_start = deadline.elapsed();
    const std::optional<Duration> remaining = deadline.left();
    const std::uint64_t wait = cycle_wait(s, first_cycle, remaining);
    std::string address = status_address;
    if (wait > 0) {
      // The query is appended as plain text, which relies on the status address having none of its
      // own.
      address += fmt::format("?wait={}", wait);
      if (!since.empty()) address += "&since=" + query_value(since);
    }
    // The status address is the wiki's own; the wait and since go on it as before.
    Result<JsonReply> polled = poll(s, deadline, ApiPath::handed_back_by_wiki(address), wait);
    if (auto why = unanswered_at_deadline(s, polled, deadline, label)) return FollowEnd{{PartOutcome::NotEnded}, *why};
    const JsonReply reply = ZW_TRY(std::move(polled));
    if (!is_2xx(reply.status)) return http_error_line(label, reply.status, reply.body);
    const Json* nested = json::find(reply.body, "request");
    // A reference into `reply`, valid for this cycle only; what has to last longer is copied out.
    const Json& record = nested != nullptr ? *nested : reply.body;
    ChangeLine line = request_change_line(record, s.base);
    // Keeps the state as the wiki spelled it, not the label, since it goes back to the wiki in the
    // next held poll.
    since = field_text(record, "state");
    // Read before the line is moved into the channel.
    const PartOutcome outcome = line.outcome;
    if (line.key != last_key) {
      last_key = line.key;
      channel.send(std::move(line));
    }
    if (outcome != PartOutcome::NotEnded) return FollowEnd{{outcome}, {}};
    // Checked on both sides of the pause: here to skip a useless pause, and after it because the
    // pause may have used up the time for another request.
    if (at_deadline(s, deadline)) return FollowEnd{{PartOutcome::NotEnded}, {}};
    pause_between(deadline, first_cycle, wait, cycle_start);
    if (at_deadline(s, deadline)) return FollowEnd{{PartOutcome::NotEnded}, {}};
  }
}

// Polls one address for the whole batch and reports its parts one by one. It ends when the batch
// is no longer open and each listed part has ended, or at the deadline.
FollowResult follow_batch_task(const FollowerSettings& s, ChangeChannel& channel) {
  const std::string label = "batch " + s.id;
  const RequestPath batch =
      ZW_TRY(request_path("GET", {"/api/part-request/batches/", value_segment(utf8::trim(s.id))}));
  DeadlineWait deadline(s.clock, s.deadline);
  // The key last sent for each part number, so that a poll passes on only the entries that
  // changed.
  std::unordered_map<std::string, std::string> seen;
  // Outcomes of the last full poll. They are what can still be reported when a later poll gets no
  // answer by the deadline.
  std::vector<PartOutcome> last_outcomes;
  for (bool first_cycle = true;; first_cycle = false) {
    const Duration cycle_start = deadline.elapsed();
    const std::optional<Duration> remaining = deadline.left();
    const std::uint64_t wait = cycle_wait(s, first_cycle, remaining);
    const RequestPath address =
        wait > 0 ? batch.with_query(build_query_string({{"wait", std::to_string(wait)}})) : batch;
    Result<JsonReply> polled = poll(s, deadline, address, wait);
    if (auto why = unanswered_at_deadline(s, polled, deadline, label)) {
      // Marks the batch as unfinished even if the parts seen so far had all ended.
      last_outcomes.push_back(PartOutcome::NotEnded);
      return FollowEnd{std::move(last_outcomes), *why};
    }
    const JsonReply reply = ZW_TRY(std::move(polled));
    if (!is_2xx(reply.status)) return http_error_line(label, reply.status, reply.body);

    std::vector<PartOutcome> outcomes;
    // Any state other than "open" allows an end, a missing one included; a single entry still
    // going takes that back below.
    bool ended = field_text(reply.body, "state") != "open";
    // Rejected parts are listed apart from the others but count as outcomes and are printed alike.
    for (std::string_view list : {"items", "rejected"}) {
      const Json* entries = json::find(reply.body, list);
      if (entries == nullptr || !entries->is_array()) continue;
      for (const Json& entry : *entries) {
        ChangeLine line = batch_item_line(entry, s.base);
        outcomes.push_back(line.outcome);
        if (line.outcome == PartOutcome::NotEnded) ended = false;
        // A new part number is stored with its key and sent; a known one is sent only if its key
        // differs.
        auto [at, fresh] = seen.try_emplace(line.mpn, line.key);
        if (!fresh && at->second == line.key) continue;
        at->second = line.key;
        channel.send(std::move(line));
      }
    }
    // A closed batch that lists nothing may not have listed its parts yet.
    if (ended && !outcomes.empty()) return FollowEnd{std::move(outcomes), {}};
    if (at_deadline(s, deadline)) {
      // The batch itself has not finished, so the extra entry makes the watch count as timed out
      // unless a worse outcome outranks it.
      outcomes.push_back(PartOutcome::NotEnded);
      return FollowEnd{std::move(outcomes), {}};
    }
    pause_between(deadline, first_cycle, wait, cycle_start);
    if (at_deadline(s, deadline)) {
      outcomes.push_back(PartOutcome::NotEnded);
      return FollowEnd{std::move(outcomes), {}};
    }
    last_outcomes = std::move(outcomes);
  }
}

int watch_with(WatchIo& io, const ApiClient& client, std::string_view base, const std::vector<std::string>& ids,
               const std::optional<std::string>& batch, std::optional<std::uint64_t> timeout) {
  std::optional<platform::Clock::MonoTime> deadline;
  // Fixed once as a point in time before any thread starts, so all followers stop at the same
  // moment however late each begins.
  if (timeout) deadline = io.clock.monotonic() + timeout_duration(*timeout);
  const std::size_t count = ids.size() + (batch ? 1 : 0);
  // It is all or nothing: up to six followers use held polls, while with seven, say six ids and a
  // batch, every one of them polls plainly.
  const std::uint64_t wait = count <= kMaxHeldPolls ? kHeldWaitSeconds : 0;

  struct Follower {
    FollowerSettings settings;
    bool is_batch = false;
    std::optional<FollowResult> result;
    std::string failure;  // set when the thread did not start or its function threw
    std::thread thread;
  };
  // Each follower has its own allocation, so the address its thread works with does not depend on
  // the vector.
  std::vector<std::unique_ptr<Follower>> followers;
  auto settings_for = [&](const std::string& id) {
    return FollowerSettings{client,   std::string(base), id,          wait,   deadline,
                            io.clock, io.slack,          io.least_limit, timeout};
  };
  for (const std::string& id : ids) followers.push_back(std::make_unique<Follower>(Follower{settings_for(id), false, {}, {}, {}}));
  if (batch) followers.push_back(std::make_unique<Follower>(Follower{settings_for(*batch), true, {}, {}, {}}));

  // One sender per follower and the watcher's own, dropped once every follower is spawned.
  ChangeChannel channel(followers.size() + 1);
  for (auto& f : followers) {
    Follower* follower = f.get();
    try {
      follower->thread = std::thread([follower, &channel] {
        SenderGuard guard{channel};
        // An exception that left a thread function would end the whole process, so it is turned
        // into a failure text for this follower alone.
        try {
          follower->result = follower->is_batch ? follow_batch_task(follower->settings, channel)
                                                : follow_request_task(follower->settings, channel);
        } catch (const std::exception& e) {
          follower->failure = fmt::format("follower crashed: {}", e.what());
        } catch (...) {
          follower->failure = "follower crashed: unknown exception";
        }
      });
    } catch (const std::system_error& e) {
      // No thread means no SenderGuard, so the sender counted for this follower has to be dropped
      // by hand.
      follower->failure = fmt::format("follower could not start: {}", e.what());
      channel.drop_sender();
    }
  }
  // Gives up the watcher's own sender. Without this the count never reaches zero and the loop
  // below would not end.
  channel.drop_sender();

  while (std::optional<ChangeLine> line = channel.receive())
    io.printer.line(io.json_mode ? json::compact(line->json) : line->text, false);

  bool failed = false;
  std::vector<PartOutcome> outcomes;
  for (auto& f : followers) {
    // A follower that could not start has no thread to join. For the rest the join comes before
    // the result is read, as the thread writes it.
    if (f->thread.joinable()) f->thread.join();
    const std::string& id = f->settings.id;
    if (!f->failure.empty() || !f->result) {
      io.printer.line(fmt::format("error: {}: {}", id, f->failure.empty() ? "follower ended without a result" : f->failure),
                      true);
      failed = true;
    } else if (!*f->result) {
      io.printer.line(fmt::format("error: {}: {}", id, f->result->error().text()), true);
      failed = true;
    } else {
      // Two layers are opened here: the optional that says the thread left a result, and the
      // Result that says it was not an error.
      const FollowEnd& end = **f->result;
      if (!end.unanswered.empty()) io.printer.line(fmt::format("{}: {}", id, end.unanswered), true);
      outcomes.insert(outcomes.end(), end.outcomes.begin(), end.outcomes.end());
    }
  }

  // A failed follower outranks every outcome, so the status is 1 even when other parts were built.
  if (failed) return 1;
  // The order is the ranking: one part that cannot be built and one needing review give 3, not 4.
  // A timeout comes after all three.
  for (const auto& [outcome, status] : {std::pair{PartOutcome::CannotBuild, 3}, std::pair{PartOutcome::NeedsReview, 4},
                                        std::pair{PartOutcome::DeadlinePassed, 5}})
    if (has_outcome(outcomes, outcome)) return status;
  // Only a part still going means the timeout ran out: a watch whose parts all ended is done,
  // however close to the deadline the last one ended.
  if (has_outcome(outcomes, PartOutcome::NotEnded)) {
    io.printer.line("--timeout ran out before every part ended", true);
    return 6;
  }
  return 0;
}

}  // namespace zw::part
