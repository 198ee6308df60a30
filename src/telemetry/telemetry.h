#pragma once
// The once-a-day usage report: one small POST to /api/telemetry for a user with a token, never
// after an opt-out, silent in every failure, on a thread of its own beside the command.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "client/credentials.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace zw::telemetry {

// How long the report's own request may take.
inline constexpr std::chrono::milliseconds kReportTimeLimit{2500};
// How long start-up waits for the task once the command has finished.
inline constexpr std::chrono::milliseconds kStartupWait{1500};

inline constexpr std::string_view kStampFileName = "telemetry-stamp.json";

// ZORV_WIKI_NO_TELEMETRY or DO_NOT_TRACK exactly "1", "true" or "yes".
bool telemetry_opted_out();
bool telemetry_opted_out(const env::Lookup& env);

// Whether today's report for `base_url` is already recorded in the stamp file; when it is not,
// records it (before anything is sent) and returns false. A stamp that cannot be read counts as
// empty; one that cannot be written is ignored.
bool telemetry_sent_today(std::string_view base_url, std::int64_t day);
bool telemetry_sent_today(std::string_view base_url, std::int64_t day, const std::filesystem::path& stamp_path);

// What the task reads from outside: credentials (environment and folders) and the clock.
struct TelemetryEnvironment {
  CredentialSources sources;
  platform::Clock* clock = nullptr;  // the system clock when not given
  std::chrono::milliseconds time_limit = kReportTimeLimit;
};

// The task body: runs every step on the calling thread and returns quietly in every case.
void send_telemetry();
void send_telemetry(const TelemetryEnvironment& environment);

// The report running on its own thread. Start it after the command line has been checked and
// before the command runs; after the command, wait_at_most(kStartupWait). A report still
// running then is left to end with the process, which does not wait for it.
class TelemetryTask {
 public:
  static TelemetryTask start();
  static TelemetryTask start(TelemetryEnvironment environment);

  // True when the task finished within `limit`, counted from this call.
  bool wait_at_most(std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zw::telemetry
