#pragma once
// The pieces clone and pull share: the archive road into a folder, the per-file and per-folder
// requests of the fallback, the steps after an extraction, the clone summary and the page's
// shared workspace.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/repo/archive_fetch.h"
#include "platform/temp.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

// One line on standard error, flushed at once (progress a person watches).
void err_line(std::string_view text);

// A refusal of the wiki that ends the command instead of a fallback: a 429, or a 4xx with a code.
struct ArchiveUnavailable {
  std::uint16_t status = 0;
  Json body;
};
// The number of files under the target after the extraction, or the wiki's refusal; errors are
// plain messages ("transport: ...", "truncated archive stream", "archive extraction failed: ...",
// "archive endpoint returned {status}").
using ArchiveToTempOutcome = std::variant<std::uint64_t, ArchiveUnavailable>;

// The suffix of the temporary files beside the working-copy files that pull and clone write
// one at a time (the extraction has its own); both sweep the orphans of either.
inline constexpr std::string_view kWorkingCopySuffix = "fetch";
// The folder a single top folder is set aside in while its entries move up.
inline constexpr std::string_view kHoistSuffix = "hoist";

// The stage an archive is extracted in, inside the folder it is for; its name carries the pid of
// the clone that made it.
inline constexpr std::string_view kStageSuffix = "stage";
// Removes the stages in `dir` whose process is gone (a clone stopped midway). Never fails.
void sweep_stopped_stages(const std::filesystem::path& dir);

// Removes the private folders of archive downloads and recoveries in the system temporary
// folder whose process is gone (a run killed before it could remove its own). Never fails.
void sweep_dead_archive_folders();

// The archive, whole, in a private temporary folder (removed with it).
struct DownloadedArchive {
  platform::TempFolder folder;
  std::filesystem::path zip;
};
// Downloads the archive into a private temporary folder and checks it is whole. A 429, or a 4xx
// with a code, is ArchiveUnavailable; any other failure an error.
Result<std::variant<DownloadedArchive, ArchiveUnavailable>> download_archive(const ApiClient& client,
                                                                            const PathSegment& page,
                                                                            const std::optional<std::string>& git_ref,
                                                                            const ArchiveIo& io);

// Downloads the archive into a private temporary folder, checks it, extracts it into a stage
// inside `target` (a single top folder moved up there), then moves its entries into `target`.
Result<ArchiveToTempOutcome> fetch_archive_to_temp(const ApiClient& client, const PathSegment& page,
                                                   const std::filesystem::path& target,
                                                   const std::optional<std::string>& git_ref, const ArchiveIo& io);

struct RepoFileTask {
  std::string path;    // repository path, "/" between folders
  std::string target;  // where the caller writes it
  std::optional<std::string> hash;  // the listed change key, when the listing gave one
  bool executable = false;
};
struct RepoFileResult {
  std::string path;
  std::string target;
  std::optional<std::string> hash;
  bool executable = false;
  std::optional<std::string> content;  // present only for a 2xx answer
  std::uint16_t status = 0;            // the answer's status, 0 when there was none
};
// GET one file (at `git_ref` when given); never fails, failures leave `content` empty.
RepoFileResult fetch_repo_file_task(const ApiClient& client, const PathSegment& page,
                                    const std::optional<std::string>& git_ref, RepoFileTask task);
// The file's GET path: each segment percent-encoded (`path_segments`, so a ".." is refused before
// anything is sent), with `?ref=` when `git_ref` is given.
Result<RequestPath> repo_file_path(const PathSegment& page, std::string_view path,
                                   const std::optional<std::string>& git_ref);

struct RepoFolderResult {
  std::string folder;
  Result<JsonReply> reply;
};
RepoFolderResult list_repo_folder_task(const ApiClient& client, const PathSegment& page, std::string folder,
                                       const std::optional<std::string>& git_ref);

// Counts the regular files below `dir`, links followed, never entering a folder twice on one path.
std::uint64_t count_files_recursive(const std::filesystem::path& dir);
// When `dir` holds exactly one entry and it is a folder, moves that folder's entries up into
// `dir`. Never fails.
void hoist_single_top_folder(const std::filesystem::path& dir);

// The clone's one-line result (or its envelope in JSON mode), with the pending sweep notice.
void print_clone_summary(const Json& data, Hints hints);

// WORKSPACE_AVAILABLE on standard error, then the workspace applied when asked.
void workspace_available_notice(std::string_view reference, bool apply);
// Hands the workspace to `zorv-cli`; failures are lines on standard error only.
void apply_kestane_workspace(std::string_view reference);

// The "PATH" for the sibling tool: "{home}/.local/bin:/usr/local/bin:{PATH}", without the first
// element when the home folder is unknown.
std::string workspace_search_path(const std::optional<std::filesystem::path>& home, std::string_view path);

}  // namespace zw::repo
