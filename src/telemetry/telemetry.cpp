/*
 * Sends at most one usage report per registry address and day, as far as the stamp file can be
 * kept. The task starts a detached thread that runs the checks in order: opt-out, configuration,
 * token, clock, then stamp; the first that fails ends the run before a request is made. The stamp
 * is written before the client is built, so a failed report is not retried that day. Thread and
 * waiting command share only a small state block with a mutex, a condition variable and a done
 * flag.
 */
#include "telemetry/telemetry.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "client/api_client.h"
#include "config/config.h"
#include "platform/atomic_write.h"
#include "platform/regular_file.h"
#include "support/json_util.h"

namespace zw::telemetry {
namespace {

// The match is exact and case-sensitive: "TRUE", "0" and an unset variable do not opt out.
bool opt_out_value(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "true" || *v == "yes"); }

// The stamp file's text; nothing when it is missing, unreadable or not a regular file (a FIFO
// at its place must not hold up the command).
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // A failed read becomes an empty answer, so callers cannot tell it from absent text and treat
  // both as having no stamps.
  Result<std::optional<std::string>> text = platform::read_regular_file_checked(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::filesystem::path> stamp_path_for(const platform::KnownFolders& folders) {
  auto config = config_path(folders);
  if (!config) return std::nullopt;
  return config->parent_path() / std::string(kStampFileName);
}

}  // namespace

bool telemetry_opted_out() { return telemetry_opted_out(env::process_lookup()); }

bool telemetry_opted_out(const env::Lookup& env) {
  if (opt_out_value(env("ZORV_WIKI_NO_TELEMETRY"))) return true;
  return opt_out_value(env("DO_NOT_TRACK"));
}

bool telemetry_sent_today(std::string_view base_url, std::int64_t day) {
  auto path = stamp_path_for(platform::KnownFolders{});
  // Without a configuration path nothing can be recorded, so the answer is "not sent".
  if (!path) return false;
  return telemetry_sent_today(base_url, day, *path);
}

bool telemetry_sent_today(std::string_view base_url, std::int64_t day, const std::filesystem::path& stamp_path) {
  Json stamps = Json::object();
  if (auto text = read_small_file(stamp_path)) {
    auto parsed = json::parse(*text);
    if (parsed && parsed->is_object()) stamps = std::move(*parsed);
  }
  // Each address has its own member, so a report to one registry does not suppress the report to
  // another.
  const std::string key(base_url);
  if (const Json* v = json::find(stamps, key)) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() == static_cast<std::uint64_t>(day)) return true;
    if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0 &&
        v->get<std::int64_t>() == day)
      return true;
  }
  stamps[key] = day;  // an existing member keeps its place; a new one goes last
  // A stamp is a cache: failures are ignored and never reported.
  (void)platform::create_private_folder(stamp_path.parent_path());
  // Mode 0600 lets only the owner read and write the file.
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  (void)platform::write_file_atomic(stamp_path, json::compact(stamps), options);
  return false;
}

void send_telemetry() { send_telemetry(TelemetryEnvironment{}); }

void send_telemetry(const TelemetryEnvironment& environment) {
  const CredentialSources& sources = environment.sources;
  if (telemetry_opted_out(sources.env)) return;
  auto path = config_path(sources.folders);
  if (!path) return;
  auto config = load_config_at(*path);
  if (!config) return;
  // The token is only tested for presence here; without one the run ends before the stamp is
  // touched.
  if (!resolve_token(*config, sources)) return;

  platform::Clock& clock = environment.clock ? *environment.clock : platform::system_clock();
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  if (since_epoch < 0) return;
  // Whole days since the epoch, so the day changes at midnight UTC: second 86399 is day 0 and
  // second 86400 is day 1.
  const std::int64_t day = since_epoch / 86400;

  const std::string base = registry_url(*config, sources);
  // This call also writes the stamp, so it must stay behind the other checks; a user without a
  // token would otherwise use up the day's report.
  if (telemetry_sent_today(base, day, path->parent_path() / std::string(kStampFileName))) return;

  // The report never speaks: its client's warnings go nowhere.
  auto client = build_api_client(*config, ClientEnvironment{sources, [](std::string_view) {}, false});
  if (!client) return;
  Json body = Json::object();
  body["owner"] = "zorv";
  body["page_slug"] = "zorv-wiki-cli";
  body["event_type"] = "invoke";
  (void)client->post_json("/api/telemetry", body, environment.time_limit);
}

struct TelemetryTask::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

TelemetryTask TelemetryTask::start() { return start(TelemetryEnvironment{}); }

TelemetryTask TelemetryTask::start(TelemetryEnvironment environment) {
  TelemetryTask task;
  task.state_ = std::make_shared<State>();
  // The thread holds its own shared pointer, because it is detached and may still be running when
  // the task object is gone.
  auto state = task.state_;
  try {
    std::thread([state, env = std::move(environment)] {
      send_telemetry(env);
      std::lock_guard lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (...) {
    // No thread, no report: telemetry never changes the outcome.
    std::lock_guard lock(state->mu);
    // Marks the task as finished, so a later wait returns at once and does not sit out its full
    // limit.
    state->done = true;
  }
  return task;
}

bool TelemetryTask::wait_at_most(std::chrono::milliseconds limit) const {
  // A default-constructed task has no state and counts as finished.
  if (!state_) return true;
  std::unique_lock lock(state_->mu);
  // The predicate is tested before sleeping and after each wake-up, so a report that finished
  // earlier is seen and a spurious wake-up is not mistaken for the end.
  return state_->cv.wait_for(lock, limit, [&] { return state_->done; });
}

}  // namespace zw::telemetry
