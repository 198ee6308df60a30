/*
 * Turns the end of a model build wait into an exit status, output lines, JSON data and hints.
 * wait_outcome_hint judges a build that was found and gives only a verdict, which its caller
 * completes with lines and data, while the other public functions return a whole WaitOutcome.
 * explain_builds_error sorts out an HTTP reply and hands over to wait_failed_hint, which sets the
 * exit status. After a write, a missing build or an unreadable listing gives exit 0, but a failed
 * build still gives 1 and a timeout still gives 3.
 */
#include "commands/model_build/outcomes.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::model {

namespace {

// An id from a reply, as a suggested command writes it.
std::string cmd_id(std::uint64_t id) { return hints::quote_cmd_value(std::to_string(id)); }

// An absent id becomes JSON null, so the key stays in the data and a reader of the JSON need not
// test whether it is there.
Json optional_id(std::optional<std::uint64_t> id) { return id ? Json(*id) : Json(nullptr); }

// Twice the larger of the timeout and 60 s, saturating instead of wrapping.
std::uint64_t resume_timeout(std::uint64_t timeout_s) {
  // With a timeout of 45 the base is 60 and the result 120; with 600 the result is 1200.
  const std::uint64_t base = std::max<std::uint64_t>(timeout_s, 60);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The test comes before the doubling, because an unsigned product would wrap around to a small
  // timeout.
  return base > kMax / 2 ? kMax : base * 2;
}

}  // namespace

// `superseded_from` is the id the wait started on when it was led to another build, and `build` is
// the one it ended at. The messages then name both, since the user may know only the first.
EndedBuildVerdict wait_outcome_hint(const ModelBuild& build, std::optional<std::uint64_t> superseded_from,
                                    std::uint64_t warning_count, std::string_view reference) {
  const std::uint64_t id = build_id_or_zero(build);
  const std::string report_cmd = fmt::format("zorv-wiki model report {} {}", reference, cmd_id(id));
  EndedBuildVerdict verdict;
  switch (build_outcome(build)) {
    // The same status as a timed-out wait, with no hint to go with it.
    case BuildOutcome::open:
      verdict.exit = 3;
      break;
    case BuildOutcome::passed:
      // The exit status stays 0 here. A build that both replaced another and has warnings gets two
      // hints, the superseding one first.
      if (superseded_from)
        verdict.hints.push_back(hints::make_info_hint(
            "MODEL_BUILD_SUPERSEDED",
            fmt::format("build {} was superseded by build {}, which passed; the page serves build {}", *superseded_from,
                        id, id)));
      if (warning_count > 0) {
        Hint h = hints::make_info_hint(
            "MODEL_WARNINGS", fmt::format("build {} passed with {} warning(s); the model is served", id, warning_count));
        h = hints::add_hint_action(std::move(h), "read them in the report");
        h.cmd = report_cmd;
        verdict.hints.push_back(std::move(h));
      }
      break;
    // Reached when the chain of successors could not be followed to its end. The exit status stays
    // 0, and a known successor gives the user a command that follows it directly.
    case BuildOutcome::superseded:
      if (auto successor = superseding_build_id(build)) {
        Hint h = hints::make_info_hint(
            "MODEL_BUILD_SUPERSEDED",
            fmt::format("build {} was superseded by build {}, which holds the result", id, *successor));
        h.cmd = fmt::format("zorv-wiki model wait {} --build {}", reference, cmd_id(*successor));
        verdict.hints.push_back(std::move(h));
      } else {
        verdict.hints.push_back(hints::make_info_hint(
            "MODEL_BUILD_SUPERSEDED", fmt::format("build {} was superseded by a newer build, which holds the result", id)));
      }
      break;
    case BuildOutcome::failed:
    case BuildOutcome::cancelled: {
      verdict.exit = 1;
      const std::string_view verb = build_outcome(build) == BuildOutcome::failed ? "failed" : "was cancelled";
      // With superseded_from 7 and id 9 this reads "build 7 was superseded by build 9, which
      // failed"; without it, "build 9 failed".
      std::string message = superseded_from
                                ? fmt::format("build {} was superseded by build {}, which {}", *superseded_from, id, verb)
                                : fmt::format("build {} {}", id, verb);
      // An empty error is treated like an absent one, so that the message never ends in a bare
      // colon.
      if (auto error = json::string_field(build, "error"); error && !error->empty())
        message = fmt::format("{}: {}", message, shorten_for_terminal(*error));
      Hint h = hints::make_error_hint("MODEL_BUILD_FAILED", std::move(message));
      h = hints::add_hint_action(std::move(h),
                                 "read the failed checks and the sources that build used, fix the sources and push "
                                 "again; the page keeps the model it had (a failed build moves no pointer)");
      h.cmd = report_cmd;
      verdict.hints.push_back(std::move(h));
      break;
    }
  }
  return verdict;
}

// The message depends on what was waited for: with neither a build nor a lower bound the page's
// list held nothing to follow, otherwise the time for a build to appear has run out.
WaitOutcome no_build_to_wait_for(std::string_view reference, const ModelWait& wait, std::uint64_t seconds_waited) {
  std::string message;
  if (!wait.build && !wait.after) {
    message = "the page has no builds, so there is nothing to wait for";
  } else {
    // Only an explicit false in the policy blames the builds-on-push setting. A policy that was
    // not read, a missing key or a value that is not a boolean gets the general text, as does a
    // wait that follows no write.
    const Json* on_push = wait.policy ? json::find(*wait.policy, "buildOnPush") : nullptr;
    if (wait.is_write && on_push != nullptr && on_push->is_boolean() && !on_push->get<bool>())
      message = fmt::format(
          "no build appeared within {} s: the registry does not build this page on a write (builds on push are off "
          "for it)",
          seconds_waited);
    else
      message = fmt::format(
          "no build appeared within {} s: the write queued none (its recipe and sources match the last build, no "
          "molecule recipe applies to the page's files yet, or this server does not build on a write)",
          seconds_waited);
  }
  WaitOutcome outcome;
  // A write that queued nothing is still a success. For a plain wait, 4 sets this case apart from
  // a failed build (1) and a timeout (3).
  outcome.exit = wait.is_write ? 0 : 4;
  outcome.lines.push_back(fmt::format("{}: no build to wait for", reference));
  outcome.data["outcome"] = "no_build";
  outcome.data["exit"] = outcome.exit;
  outcome.data["after"] = optional_id(wait.after);
  outcome.data["waited_s"] = seconds_waited;
  Hint h = hints::make_info_hint("MODEL_NO_BUILD_QUEUED", std::move(message));
  h = hints::add_hint_action(std::move(h),
                             "see what the registry reads with model status (model plan where the server reports "
                             "plans), or queue a build (page managers)");
  h.cmd = fmt::format("zorv-wiki model rebuild {}", reference);
  outcome.hints.push_back(std::move(h));
  return outcome;
}

WaitOutcome wait_timeout_hint(std::string_view reference, const ModelWait& wait, std::optional<std::uint64_t> open_id,
                              std::uint64_t timeout_s) {
  std::string resume;
  // The open build seen last wins over the one asked for, because the wait may have moved on to a
  // successor. For open build 15 and a timeout of 600 the command names build 15 and a timeout of
  // 1200. Without a build id, the lower bound is passed on unchanged and no timeout is suggested.
  if (open_id || wait.build)
    resume = fmt::format("zorv-wiki model wait {} --build {} --timeout {}", reference, cmd_id(open_id ? *open_id : *wait.build),
                         resume_timeout(timeout_s));
  else if (wait.after)
    resume = fmt::format("zorv-wiki model wait {} --after {}", reference, cmd_id(*wait.after));
  else
    resume = fmt::format("zorv-wiki model wait {}", reference);
  const std::string text = open_id ? fmt::format("build {} is still open after {} s", *open_id, timeout_s)
                                   : fmt::format("no build ended within {} s", timeout_s);
  WaitOutcome outcome;
  // Not softened after a write: the build was being followed and its fate is still open, which a
  // script must be able to tell from success.
  outcome.exit = 3;
  outcome.lines.push_back(fmt::format("{}: {}", reference, text));
  outcome.data["outcome"] = "timeout";
  outcome.data["exit"] = 3;
  outcome.data["build"] = optional_id(open_id);
  outcome.data["timeout_s"] = timeout_s;
  Hint h = hints::make_warn_hint("MODEL_WAIT_TIMEOUT", fmt::format("{}; the build goes on without this wait", text));
  h = hints::add_hint_action(std::move(h), "resume the wait (a molecule build has a 900 s budget)");
  h.cmd = std::move(resume);
  outcome.hints.push_back(std::move(h));
  return outcome;
}

WaitOutcome explain_builds_error(const ApiClient& client, std::string_view reference, const PathSegment& page,
                                 const ModelWait& wait, std::uint16_t status, const Json& body,
                                 std::chrono::milliseconds page_check_limit) {
  Hints hints = output::collect_error_hints_for_ref(status, body, reference);
  std::string outcome_text = "error";
  // The page check costs a further request, so it is made only when the reply claims that the page
  // does not exist. If the check fails, the ordinary hints for the reply stand.
  if (is_page_not_found(status, body) && page_exists(client, page, page_check_limit)) {
    drop_page_not_found_hints(hints);
    // The page-not-found hints would contradict the result of the check, so they are dropped first
    // and the hidden source leads the list.
    hints.insert(hints.begin(), model_source_hidden_hint(HintLevel::error));
    outcome_text = "source_hidden";
  }
  Json data = Json::object();
  data["outcome"] = outcome_text;
  data["http_status"] = status;
  data["response"] = body;
  return wait_failed_hint(reference, wait, fmt::format("could not read {}'s builds (HTTP {})", reference, status),
                          std::move(data), std::move(hints));
}

// The caller supplies "outcome" and the details in `data`; only "exit" is filled in here, so that
// it cannot differ from the outcome's own status.
WaitOutcome wait_failed_hint(std::string_view reference, const ModelWait& wait, std::string message, Json data,
                             Hints hints) {
  WaitOutcome outcome;
  outcome.exit = wait.is_write ? 0 : 1;
  // Setting a key needs an object, so any other JSON value is replaced by an empty one.
  if (!data.is_object()) data = Json::object();
  data["exit"] = outcome.exit;
  // Error hints would not fit an exit status of 0, so they are lowered to warnings. The hint that
  // the write landed goes in front of them, to be read before the cause.
  if (wait.is_write) {
    for (Hint& h : hints)
      if (h.level == HintLevel::error) h.level = HintLevel::warn;
    Hint first = hints::make_warn_hint(
        "MODEL_WAIT_FAILED",
        "the write landed, but its build could not be followed; the build goes on without this wait");
    first.cmd = fmt::format("zorv-wiki model status {}", reference);
    hints.insert(hints.begin(), std::move(first));
  }
  outcome.lines.push_back(std::move(message));
  outcome.hints = std::move(hints);
  outcome.data = std::move(data);
  return outcome;
}

}  // namespace zw::model
