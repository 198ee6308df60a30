#include "commands/part/request_log.h"

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "commands/common/recent_log.h"
#include "hints/hints.h"
#include "platform/atomic_write.h"
#include "platform/file_reader.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

constexpr const char* kLogName = "part-request-log";
constexpr const char* kStampName = "part-request-sweep-shown";

std::uint64_t wall_seconds(const platform::Clock& clock) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The log keeps ten minutes of requests; the stamp is one number.
constexpr platform::ReadCap kLogCap{"part request logs", 4 * platform::kMiB};
constexpr platform::ReadCap kStampCap{"stamps", 4096};

// The file's text: empty when it is missing or over its cap (it is then written afresh); nothing
// when it cannot be read or is no regular file, which is then left alone: a write would go
// through a link to whatever stands there (a device, for one).
std::optional<std::string> own_text(const std::filesystem::path& path, const platform::ReadCap& cap) {
  Result<std::optional<std::string>> read = platform::read_own_file(path, cap);
  if (!read) return read.error().sys_errno() == EFBIG ? std::optional<std::string>("") : std::nullopt;
  return read->value_or(std::string());
}

Hint sweep_notice(std::size_t count) {
  Hint hint = hints::make_warn_hint(
      "PART_REQUEST_SWEEP",
      fmt::format("{} single part requests in the last ten minutes: each one sends the requester its own email", count));
  hint = hints::add_hint_action(
      std::move(hint),
      "for parts that belong together (one board, one BOM), request them as one batch so the requester gets one "
      "summary email: --bom with a Datasheet column, or open a batch and add each part with --batch");
  hint = hints::add_hint_cmd(std::move(hint), "zorv-wiki part batch open --ref \"<what the parts are for>\"");
  Json data = Json::object();
  data["requests"] = count;
  data["window_secs"] = kSweepWindowSecs;
  return hints::add_hint_data(std::move(hint), std::move(data));
}

}  // namespace

std::optional<Hint> log_request_and_sweep_hint(std::string_view mpn, const platform::KnownFolders& folders,
                                               const platform::Clock& clock) {
  try {
    const Result<std::filesystem::path> folder = folders.local_program_folder();
    if (!folder) return std::nullopt;
    if (!platform::create_private_folder(*folder)) return std::nullopt;
    const std::uint64_t now = wall_seconds(clock);

    const std::filesystem::path log_path = *folder / kLogName;
    std::vector<std::pair<std::uint64_t, std::string>> entries;
    const std::optional<std::string> log_text = own_text(log_path, kLogCap);
    if (!log_text) return std::nullopt;
    std::istringstream log(*log_text);
    entries = recent_log_entries(log, now);
    entries.emplace_back(now, std::string(utf8::trim(mpn)));

    std::string text;
    for (const auto& [time, part] : entries) text += fmt::format("{} {}\n", time, part);
    platform::AtomicWriteOptions private_file;
    private_file.mode = 0600;
    (void)platform::write_file_atomic(log_path, text, private_file);

    const std::filesystem::path stamp_path = *folder / kStampName;
    // When the notice was last given; 0 for a stamp that is no number.
    const std::optional<std::string> stamp = own_text(stamp_path, kStampCap);
    if (!stamp) return std::nullopt;
    const std::uint64_t last = numbers::parse_whole(utf8::trim(*stamp)).value_or(0);
    std::set<std::string_view> distinct;
    for (const auto& [time, part] : entries)
      if (age(now, time) < kSweepWindowSecs) distinct.insert(part);
    if (distinct.size() < kSweepDistinctParts || age(now, last) < kSweepQuietSecs) return std::nullopt;
    (void)platform::write_file_atomic(stamp_path, fmt::format("{}", now), private_file);
    return sweep_notice(distinct.size());
  } catch (const std::exception&) {
    // Advice only: the request itself has gone through whatever happens here.
    return std::nullopt;
  }
}

}  // namespace zw::part
