#pragma once
// The whole-repository archive: one GET streamed into a file, under a machine-wide lock, with
// waits while the wiki is busy building archives, and the download log behind the ZIP_SWEEP
// notice.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "client/request_path.h"
#include "platform/clock.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

struct ArchiveSaved {
  std::optional<std::string> content_disposition;
  std::uint64_t bytes = 0;
};
struct ArchiveErrorStatus {
  std::uint16_t status = 0;
  Json body;
};
using ArchiveFetchResult = std::variant<ArchiveSaved, ArchiveErrorStatus>;

// What the fetch reads and writes besides the wiki: the clock and sleeper, the progress lines
// (plain lines for standard error, in both modes) and the data folder of the lock and records.
struct ArchiveIo {
  platform::Clock* clock = nullptr;
  std::function<void(std::string_view)> err_line;
  std::optional<std::filesystem::path> data_dir;
};
ArchiveIo process_archive_io();

// The file name a content-disposition value offers, when it is a plain name for the current
// folder (no separator, drive, "..", control character); nothing otherwise.
std::optional<std::string> disposition_name(std::string_view value);

// The local program folder, made private when missing; nothing when it cannot be had.
std::optional<std::filesystem::path> app_data_dir();

// GET /api/pages/{page}/archive into `dest`, with `?ref=` when `git_ref` is given. Transport, file and stream failures are errors; any non-2xx
// answer (after up to five busy waits) is ArchiveErrorStatus. A body cut short by the wiki still
// gives ArchiveSaved: callers test the file.
Result<ArchiveFetchResult> fetch_repo_archive(const ApiClient& client, const PathSegment& page,
                                              const std::optional<std::string>& git_ref,
                                              const std::filesystem::path& dest, const ArchiveIo& io);

// The wait before the next try after a 429 with this body: the body's `retry_after` (else the
// one inside `data`), 10 when missing or not a non-negative integer, clamped to [1, 60].
std::uint64_t busy_wait_seconds(const Json& body);

// Logs one download and, at 8 distinct repositories within 600 s (at most once per 300 s), sets
// the pending ZIP_SWEEP notice. Never fails.
void record_archive_download(std::string_view page_ref, const ArchiveIo& io);

// Removes and returns the pending ZIP_SWEEP notice.
std::optional<Hint> take_archive_sweep_notice();

// "moving archive into {out}: {cause}".
Error moving_archive_error(const std::filesystem::path& out, const Error& cause);

}  // namespace zw::repo
