/*
 * Turns a downloaded archive into files in a target folder, and supplies the steps around that:
 * requests for single files and folders, cleanup after dead runs, the printed summary and the
 * hand-off of a workspace. The archive is downloaded and checked, extracted into a stage inside
 * the target, flattened if it has a single top folder, merged into the target by renames, and the
 * files there are counted. The process id in the names of temporary folders lets a later run tell
 * leftovers from folders still in use. The single-file and single-folder requests carry failures
 * inside their results, so a caller can go on with the rest.
 */
#include "commands/repo/clone_support.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "core/zip/zip_reader.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/entries.h"
#include "platform/env.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/temp.h"
#include "platform/tree_write.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

// One line on standard error, flushed at once (progress a person watches).
void err_line(std::string_view text) { output::process_printer().line(text, true); }

namespace {

// The names in a folder, without "." and ".."; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  // errno is still the one opendir set; move_entries_in reads it right after this return, so
  // nothing that may change it belongs in between.
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// A folder itself, not a link to one: entries are only ever moved out of a real folder.
bool is_plain_folder(const fs::path& p) {
  struct stat st {};
  // lstat describes a link itself, where stat would describe the folder it leads to.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a stopped run left is no file of the copy; a repository file that only looks like a
// temporary was written just now, and counts.
bool is_left_temporary(const std::string& name, const struct stat& st) {
  if (!platform::is_temp_name(name)) return false;
  using namespace std::chrono;
  // Joins the seconds and nanoseconds of the modification time into one time point, since the
  // orphan test takes the time along with the name.
  const auto changed = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  return platform::is_orphan_temp(name, changed);
}

// `on_path` holds the device and inode of the folders from the start of the walk down to this one,
// not of every folder seen. If d holds a file f and a link to d itself, the link's key is already
// present and f counts once. The erase at the end lets a folder reached through two separate links
// count under both.
std::uint64_t count_below(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& on_path) {
  struct stat self {};
  if (::stat(dir.c_str(), &self) != 0) return 0;
  const auto key = std::make_pair(self.st_dev, self.st_ino);
  if (!on_path.insert(key).second) return 0;  // a link back up the walk
  std::uint64_t n = 0;
  if (auto names = list_names(dir)) {
    for (const auto& name : *names) {
      const fs::path p = dir / name;
      struct stat st {};
      // Follows links; an entry that cannot be examined, such as a dangling link, is passed over
      // and not counted.
      if (::stat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) n += count_below(p, on_path);
      else if (S_ISREG(st.st_mode) && !is_left_temporary(name, st)) ++n;
    }
  }
  on_path.erase(key);
  return n;
}

}  // namespace

std::uint64_t count_files_recursive(const fs::path& dir) {
  std::set<std::pair<dev_t, ino_t>> on_path;
  return count_below(dir, on_path);
}

// With dir/a/a and dir/a/b, the outer a is renamed to a fresh name, and then its a and b move to
// dir/a and dir/b. An empty folder, or one with two or more entries, is left as it is.
void hoist_single_top_folder(const fs::path& dir) {
  auto names = list_names(dir);
  if (!names || names->size() != 1) return;
  const fs::path only = dir / names->front();
  if (!is_plain_folder(only)) return;
  // Set the folder aside under a fresh name first, so an entry named like the folder itself
  // (a/a) can move up too.
  auto made = platform::TempFolder::create_beside(dir / "", kHoistSuffix);
  if (!made) return;
  // Ownership ends here: the name is about to pass to the folder being flattened, so each path
  // below removes or renames it by hand.
  const fs::path aside = made->release();
  // The destination is the empty folder just made. A POSIX rename may replace an empty folder, so
  // it need not be removed first.
  if (!platform::rename_entry(only, aside)) {
    ::rmdir(aside.c_str());
    return;
  }
  if (auto inner = list_names(aside)) {
    // A failed move does not stop the others; the rmdir below finds out whether anything stayed
    // behind.
    for (const auto& name : *inner) (void)platform::rename_entry(aside / name, dir / name);
  }
  // rmdir succeeds only on an empty folder, so it doubles as the test that every entry moved up.
  if (::rmdir(aside.c_str()) != 0) {
    // Something could not move: the rest keeps its folder's own name.
    (void)platform::rename_entry(aside, only);
  }
}

namespace {

// Moves every entry of `from` to `rel` under the tree: a folder that exists on both sides is
// entered, anything else moves with one rename (whole folders at once).
Result<void> move_entries_in(platform::Tree& tree, const fs::path& from, const std::string& rel) {
  auto names = list_names(from);
  if (!names) return Error::from_errno(errno, platform::path_text(from));
  // Sorted so that the order of the moves, and so the entry a failure stops at, does not depend on
  // the order the file system lists names in.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    // Paths are relative to the tree: "src" and "x.c" give "src/x.c", and at the top the empty
    // `rel` adds no leading slash.
    const std::string to = rel.empty() ? name : rel + "/" + name;
    const fs::path source = from / name;
    // When both sides have docs, only the entries of the source docs move, so other files already
    // in the target's docs stay. The emptied source folder remains in the stage and goes with it.
    if (is_plain_folder(source) && tree.folder(to, false)) {
      ZW_TRY_VOID(move_entries_in(tree, source, to));
      continue;
    }
    // The first failure ends the merge without undoing it: entries already moved stay in the
    // target.
    ZW_TRY_VOID(tree.move_in(to, source));
  }
  return {};
}

}  // namespace

void sweep_stopped_stages(const fs::path& dir) {
  // A stage's name carries its clone's process: only the stages of runs that are gone go.
  (void)platform::sweep_orphan_temps(dir, kStageSuffix, nullptr);
}

// An entry is removed only after it passes each test in turn: a known prefix, a readable process
// id, a real folder of this user, and a process that no longer exists. "zorv-wiki-clone-4321-ab"
// is tested as process 4321; "zorv-wiki-clone-4321", with no dash after the number, is left alone.
void sweep_dead_archive_folders() {
  static constexpr std::string_view kPrefixes[] = {"zorv-wiki-clone-", "zorv-wiki-pullfix-", "zorv-wiki-showfix-",
                                                   "zorv-wiki-archive-"};
  const fs::path tmp = platform::temp_folder();
  auto names = list_names(tmp);
  if (!names) return;
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  for (const std::string& name : *names) {
    // No prefix begins another, so a name matches at most one, and each break below ends the work
    // on that name, not the sweep.
    for (std::string_view prefix : kPrefixes) {
      if (!std::string_view(name).starts_with(prefix)) continue;
      // "{prefix}{pid}-...": the process that made it.
      std::size_t i = prefix.size();
      // Digits stop being taken once the value reaches 2^32, so a very long number cannot
      // overflow; the range test below then rejects it.
      long long pid = 0;
      while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 32)) pid = pid * 10 + (name[i++] - '0');
      // 0 is refused because kill with 0 addresses the caller's own process group, and 2^31 or
      // more does not fit a 32-bit pid_t.
      if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0 || pid >= (1LL << 31)) break;
      if (static_cast<pid_t>(pid) == self) break;
      struct stat st {};
      // lstat keeps a link with a fitting name from being followed, and the owner test leaves
      // alone other users' folders in a shared temporary folder.
      if (::lstat((tmp / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) break;
      // Only a process that is gone: a live one (or one that reused the number) keeps its folder.
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) break;
      (void)platform::remove_tree(tmp / name);
      break;
    }
  }
}

Result<std::variant<DownloadedArchive, ArchiveUnavailable>> download_archive(const ApiClient& client,
                                                                            const PathSegment& page,
                                                                            const std::optional<std::string>& git_ref,
                                                                            const ArchiveIo& io) {
  sweep_dead_archive_folders();
  const pid_t pid = ::getpid();
  // sweep_dead_archive_folders reads this name back, so the process id must follow a prefix in its
  // list and end with a dash.
  auto folder = platform::TempFolder::create(fmt::format("zorv-wiki-clone-{}-", pid));
  if (!folder) return Error::format("transport: {}", folder.error().text());
  const fs::path part = folder->path() / fmt::format("zorv-wiki-clone-{}.part", pid);
  auto fetched = fetch_repo_archive(client, page, git_ref, part, io);
  if (!fetched) return Error::format("transport: {}", fetched.error().text());
  if (auto* status = std::get_if<ArchiveErrorStatus>(&*fetched)) {
    (void)folder->remove();
    // A 429 needs no code to count as a refusal. A 404 counts only with a string `code`; a 404
    // without one, or a 503 even with one, becomes the plain error below.
    const bool has_code = status->body.is_object() && status->body.contains("code") && status->body["code"].is_string();
    if (status->status == 429 || (status->status >= 400 && status->status <= 499 && has_code))
      return ArchiveUnavailable{status->status, std::move(status->body)};
    return Error::format("archive endpoint returned {}", status->status);
  }
  // A body cut short still comes back from the fetch as saved, so this check is what stops a
  // partial archive before extraction.
  if (!zip::is_complete_zip(part)) return Error("truncated archive stream");
  // The folder moves to the caller along with the path: the zip file lasts only as long as that
  // folder object does.
  return DownloadedArchive{std::move(*folder), part};
}

Result<ArchiveToTempOutcome> fetch_archive_to_temp(const ApiClient& client, const PathSegment& page,
                                                   const fs::path& target, const std::optional<std::string>& git_ref,
                                                   const ArchiveIo& io) {
  auto downloaded = ZW_TRY(download_archive(client, page, git_ref, io));
  if (auto* refused = std::get_if<ArchiveUnavailable>(&downloaded)) return ArchiveToTempOutcome(std::move(*refused));
  DownloadedArchive& got = std::get<DownloadedArchive>(downloaded);
  platform::TempFolder* folder = &got.folder;
  const fs::path& part = got.zip;
  // Stages of stopped runs go before this run makes its own.
  sweep_stopped_stages(target);
  // Extracted (and flattened) in a private stage inside the target, so a stopped run leaves no
  // archive entry under a repository name; then each entry moves in with one rename. The stage
  // holds the archive alone, so its single top folder is flattened whatever the target holds,
  // and a user's own folder never moves.
  auto stage = platform::TempFolder::create_in(
      target, platform::temp_name_prefix("", kStageSuffix));
  if (!stage) return Error::format("archive extraction failed: {}", stage.error().text());
  auto n = zip::extract_zip_archive(part, stage->path(), {.sweep_suffixes = {std::string(zip::kExtractSuffix)}});
  (void)folder->remove();
  // Looked at only after the download folder is removed, so the zip file is dropped whether or not
  // the extraction worked.
  if (!n) return Error::format("archive extraction failed: {}", n.error().text());
  hoist_single_top_folder(stage->path());
  auto tree = platform::Tree::open(target);
  if (!tree) return Error::format("archive extraction failed: {}", tree.error().text());
  tree->sweep_orphans({std::string(zip::kExtractSuffix), std::string(kWorkingCopySuffix), std::string(kHoistSuffix)});
  if (auto moved = move_entries_in(*tree, stage->path(), ""); !moved)
    return Error::format("archive extraction failed: {}", moved.error().text());
  (void)stage->remove();
  // Counts everything under the target, so files that were there before the archive are included.
  return ArchiveToTempOutcome(count_files_recursive(target));
}

Result<RequestPath> repo_file_path(const PathSegment& page, std::string_view path,
                                   const std::optional<std::string>& git_ref) {
  const RequestPath file = ZW_TRY(request_path("GET", {"/api/pages/", page, "/files/", file_segments(path)}));
  return file.with_query(build_query_string({{"ref", git_ref}}));
}

RepoFileResult fetch_repo_file_task(const ApiClient& client, const PathSegment& page,
                                    const std::optional<std::string>& git_ref, RepoFileTask task) {
  // The task's fields move into the result first, so each early return still says which file it
  // concerns, with no content and status 0.
  RepoFileResult out{std::move(task.path), std::move(task.target), std::move(task.hash), task.executable, {}, 0};
  auto file_path = repo_file_path(page, out.path, git_ref);
  if (!file_path) return out;
  auto got = client.get_bytes(*file_path);
  if (!got) return out;
  // Stored for every answer, so the caller can tell a refusal such as 404 from a request that got
  // no answer.
  out.status = got->status;
  if (is_2xx(got->status)) out.content = std::move(got->body);
  return out;
}

RepoFolderResult list_repo_folder_task(const ApiClient& client, const PathSegment& page, std::string folder,
                                       const std::optional<std::string>& git_ref) {
  auto listing = request_path("GET", {"/api/pages/", page, "/files"});
  if (!listing) return RepoFolderResult{std::move(folder), std::move(listing).error()};
  std::optional<std::string> under;
  // The empty string stands for the top of the repository and leaves the `path` parameter without
  // a value. This is a copy, because `folder` itself is moved into the result.
  if (!folder.empty()) under = folder;
  auto reply = client.get_json(listing->with_query(build_query_string({{"path", under}, {"ref", git_ref}})));
  return RepoFolderResult{std::move(folder), std::move(reply)};
}

void print_clone_summary(const Json& data, Hints hints) {
  // Taken before the modes part, so the notice appears in the JSON envelope as well as in plain
  // output.
  if (auto notice = take_archive_sweep_notice()) hints.push_back(std::move(*notice));
  if (settings::json_mode()) {
    output::print_ok(data, std::move(hints));
    return;
  }
  auto text_or = [&](const char* key) -> std::string {
    if (data.is_object() && data.contains(key) && data[key].is_string()) return data[key].get<std::string>();
    return "?";
  };
  // Only a boolean true counts as complete; a missing key or another type is reported as a partial
  // clone.
  const bool complete = data.is_object() && data.contains("complete") && data["complete"].is_boolean() &&
                        data["complete"].get<bool>();
  const std::uint64_t files =
      json::non_negative_integer(data.is_object() && data.contains("files") ? &data["files"] : nullptr).value_or(0);
  std::string via;
  if (data.is_object() && data.contains("via") && data["via"].is_string())
    via = ", via " + data["via"].get<std::string>();
  // With cloned "p", dir "d", files 1 and via "zip", a complete clone prints "cloned p -> d (1
  // file, via zip)". The line goes to standard output, while the hints below go to standard error.
  output::process_printer().line(fmt::format("{} {} -> {} ({} file{}{})", complete ? "cloned" : "PARTIAL clone of",
                                              text_or("cloned"), text_or("dir"), files, files == 1 ? "" : "s", via),
                                  false);
  for (const Hint& h : output::merge_response_hints(data, std::move(hints))) err_line(render_hint(h));
}

std::string workspace_search_path(const std::optional<fs::path>& home, std::string_view path) {
  if (!home) return fmt::format("/usr/local/bin:{}", path);
  return fmt::format("{}/.local/bin:/usr/local/bin:{}", home->string(), path);
}

void workspace_available_notice(std::string_view reference, bool apply) {
  Hint h = make_info_hint("WORKSPACE_AVAILABLE",
                          "this page ships a shared Kestane workspace (kestane/workspace.json): the author's bench of "
                          "panes and apps");
  h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-cli kestane workspace apply {}", reference));
  err_line(render_hint(h));
  if (apply) apply_kestane_workspace(reference);
}

void apply_kestane_workspace(std::string_view reference) {
  std::optional<fs::path> home;
  if (auto h = platform::KnownFolders().home()) home = *h;
  const char* env_path = std::getenv("PATH");
  const std::string path = workspace_search_path(home, env_path ? env_path : "");
  process::Options probe;
  // `command -v` looks the tool up without running it. Its output is captured and not used; the
  // exit status is the answer.
  probe.argv = {"sh", "-c", "command -v zorv-cli"};
  // The same path is given to the probe and to the real run, so both search the same folders.
  probe.path = path;
  probe.stdin_stream = process::Stream::null;
  probe.stdout_stream = process::Stream::capture;
  probe.stderr_stream = process::Stream::capture;
  auto found = process::run(probe);
  if (!found || !found->success()) {
    err_line(fmt::format("zorv-cli is not on PATH; apply the workspace with: zorv-cli kestane workspace apply {}",
                         reference));
    return;
  }
  process::Options run;
  // The reference is an argument of its own, not part of a shell text, so spaces or quotes in it
  // need no escaping.
  run.argv = {"zorv-cli", "kestane", "workspace", "apply", std::string(reference)};
  run.path = path;
  // The envelope owns standard output in JSON mode: the tool's own output goes to standard error.
  if (settings::json_mode()) run.stdout_stream = process::Stream::to_stderr;
  auto ran = process::run(run);
  if (!ran || !ran->success())
    err_line(fmt::format("workspace apply exited non-zero; re-run manually: zorv-cli kestane workspace apply {}",
                         reference));
}

}  // namespace zw::repo
