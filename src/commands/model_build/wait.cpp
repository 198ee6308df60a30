/*
 * Polls a page's model builds until the followed one ends, no build shows up, the time runs out or
 * the reads keep failing. Each round of wait_for_model_build reads the listing with read_builds,
 * lets select_build choose a build and then reports progress, returns an outcome or pauses. A
 * build that has ended goes to finish, which reads its detail and what the page serves now. The
 * loop keeps the last open build, the count of failures in a row and the last transport error
 * between rounds, and these decide how the wait ends. One deadline governs the polls and the
 * pauses, while the requests in finish have a limit of their own.
 */
#include "commands/model_build/wait.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "client/api_client.h"
#include "commands/common/deadline_wait.h"
#include "commands/model_build/outcomes.h"
#include "commands/model_build/readers.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::model {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Duration = platform::Clock::Duration;
using namespace std::chrono_literals;


// An id is compared as an optional, so a build without a readable id matches nothing.
bool has_id(const std::vector<ModelBuild>& builds, std::uint64_t id) {
  return std::any_of(builds.begin(), builds.end(), [id](const ModelBuild& b) { return get_id_field(b) == id; });
}

// The pointer leads into `builds` and is valid only until that vector grows.
const ModelBuild* find_by_id(const std::vector<ModelBuild>& builds, std::uint64_t id) {
  for (const ModelBuild& b : builds)
    if (get_id_field(b) == id) return &b;
  return nullptr;
}

// Whole seconds given by a caller, capped before they become a duration.
Duration capped_seconds(std::uint64_t whole_seconds) {
  // The cap is applied to the integer, before the conversion, because a timeout near the 64-bit
  // maximum would overflow the clock's duration.
  const auto max_s = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(platform::kMaxDuration).count());
  return seconds(static_cast<seconds::rep>(std::min(whole_seconds, max_s)));
}

// Fractions are dropped, so 2.9 s counts as 2, and a negative duration counts as 0 instead of
// wrapping to a huge unsigned number.
std::uint64_t whole_seconds(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(d).count());
}

RequestPath build_path(const PathSegment& page, std::uint64_t id) {
  return page_get_path(page, "/models/builds/", value_segment(std::to_string(id)));
}

// What one poll's listing request gave.
struct BuildsRead {
  // The kind tells which fields are filled: `builds` for a successful read, `status` and `body`
  // for the two kinds that had an HTTP reply, `error` for a transport failure.
  enum class Kind { builds, no_route, http_failure, transport_failure };
  Kind kind = Kind::builds;
  std::vector<ModelBuild> builds;
  std::uint16_t status = 0;
  Json body;
  std::string error;
};

// Call it only with a transport error or a reply outside 2xx: it does not check for success and
// would label a good reply an HTTP failure.
BuildsRead read_failure(std::expected<JsonReply, std::string> got) {
  BuildsRead r;
  if (!got) {
    r.kind = BuildsRead::Kind::transport_failure;
    r.error = std::move(got).error();
    return r;
  }
  r.kind = is_registry_off(got->status, got->body) ? BuildsRead::Kind::no_route : BuildsRead::Kind::http_failure;
  r.status = got->status;
  r.body = std::move(got->body);
  return r;
}

BuildsRead read_builds(const ApiClient& client, const PathSegment& page, const ModelWait& wait,
                       milliseconds limit) {
  auto listing = get_within_time_limit(
      client, page_get_path(page, "/models/builds").with_query(PathQuery(PathQuery::Fixed("?limit=20"))), limit);
  if (!listing || !is_2xx(listing->status)) return read_failure(std::move(listing));
  BuildsRead r;
  r.builds = listing_builds(listing->body);
  // The listing holds at most 20 builds, so an older build named by the caller can be missing from
  // it and is then read by its own path. If that second read fails, the whole poll counts as
  // failed. Each of the two requests gets the full limit.
  if (wait.build && !has_id(r.builds, *wait.build)) {
    auto one = get_within_time_limit(client, build_path(page, *wait.build), limit);
    if (!one || !is_2xx(one->status)) return read_failure(std::move(one));
    if (const Json* b = json::find(one->body, "build")) r.builds.push_back(*b);
  }
  return r;
}

WaitOutcome registry_off_outcome(std::string_view reference, const ModelWait& wait, const Json& body) {
  WaitOutcome outcome;
  // After a write an inactive registry is only information, since the write itself succeeded; a
  // wait asked for by itself has failed.
  outcome.exit = wait.is_write ? 0 : 1;
  outcome.lines.push_back(fmt::format("{}: the registry is not active for this page", reference));
  outcome.data["outcome"] = "registry_off";
  outcome.data["exit"] = outcome.exit;
  outcome.data["response"] = body;
  outcome.hints.push_back(hints::make_hint_owned(
      wait.is_write ? HintLevel::info : HintLevel::error, "MODEL_REGISTRY_OFF", std::string(kRegistryOffMessage)));
  return outcome;
}

// Sets the outcome and the error text only; wait_failed_hint adds the exit status and softens the
// hints after a write.
WaitOutcome unreadable_builds_outcome(std::string_view reference, const ModelWait& wait, const std::string& error) {
  Json data = Json::object();
  data["outcome"] = "error";
  data["error"] = error;
  return wait_failed_hint(reference, wait, fmt::format("could not read {}'s builds: {}", reference, error),
                          std::move(data), hints::classify_transport_error(error));
}

// The followed build has ended: its detail, what the page serves now and whether the page's
// index names it. The requests here fail quietly.
WaitOutcome finish(std::string_view reference, const PathSegment& page, const ApiClient& client,
                   BuildSelection selection, const WaitLimits& limits) {
  ModelBuild build = std::move(selection.build);
  // The detail replaces the listing's entry when it can be read; otherwise the entry from the
  // listing is used, so a failed request here does not lose the result.
  if (auto detail = get_within_time_limit(client, build_path(page, build_id_or_zero(build)), limits.finish);
      detail && is_2xx(detail->status))
    if (const Json* b = json::find(detail->body, "build")) build = *b;

  const std::uint64_t id = build_id_or_zero(build);
  const Json* warnings = json::find(build, "warnings");
  const std::uint64_t warning_count = warnings != nullptr && warnings->is_array() ? warnings->size() : 0;
  // Judged after the detail was read, so that the status, the warnings and the error all come from
  // the same record.
  EndedBuildVerdict verdict = wait_outcome_hint(build, selection.superseded_from, warning_count, reference);

  WaitOutcome outcome;
  std::string head = fmt::format("build {} \u00b7 {}", id, build_progress_line(build));
  if (warning_count > 0) head += fmt::format(" \u00b7 {} warning(s)", warning_count);
  outcome.lines.push_back(std::move(head));
  if (auto error = json::string_field(build, "error"); verdict.exit != 0 && error && !error->empty())
    outcome.lines.push_back("  " + shorten_for_terminal(*error));
  if (selection.superseded_from)
    outcome.lines.push_back(fmt::format("build {} was superseded by build {}", *selection.superseded_from, id));

  Json served = nullptr;
  std::optional<Hint> index_hint;
  // Only a passed build is compared with what the page serves. If the models cannot be read,
  // "served" stays null and the exit status is unaffected.
  if (build_outcome(build) == BuildOutcome::passed) {
    auto models = get_within_time_limit(client, page_get_path(page, "/models"), limits.finish);
    std::optional<ServedModel> model;
    if (models && is_2xx(models->status)) model = find_served_model(models->body, "model");
    if (model) {
      served = *model;
      auto served_build = json::non_negative_integer(json::find(*model, "build"));
      // Passing does not prove that the page serves this build, so the served model's own build id
      // is compared. A served model without a build id takes the other branch and is shown as "-".
      if (served_build == id) {
        auto path = json::string_field(*model, "path");
        auto size = json::non_negative_integer(json::find(*model, "size"));
        auto digest = json::string_field(*model, "sha256");
        outcome.lines.push_back(fmt::format("the page serves {} ({}, {}) from build {}", path.value_or("its model"),
                                            size ? numbers::format_byte_size(*size) : std::string(),
                                            digest ? digest_prefix(*digest) : std::string(), id));
        if (path) {
          auto page_reply = get_within_time_limit(client, page_get_path(page), limits.finish);
          if (page_reply && is_2xx(page_reply->status)) {
            const Json* metadata = json::find(page_reply->body, "metadata");
            auto indexed = metadata != nullptr ? json::string_field(*metadata, "model_3d_path") : std::nullopt;
            // A reply without metadata or without the path also counts as a difference, and the
            // hint then says "no file". This is a warning only, and the exit status stays as it
            // was.
            if (indexed != path) {
              Hint h = hints::make_warn_hint(
                  "MODEL_INDEX_LAG",
                  fmt::format("the page's index still names {} as its model (metadata.model_3d_path), not {}: "
                              "importers that read it see the new model once the page is reindexed",
                              indexed.value_or("no file"), *path));
              h = hints::add_hint_action(std::move(h), "check again in a minute");
              h.cmd = fmt::format("zorv-wiki page stats {}", reference);
              index_hint = std::move(h);
            }
          }
        }
      } else {
        outcome.lines.push_back(fmt::format("build {} moved no model pointer; the page serves build {}", id,
                                            served_build ? std::to_string(*served_build) : std::string("-")));
      }
    }
  }

  outcome.exit = verdict.exit;
  outcome.hints = std::move(verdict.hints);
  // Added after the verdict's hints, so that the build's own result is read first.
  if (index_hint) outcome.hints.push_back(std::move(*index_hint));
  // The outcome text is taken from `build` before the record is moved into the data below.
  outcome.data["outcome"] = build_outcome_text(build_outcome(build));
  outcome.data["exit"] = outcome.exit;
  outcome.data["build"] = std::move(build);
  outcome.data["superseded_from"] = selection.superseded_from ? Json(*selection.superseded_from) : Json(nullptr);
  outcome.data["served"] = std::move(served);
  return outcome;
}

}  // namespace

// Chooses from one poll's builds without sending requests. An empty selection means that nothing
// matches yet, an open one that the wait must go on, and an ended one that the chain leads no
// further within `builds`.
BuildSelection select_build(const std::vector<ModelBuild>& builds, const ModelWait& wait) {
  const ModelBuild* start = nullptr;
  if (wait.build) {
    start = find_by_id(builds, *wait.build);
    if (start == nullptr) return {};
  } else {
    // Looked up over the whole list, not per build, so that is_candidate_build can tell a listing
    // without any commit ids from a single build that lacks one.
    const bool any_commit = std::any_of(builds.begin(), builds.end(),
                                        [](const ModelBuild& b) { return json::find(b, "sourceCommit") != nullptr; });
    for (const ModelBuild& b : builds) {
      if (!is_candidate_build(wait, any_commit, b)) continue;
      // An open candidate wins over ended ones, even those listed before it: with 14 passed and 13
      // open, 13 is returned. Without an open one, the first candidate in list order is the start.
      if (build_outcome(b) == BuildOutcome::open) return {BuildSelection::Kind::open, b, std::nullopt};
      if (start == nullptr) start = &b;
    }
    if (start == nullptr) return {};
  }

  // Follow superseding builds to the one that holds the result, at most 20 hops.
  const ModelBuild* current = start;
  std::optional<std::uint64_t> superseded_from;
  for (int hops = 0;;) {
    const BuildOutcome outcome = build_outcome(*current);
    // An open successor is reported as open, without the id it replaced. The next poll walks the
    // chain again from its start and finds that id once the successor has ended.
    if (outcome == BuildOutcome::open) return {BuildSelection::Kind::open, *current, std::nullopt};
    if (outcome != BuildOutcome::superseded) break;
    auto successor_id = superseding_build_id(*current);
    if (!successor_id) break;
    const ModelBuild* successor = find_by_id(builds, *successor_id);
    // The walk stops at a successor that is not in the list or at a build that names itself. The
    // selection is then still a superseded build, which tells wait_for_model_build to fetch the
    // missing one.
    if (successor == nullptr || get_id_field(*current) == successor_id) break;
    current = successor;
    // Set on the first hop only, so it keeps the build the wait began with: for 5 replaced by 7
    // and 7 by 9, the result is build 9 with superseded_from 5.
    if (++hops == 1) superseded_from = get_id_field(*start);
    // The limit also ends a chain that runs in a circle, which would otherwise loop forever.
    if (hops >= 20) break;
  }
  return {BuildSelection::Kind::ended, *current, superseded_from};
}

// Two polls with the same key show no visible change. A missing status or job state is left empty,
// and the id is part of the key so that a move to another build counts as a change.
std::string build_state_key(const ModelBuild& build) {
  const Json* job = json::find(build, "job");
  return fmt::format("{}|{}|{}", build_id_or_zero(build), json::string_field(build, "status").value_or(""),
                     job != nullptr ? json::string_field(*job, "state").value_or("") : std::string());
}

std::chrono::milliseconds model_poll_interval(std::uint64_t elapsed_s, std::optional<std::uint64_t> override_ms) {
  // An override holds for the whole wait and is capped so that the conversion to a duration cannot
  // overflow.
  if (override_ms) {
    const auto max_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(platform::kMaxDuration).count());
    return milliseconds(static_cast<milliseconds::rep>(std::min(*override_ms, max_ms)));
  }
  // Short builds are noticed quickly and long ones polled less often: 29 s elapsed gives 2 s, 30 s
  // gives 5 s.
  return elapsed_s < 30 ? milliseconds(2000) : milliseconds(5000);
}

std::optional<std::uint64_t> poll_interval_override(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto parsed = numbers::parse_whole(*value);
  // Zero is refused because it would poll without a pause. Like text that is not a number, it
  // falls back to the normal interval and raises no error.
  if (!parsed || *parsed == 0) return std::nullopt;
  return *parsed;
}

// Returns a copy of the first model in the slot, which stays usable after the reply is gone.
std::optional<ServedModel> find_served_model(const ModelsReply& reply, std::string_view slot) {
  const Json* models = json::find(reply, "models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  for (const Json& m : *models)
    if (json::string_field(m, "slot") == std::optional<std::string>(slot)) return m;
  return std::nullopt;
}

std::string digest_prefix(std::string_view digest) { return std::string(utf8::take_chars(digest, 12)); }

// Returns an outcome for every way the wait can end, failures included. Between polls it holds no
// connection to a particular build: the choice is made afresh from each listing, so a newer
// candidate or a successor is picked up by itself.
WaitOutcome wait_for_model_build(std::string_view reference, const PathSegment& page, const ApiClient& client,
                                 const ModelWait& wait, const HelperIo& io, const WaitLimits& limits) {
  // A clock handed in through `io` replaces the system clock for the deadline and the pauses.
  platform::Clock& clock = io.clock != nullptr ? *io.clock : platform::system_clock();
  DeadlineWait deadline = DeadlineWait::within(clock, capped_seconds(wait.timeout));
  const Duration appear = capped_seconds(wait.appear);
  const std::optional<std::uint64_t> poll_override = poll_interval_override(env::get("ZORV_WIKI_MODEL_POLL_MS"));

  std::string last_key;
  Duration last_progress{0};
  // Keeps its value through failed polls, so that a timeout can still name the build that was open
  // when last seen.
  std::optional<std::uint64_t> open_id;
  int failures = 0;
  // The last poll's transport failure: a wait that ends on one never reached the wiki, which is not
  // the build taking long.
  std::optional<std::string> last_transport_error;
  auto elapsed = [&] { return deadline.elapsed(); };

  // Between polls: the time-out outcome once the time is up, else a sleep within the time left.
  auto pause = [&]() -> std::optional<WaitOutcome> {
    // A false result means that the time is up. If the last poll failed in transport, that error
    // is reported, since "still open" would claim something the wait did not see.
    if (!deadline.pause(model_poll_interval(whole_seconds(elapsed()), poll_override))) {
      if (last_transport_error) return unreadable_builds_outcome(reference, wait, *last_transport_error);
      return wait_timeout_hint(reference, wait, open_id, wait.timeout);
    }
    return std::nullopt;
  };

  auto progress = [&](const ModelBuild& build, Duration at) {
    if (io.json_mode || io.err == nullptr) return;
    std::string key = build_state_key(build);
    // An unchanged state is repeated only after 30 s, which shows that the wait is alive without
    // printing a line at each poll.
    if (key == last_key && at - last_progress < 30s) return;
    std::string line = fmt::format("build {} \u00b7 {} \u00b7 {} s\n", build_id_or_zero(build),
                                   build_progress_line(build), whole_seconds(at));
    // The line contains text from the server, so control sequences are removed before it reaches a
    // terminal. Output to a file or a pipe is written as it is.
    io.err->write(io.err->is_terminal() ? output::strip_terminal_controls(line) : line);
    last_key = std::move(key);
    last_progress = at;
  };

  while (true) {
    // Taken before the request, so the time for a build to appear is measured up to the start of
    // this poll, not to the arrival of its reply.
    const Duration at = elapsed();
    const milliseconds limit = deadline.request_limit(limits.request_cap);
    BuildsRead read = read_builds(client, page, wait, limit);
    // A poll cut short by the wait's own time limit did reach the wiki.
    if (read.kind == BuildsRead::Kind::transport_failure && read.error.find(" gave no answer within ") == std::string::npos)
      last_transport_error = read.error;
    else
      last_transport_error.reset();
    switch (read.kind) {
      case BuildsRead::Kind::builds: {
        // Only failures in a row count, so one good listing clears them.
        failures = 0;
        std::vector<ModelBuild>& builds = read.builds;
        BuildSelection selection = select_build(builds, wait);
        // A successor can be missing from the listing, so it is fetched, added to the list, and
        // the selection made again from the start. If 5 was replaced by 30 and 30 is not listed,
        // the second selection ends at 30 with superseded_from 5. At most five are fetched in one
        // poll. When a fetch fails, the superseded build is taken as the result.
        for (int fetches = 0; fetches < 5 && selection.kind == BuildSelection::Kind::ended &&
                              build_outcome(selection.build) == BuildOutcome::superseded;
             ++fetches) {
          auto successor = superseding_build_id(selection.build);
          if (!successor || has_id(builds, *successor)) break;
          auto got = get_within_time_limit(client, build_path(page, *successor), limit);
          if (!got || !is_2xx(got->status)) break;
          const Json* fetched = json::find(got->body, "build");
          if (fetched == nullptr) break;
          builds.push_back(*fetched);
          selection = select_build(builds, wait);
        }
        switch (selection.kind) {
          case BuildSelection::Kind::none:
            // With neither a build nor a lower bound, an empty selection is final at the first
            // poll. Otherwise the build may still turn up, and polling goes on until `appear` has
            // passed.
            if ((!wait.build && !wait.after) || at >= appear)
              return no_build_to_wait_for(reference, wait, whole_seconds(at));
            break;
          case BuildSelection::Kind::open:
            progress(selection.build, at);
            open_id = get_id_field(selection.build);
            break;
          case BuildSelection::Kind::ended: {
            WaitOutcome outcome = finish(reference, page, client, std::move(selection), limits);
            // Read after finish, so its requests are included in the time.
            outcome.data["waited_ms"] = std::chrono::duration_cast<milliseconds>(elapsed()).count();
            return outcome;
          }
        }
        break;
      }
      case BuildsRead::Kind::no_route:
        return registry_off_outcome(reference, wait, read.body);
      case BuildsRead::Kind::http_failure:
        // Other client errors would not change by asking again, so they end the wait at once. A
        // 429 or a 5xx is retried, and the sixth failure in a row ends the wait; transport
        // failures share the same counter.
        if (read.status != 429 && read.status < 500)
          return explain_builds_error(client, reference, page, wait, read.status, read.body, limits.page_check);
        if (++failures > 5)
          return explain_builds_error(client, reference, page, wait, read.status, read.body, limits.page_check);
        // The server's wish is kept between 1 and 30 s: 0 becomes 1 and 120 becomes 30. The usual
        // pause below follows in addition, and that is where an expired deadline is noticed.
        if (auto retry_after = json::non_negative_integer(json::find(read.body, "retry_after")))
          deadline.pause(seconds(std::clamp<std::uint64_t>(*retry_after, 1, 30)));
        break;
      case BuildsRead::Kind::transport_failure:
        if (++failures > 5) return unreadable_builds_outcome(reference, wait, read.error);
        break;
    }
    // Every branch that did not return comes through here, so no path polls again without a pause
    // and a check of the deadline.
    if (auto outcome = pause()) return std::move(*outcome);
  }
}

}  // namespace zw::model
