/*
 * Supports a page write that may wait for the model build it causes. Before the write, the newest
 * build's id is read as the point to wait from; when that fails, the outcome maps to a skip reason
 * and a hint, and the write itself is not held up. Other functions collect the paths the registry
 * generates, word the hints about them and fill in the wait's criteria. At the end one function
 * prints the write's result together with what the step did: no wait, a skipped wait or a finished
 * one, whose exit code can end the command.
 */
#include "commands/model_build/model_step.h"

#include <utility>

#include <fmt/core.h>
#include <fmt/format.h>

#include "client/api_client.h"
#include "commands/model_build/readers.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/json_util.h"

namespace zw::model {

namespace {

// Strict on type: a missing member, the number 1 or the string "true" all count as false.
bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::vector<std::string> policy_generated_paths(const ModelsReply& reply) {
  std::vector<std::string> paths;
  const Json* list = json::at_pointer(reply, "/policy/generatedPaths");
  if (list == nullptr || !list->is_array()) return paths;
  for (const Json& p : *list)
    if (p.is_string()) paths.push_back(p.get<std::string>());
  return paths;
}


// One read of the newest build: a result, or the error text to keep and whether to try again.
struct NewestTry {
  // Set on any definite answer, including registry off and source hidden; when it is empty, error
  // holds the reason and retry decides whether a second attempt is made.
  std::optional<NewestBuild> result;
  std::string error;
  bool retry = false;
};

NewestTry try_newest_build(const ApiClient& client, const PathSegment& page, const NewestBuildLimits& limits) {
  // One entry is enough because the listing is newest first.
  const RequestPath path = page_get_path(page, "/models/builds").with_query(PathQuery(PathQuery::Fixed("?limit=1")));
  auto got = get_within_time_limit(client, path, limits.attempt);
  // No HTTP reply at all is treated as passing, so it may be tried again.
  if (!got) return {std::nullopt, std::move(got).error(), true};
  if (is_2xx(got->status)) {
    // Zero stands for "no build yet": an empty or missing builds array, or an entry without an id,
    // leaves it so, and any build with a positive id then counts as newer.
    std::uint64_t id = 0;
    if (const Json* builds = json::find(got->body, "builds"); builds != nullptr && builds->is_array() && !builds->empty())
      id = get_id_field((*builds)[0]).value_or(0);
    return {NewestBuildKnown{id}, {}, false};
  }
  if (is_registry_off(got->status, got->body)) return {NewestBuildRegistryOff{}, {}, false};
  if (is_page_not_found(got->status, got->body)) {
    // The same not-found reply can mean two things, so a second request tells them apart: an
    // existing page has its builds hidden from this reader, while a page that does not exist yet
    // has no builds and starts from 0.
    if (page_exists(client, page, limits.page_check)) return {NewestBuildSourceHidden{}, {}, false};
    return {NewestBuildKnown{0}, {}, false};
  }
  std::string error = fmt::format("HTTP {}: {}", got->status, get_str_field(got->body, "error").value_or("no message"));
  // Only 429 and 5xx are worth repeating; another status such as 403 would most likely give the
  // same answer again.
  return {std::nullopt, std::move(error), got->status == 429 || got->status >= 500};
}

std::string joined(const std::vector<std::string>& paths) { return fmt::format("{}", fmt::join(paths, ", ")); }

constexpr std::string_view kModelStatusCmd = "zorv-wiki model status {}";

}  // namespace

NewestBuild get_newest_build(const ApiClient& client, const PathSegment& page, const HelperIo& io,
                             const NewestBuildLimits& limits) {
  platform::Clock& clock = io.clock != nullptr ? *io.clock : platform::system_clock();
  std::string last_error;
  // At most two attempts, with the pause only between them. A definite answer returns at once, a
  // non-retryable error stops the loop, and the error kept is that of the last attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) clock.sleep_for(limits.pause);
    NewestTry got = try_newest_build(client, page, limits);
    if (got.result) return std::move(*got.result);
    last_error = std::move(got.error);
    if (!got.retry) break;
  }
  return NewestBuildUnreadable{std::move(last_error)};
}

// Gives nothing exactly when the newest id is known, so a value here means there is no starting
// point for a wait. The words end up as model_skipped in the data when a caller passes them on in
// ModelStepSkipped.
std::optional<std::string> skip_reason(const NewestBuild& newest) {
  if (std::holds_alternative<NewestBuildRegistryOff>(newest)) return "registry_off";
  if (std::holds_alternative<NewestBuildSourceHidden>(newest)) return "source_hidden";
  if (std::holds_alternative<NewestBuildUnreadable>(newest)) return "pre_read_failed";
  return std::nullopt;
}

// Covers the same three cases as skip_reason, so a new alternative of NewestBuild needs a branch
// in both. Only the unreadable case includes the underlying error text in its hint.
std::optional<Hint> builds_unreadable_hint(std::string_view reference, const NewestBuild& newest) {
  if (std::holds_alternative<NewestBuildRegistryOff>(newest))
    return hints::add_hint_action(
        hints::make_info_hint("MODEL_REGISTRY_OFF", std::string(kRegistryOffMessage)),
        "--wait has no build to follow here; the write goes ahead as usual");
  if (std::holds_alternative<NewestBuildSourceHidden>(newest))
    return hints::add_hint_action(model_source_hidden_hint(HintLevel::warn),
                                  "--wait cannot read the page's builds; the write goes ahead without it");
  if (const auto* unreadable = std::get_if<NewestBuildUnreadable>(&newest))
    return wait_skipped_hint(reference,
                             fmt::format("the page's builds could not be read before the write ({})", unreadable->why));
  return std::nullopt;
}

Hint wait_skipped_hint(std::string_view reference, std::string_view reason) {
  Hint h = hints::add_hint_action(
      hints::make_warn_hint("MODEL_WAIT_SKIPPED",
                            fmt::format("--wait did not run: {}, so there is no point to wait from; the write went "
                                        "ahead without it",
                                        reason)),
      "follow the build yourself");
  h.cmd = fmt::format(kModelStatusCmd, reference);
  return h;
}

PageModels get_page_models(const ApiClient& client, const PathSegment& page) {
  Result<JsonReply> reply = client.request("GET", page_get_path(page, "/models"));
  if (!reply) return PageModelsUnreadable{};
  if (is_2xx(reply->status)) return PageModelsReply{std::move(reply->body)};
  // A registry that is switched off is kept apart from other failures, which are all reported as
  // unreadable without their cause.
  if (is_registry_off(reply->status, reply->body)) return PageModelsNoRoute{};
  return PageModelsUnreadable{};
}

std::vector<std::string> refused_generated_paths(const ModelsReply& reply) {
  // Both flags must be true: a listed path is refused only where the registry refuses such files
  // and also builds this page. Otherwise the list is empty even if the policy names paths.
  if (!is_true(json::at_pointer(reply, "/policy/refuseMoleculeModels")) ||
      !is_true(json::at_pointer(reply, "/policy/buildsThisPage")))
    return {};
  return policy_generated_paths(reply);
}

// Broader than refused_generated_paths: it ignores the policy flags and adds the paths of served
// models whose origin is "pipeline". The set removes a path that appears in both sources.
std::set<std::string> registry_generated_paths(const ModelsReply& reply) {
  std::set<std::string> paths;
  if (const Json* models = json::at_pointer(reply, "/models"); models != nullptr && models->is_array())
    for (const Json& m : *models)
      if (get_str_field(m, "origin") == "pipeline")
        if (auto path = get_str_field(m, "path")) paths.insert(*path);
  for (std::string& p : policy_generated_paths(reply)) paths.insert(std::move(p));
  return paths;
}

Hints generated_files_hints(std::string_view reference, const GeneratedPaths& paths) {
  Hints out;
  if (!paths.skipped.empty())
    out.push_back(hints::add_hint_action(
        hints::make_info_hint("PUSH_GENERATED_SKIPPED",
                              fmt::format("left out {} file(s) found inside a listed directory that the registry "
                                          "generates for this page and refuses in a write: {}",
                                          paths.skipped.size(), joined(paths.skipped))),
        "the registry builds these from the page's sources; name a file in --files to send it anyway"));
  // Both warnings share one hint, joined by "; ", so a write that triggers both still yields a
  // single PUSH_GENERATED_MODEL.
  std::vector<std::string> parts;
  if (!paths.named_generated.empty()) {
    const bool one = paths.named_generated.size() == 1;
    const char* it = one ? "it" : "them";
    parts.push_back(fmt::format("{} {} generated by the registry for this page, which refuses {} in a write; sent "
                                "because you named {}, so expect REGISTRY_MODEL_FILE_REFUSED",
                                joined(paths.named_generated), one ? "is" : "are", it, it));
  }
  if (!paths.model_paths_sent.empty())
    parts.push_back(fmt::format("{} {} the path of a model the registry built for this page; sent, and a later build "
                                "may replace it",
                                joined(paths.model_paths_sent), paths.model_paths_sent.size() == 1 ? "is" : "are"));
  if (!parts.empty()) {
    Hint h = hints::add_hint_action(hints::make_warn_hint("PUSH_GENERATED_MODEL", fmt::format("{}", fmt::join(parts, "; "))),
                                    "on a page the registry builds, push only the sources and let the build write the "
                                    "model");
    h.cmd = fmt::format(kModelStatusCmd, reference);
    out.push_back(std::move(h));
  }
  return out;
}

ModelWait write_model_wait(std::uint64_t after, std::vector<std::string> commits, std::optional<Json> policy,
                           std::uint64_t timeout, std::uint64_t appear) {
  ModelWait w;
  w.after = after;
  w.commits = std::move(commits);
  w.publish_builds_only = true;
  w.policy = std::move(policy);
  w.timeout = timeout;
  // The time allowed for a build to appear never exceeds the whole wait: appear 60 with timeout 30
  // becomes 30.
  w.appear = std::min(appear, timeout);
  w.is_write = true;
  return w;
}

// An unchanged write is a success, so the exit is 0 both in the data and in the outcome; keep the
// two equal.
WaitOutcome no_build_queued_hint(std::string_view reference, std::string_view reason) {
  WaitOutcome o;
  o.lines.push_back(fmt::format("{}: no build to wait for", reference));
  o.data = Json::object();
  o.data["outcome"] = "no_build";
  o.data["exit"] = 0;
  o.data["reason"] = "unchanged";
  Hint h = hints::make_info_hint("MODEL_NO_BUILD_QUEUED", fmt::format("{}, so it queued no build", reason));
  h.cmd = fmt::format(kModelStatusCmd, reference);
  o.hints.push_back(std::move(h));
  o.exit = 0;
  return o;
}

void announce_model_wait(std::uint64_t timeout, const HelperIo& io) {
  if (io.json_mode || io.err == nullptr) return;
  io.err->write(fmt::format("waiting for the model build (up to {} s; Ctrl-C leaves it running)\n", timeout));
  // Flushed so the line shows before the wait starts instead of staying in a buffer.
  io.err->flush();
}

namespace {

// The result with `key` set to `value`: in place where the object has it, else at its end.
void set_member(Json& object, std::string_view key, Json value) { object[std::string(key)] = std::move(value); }

// Members can be added only to an object, so any other result is wrapped first: "x" with reason
// "registry_off" becomes {"result": "x", "model": null, "model_skipped": "registry_off"}.
Json skipped_data(Json result, const std::string& reason) {
  if (!result.is_object()) {
    Json wrapped = Json::object();
    wrapped["result"] = std::move(result);
    result = std::move(wrapped);
  }
  set_member(result, "model", nullptr);
  set_member(result, "model_skipped", reason);
  return result;
}

// Wraps like skipped_data, but puts the wait's data under "model" and adds no model_skipped, which
// lets a reader of the JSON tell the two cases apart.
Json waited_data(Json result, const Json& outcome_data) {
  if (!result.is_object()) {
    Json wrapped = Json::object();
    wrapped["result"] = std::move(result);
    result = std::move(wrapped);
  }
  set_member(result, "model", outcome_data);
  return result;
}

}  // namespace

Result<void> print_write_with_model_step(Json result, Hints hints, const ModelStep& step) {
  if (std::holds_alternative<ModelStepNoWait>(step)) {
    output::print_ok(std::move(result), std::move(hints));
    return {};
  }
  if (const auto* skipped = std::get_if<ModelStepSkipped>(&step)) {
    output::print_ok(skipped_data(std::move(result), skipped->reason), std::move(hints));
    return {};
  }
  // The two earlier branches have returned, so the step must hold ModelStepWaited here; std::get
  // throws if another alternative is ever added without its own branch.
  const WaitOutcome& outcome = std::get<ModelStepWaited>(step).outcome;
  std::vector<std::string> lines;
  // The text is made before result is moved into waited_data below. A null result prints no line
  // of its own, though the data still carries it under "result".
  if (!result.is_null()) lines.push_back(json::pretty(result));
  lines.insert(lines.end(), outcome.lines.begin(), outcome.lines.end());
  hints.insert(hints.end(), outcome.hints.begin(), outcome.hints.end());
  output::print_ok_lines(lines, waited_data(std::move(result), outcome.data), std::move(hints));
  // Checked only after printing, so the write's result and hints are shown even when the build's
  // outcome makes the command exit with a nonzero code.
  if (outcome.exit != 0) return output::ended(static_cast<int>(outcome.exit));
  return {};
}

}  // namespace zw::model
