// `repo clone` (the archive road, else a walk of the listings) and `repo download`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "commands/repo/clone_support.h"
#include "commands/repo/pull_record.h"
#include "client/api_client.h"
#include "commands/repo/repo_files.h"
#include "commands/repo/repo_handlers.h"
#include "core/integrity.h"
#include "core/zip/zip_reader.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "platform/tree_write.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"
#include "support/safe_name.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

namespace {

// The reference's last segment once trailing "/" are gone; refused when it is no safe name.
Result<std::string> slug_of(std::string_view reference) {
  // Trailing slashes go first so that "team/page/" gives "page" and not an empty last segment. A
  // reference with no slash left is used whole.
  std::string_view r = reference;
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  const std::size_t slash = r.rfind('/');
  std::string slug(slash == std::string_view::npos ? r : r.substr(slash + 1));
  // The slug becomes a folder name in clone_repo and part of a file name in run_download, so it
  // has to pass this check before either one uses it.
  ZW_TRY_VOID(check_safe_name("folder", slug, "the page reference"));
  return slug;
}

// An entry with no type, or a type that is not a string, counts as a file, so the walk tries to
// download it rather than list it.
bool is_folder_type(const Json& e) {
  if (!e.contains("type") || !e["type"].is_string()) return false;
  const auto& t = e["type"].get_ref<const std::string&>();
  return t == "dir" || t == "directory" || t == "tree";
}

// Joins at most ten paths and counts the rest: 12 failures give ten names followed by ", and 2
// more". Each element must hold a string "path", which both places that fill the array in
// clone_file_by_file provide.
std::string failed_names(const Json& failed) {
  std::string names;
  const std::size_t n = failed.size();
  for (std::size_t i = 0; i < n && i < 10; ++i) {
    if (i) names += ", ";
    names += failed[i]["path"].get<std::string>();
  }
  if (n > 10) names = fmt::format("{}, and {} more", names, n - 10);
  return names;
}

// The per-file walk: folders listed once each, listed paths judged before anything is written,
// a listed change key checked before a file is written.
Result<void> clone_file_by_file(const ApiClient& client, const Clone& clone, const PathSegment& page_ref,
                                const fs::path& target, const std::string& dir_text) {
  // The empty string stands for the root folder. Folders are taken from the back, so the last one
  // found is listed next and the walk goes deep before it goes wide.
  std::vector<std::string> stack{""};
  std::set<std::string> listed;
  std::uint64_t written = 0;
  PulledRecord record;
  Json failed = Json::array();
  platform::Tree tree = ZW_TRY(platform::Tree::open(target));
  tree.sweep_orphans({std::string(zip::kExtractSuffix), std::string(kWorkingCopySuffix), std::string(kHoistSuffix)});
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    // A folder can be pushed twice before it is first listed, because the test at push time sees
    // only folders already popped. This insert is what guarantees one listing per folder and ends
    // the walk if listings point back at each other.
    if (!listed.insert(folder).second) continue;
    auto listing = list_repo_folder_task(client, page_ref, folder, clone.git_ref);
    JsonReply reply = ZW_TRY(std::move(listing.reply));
    // One refused folder listing ends the whole clone, unlike a refused file, which is only noted
    // in the failed list. The return comes before the record and the summary, while files already
    // written stay on disk.
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    const Json& body = reply.body;
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array()) continue;
    for (const Json& e : body["files"]) {
      if (!e.is_object()) continue;
      std::string name;
      if (e.contains("name") && e["name"].is_string()) name = e["name"].get<std::string>();
      else if (e.contains("path") && e["path"].is_string()) name = e["path"].get<std::string>();
      if (name.empty()) continue;
      // The listed path wins over the name. Without one, the path is built from the folder being
      // listed: "a.md" in "docs" becomes "docs/a.md", and in the root it stays "a.md".
      std::string full;
      if (e.contains("path") && e["path"].is_string()) full = e["path"].get<std::string>();
      else full = folder.empty() ? name : fmt::format("{}/{}", folder, name);
      // A path that would leave the working copy, or land in its record, is never fetched or written.
      if (!is_safe_listed_path(full) || is_pull_folder_path(full)) continue;
      if (is_folder_type(e)) {
        if (!listed.contains(full)) stack.push_back(full);
        continue;
      }
      // Only a 40-character value is taken as a git blob hash, the length of a SHA-1 in hex.
      // Anything else leaves the hash unset, and the body is then accepted on its HTTP status
      // alone.
      std::optional<std::string> hash;
      if (e.contains("hash") && e["hash"].is_string() && e["hash"].get_ref<const std::string&>().size() == 40)
        hash = e["hash"].get<std::string>();
      std::uint16_t status = 0;
      std::optional<std::string> good;
      // Two tries per file, and both a non-2xx status and a hash mismatch use one up. An error
      // from the request itself is not retried here: ZW_TRY returns it and ends the clone.
      for (int attempt = 0; attempt < 2 && !good; ++attempt) {
        BytesReply got = ZW_TRY(client.get_bytes(ZW_TRY(repo_file_path(page_ref, full, clone.git_ref))));
        status = got.status;
        if (!is_2xx(status)) continue;
        if (hash && ZW_TRY(git_blob_hash(got.body)) != *hash) continue;
        good = std::move(got.body);
      }
      if (!good) {
        // The status is that of the last try, so a 503 followed by a 200 whose content had the
        // wrong hash is reported as 200.
        failed.push_back(Json{{"path", full}, {"http_status", status}});
        continue;
      }
      // A link in the copy is never written through: that path is missing from the clone.
      if (auto w = tree.write_file(full, *good, kWorkingCopySuffix); !w) {
        // Only a refused path is a matter for this one file. Any other write error ends the clone
        // with that error.
        if (!platform::is_refused_path(w.error())) return std::move(w).error();
        // The download itself succeeded at this point, so http_status is a 2xx and the error text
        // is what explains the failure.
        failed.push_back(Json{{"path", full}, {"http_status", status}, {"error", w.error().text()}});
        continue;
      }
      ++written;
      // A listed hash has already been matched against the body, so it is reused; otherwise the
      // hash is computed from the bytes just written. Failed files do not get this far and so have
      // no entry in the record.
      if (auto h = hash ? Result<std::string>(*hash) : git_blob_hash(*good)) record[full] = std::move(*h);
    }
  }
  Hints hints;
  // The record is written for an incomplete clone too, and covers just the files that arrived.
  record_or_warn(target, record, hints);
  if (written == 0) {
    if (auto h = make_empty_repo_hint(clone.reference, nullptr)) hints.push_back(std::move(*h));
  }
  Json data{{"cloned", clone.reference}, {"dir", dir_text}, {"files", written}, {"complete", failed.empty()}};
  if (!failed.empty()) {
    Hint h = make_warn_hint("CLONE_INCOMPLETE",
                            fmt::format("{} listed file(s) failed to download and are MISSING from the clone: {}",
                                        failed.size(), failed_names(failed)));
    h = add_hint_action(std::move(h),
                        "do not diff or push from this clone; fetch each missing path with `repo show <ref> <path> "
                        "[--ref <branch>]` or re-clone (zorv-wiki-cli#37)");
    hints.push_back(std::move(h));
    // The move empties the array, so it has to come after the hint text and the "complete" flag,
    // which both read it.
    data["failed"] = std::move(failed);
  }
  print_clone_summary(data, std::move(hints));
  return {};
}

}  // namespace

Result<void> clone_repo(const Clone& clone, const ApiClient& client) {
  (void)platform::run_start_time();  // what an orphan is older than
  // The reference is parsed before any folder is created, so a bad one returns without touching
  // the disk.
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(clone.reference, "GET"));
  const fs::path target = clone.dir ? fs::path(*clone.dir) : fs::path(ZW_TRY(slug_of(clone.reference)));
  const std::string dir_text = platform::path_text(target);
  ZW_TRY_VOID(platform::create_folders(target));
  // What the folder held before is not the clone's: it stays out of the record.
  const std::set<std::string> held = paths_in_tree(target);
  // The result has three outcomes: a file count when the archive was unpacked, an
  // ArchiveUnavailable value when the server's answer settles the matter, and an error. Only the
  // error leads to the per-file walk; ArchiveUnavailable is reported as an HTTP failure at once.
  auto got = fetch_archive_to_temp(client, page_ref, target, clone.git_ref, process_archive_io());
  if (got) {
    if (auto* refused = std::get_if<ArchiveUnavailable>(&*got)) return output::http_failure(refused->status, refused->body);
    const std::uint64_t files = std::get<std::uint64_t>(*got);
    Hints hints;
    // Passing the earlier contents lets the record be built from the tree on disk and still leave
    // out what was there before the archive was unpacked.
    record_or_warn(target, record_of_tree(target, held), hints);
    if (files == 0) {
      if (auto h = make_empty_repo_hint(clone.reference, nullptr)) hints.push_back(std::move(*h));
    }
    print_clone_summary(Json{{"cloned", clone.reference}, {"dir", dir_text}, {"files", files}, {"complete", true},
                             {"via", "archive"}},
                        std::move(hints));
  } else {
    err_line(render_hint(make_info_hint(
        "CLONE_ARCHIVE_FALLBACK",
        fmt::format("whole-repo archive unavailable ({}); falling back to per-file fetch", got.error().text()))));
    ZW_TRY_VOID(clone_file_by_file(client, clone, page_ref, target, dir_text));
  }
  return {};
}

Result<int> run_clone(const Clone& clone, const ApiClient& client) {
  ZW_TRY_VOID(clone_repo(clone, client));
  // clone_repo does not return the folder it used, so the same rule is applied again here. The two
  // expressions must stay alike, or the check below looks in the wrong folder.
  const fs::path target = clone.dir ? fs::path(*clone.dir) : fs::path(ZW_TRY(slug_of(clone.reference)));
  struct stat st {};
  if (::stat((target / "kestane" / "workspace.json").c_str(), &st) == 0 && S_ISREG(st.st_mode))
    workspace_available_notice(clone.reference, clone.apply);
  return 0;
}

namespace {

// "x.bin" -> "x.zip.truncated"; "x" -> "x.zip.truncated".
fs::path truncated_name(const fs::path& zip) {
  // Only the last extension is replaced, so "a.tar.gz" becomes "a.tar.zip.truncated".
  fs::path p = zip;
  p.replace_extension("zip.truncated");
  return p;
}

// Rename, else a copy into a temporary file beside the target committed over it.
Result<void> move_into_place(const fs::path& from, const fs::path& to) {
  // The temporary was made private; the saved file gets the mode any new file of the user gets.
  if (::chmod(from.c_str(), static_cast<mode_t>(0666 & ~platform::current_umask())) != 0)
    return Error::from_errno(errno, platform::path_text(from));
  // A rename keeps the mode set just above. It cannot cross file systems, which is possible here
  // because the source lies in a temporary folder, so a failed rename falls through to the copy.
  if (platform::rename_entry(from, to)) return {};
  auto temp = ZW_TRY(platform::TempFile::create_beside(to, "part"));
  platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Error::from_errno(errno, platform::path_text(from));
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has moved no data and is simply repeated. Zero bytes means
      // the end of the file.
      if (errno == EINTR) continue;
      return Error::from_errno(errno, platform::path_text(from));
    }
    if (n == 0) break;
    ZW_TRY_VOID(temp.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  // The copy is a new file and does not inherit the mode of the source, so it is set again before
  // the commit. With a umask of 022, 0666 becomes 0644.
  ZW_TRY_VOID(temp.set_mode(0666 & ~platform::current_umask()));
  // The commit waits until every byte is written, so a failed copy leaves the target as it was.
  // The source is removed only after that.
  ZW_TRY_VOID(temp.commit_to_unsynced(to));
  (void)platform::remove_file(from);
  return {};
}

}  // namespace

// Fetches the archive into a private temporary folder, picks the final name, checks the zip, moves
// it into place and, with --extract, unpacks it from there. Each step relies on the one before:
// the file has its final name before extraction starts, so a failed extraction still leaves the
// zip.
Result<int> run_download(const Download& download, const ApiClient& client) {
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(download.reference, "GET"));
  std::string default_name;
  {
    const std::string slug = ZW_TRY(slug_of(download.reference));
    if (download.git_ref) {
      // Slashes in a ref would read as folders in the file name, so they become dashes: slug
      // "page" with ref "feature/x" gives "page-feature-x.zip".
      std::string ref = *download.git_ref;
      for (char& c : ref)
        if (c == '/' || c == '\\') c = '-';
      default_name = fmt::format("{}-{}.zip", slug, ref);
    } else {
      default_name = slug + ".zip";
    }
    // With --out the default name goes unused, so it is checked only when it may be needed.
    if (!download.out) ZW_TRY_VOID(check_safe_name("file", default_name, "the page reference"));
  }
  const pid_t pid = ::getpid();
  auto folder = ZW_TRY(platform::TempFolder::create(fmt::format("zorv-wiki-archive-{}-", pid)));
  const fs::path part = folder.path() / fmt::format("zorv-wiki-archive-{}.part", pid);
  auto fetched = fetch_repo_archive(client, page_ref, download.git_ref, part, process_archive_io());
  if (!fetched) return std::move(fetched).error();  // the temporary folder goes with the return
  if (auto* status = std::get_if<ArchiveErrorStatus>(&*fetched)) {
    (void)folder.remove();
    Hints hints = map_error_to_hints(status->status, status->body);
    if (auto notice = take_archive_sweep_notice()) hints.push_back(std::move(*notice));
    if (status->status == 429) {
      // Status 429 covers two cases with different advice: the body code ARCHIVE_BUSY means
      // another archive is still being built, and anything else is treated as the rate cap.
      const bool busy = status->body.is_object() && status->body.contains("code") && status->body["code"] == "ARCHIVE_BUSY";
      Hint h = busy ? make_warn_hint("ARCHIVE_BUSY",
                                     "still busy after a minute of waiting: the wiki builds one archive per caller at "
                                     "a time")
                    : make_warn_hint("ARCHIVE_RATE_CAP",
                                     "whole-repo archives are capped at 10/min on purpose: one request is the entire "
                                     "repo");
      h = add_hint_action(std::move(h), busy ? "run downloads one after another, not in parallel; if you are hunting "
                                               "for a file, `zorv-wiki search --in-files <words>` finds it without "
                                               "downloading"
                                             : "back off (honor Retry-After); do not retry in a loop");
      hints.push_back(std::move(h));
    }
    return output::failure(Json{{"http_status", status->status}, {"response", status->body}}, std::move(hints));
  }
  const ArchiveSaved saved = std::get<ArchiveSaved>(*fetched);
  fs::path zip;
  if (download.out) {
    zip = *download.out;
  } else {
    std::optional<std::string> server = saved.content_disposition ? disposition_name(*saved.content_disposition)
                                                                   : std::nullopt;
    // The server's name never replaces a file that is already there.
    struct stat st {};
    // lstat looks at the link itself, so even a dangling link counts as an existing file and the
    // default name is used instead.
    if (server && ::lstat(server->c_str(), &st) == 0) server.reset();
    zip = server ? fs::path(*server) : fs::path(default_name);
  }
  // The check runs on the temporary file, so an incomplete download is not saved under the
  // requested name but under the truncated one.
  if (!zip::is_complete_zip(part)) {
    const fs::path kept = truncated_name(zip);
    Hint h = make_error_hint("ARCHIVE_TRUNCATED",
                             "the stream ended without a valid zip end record; the repo may be corrupt server-side");
    h = add_hint_action(std::move(h), fmt::format("the partial file is kept at {} for inspection; retry once, and "
                                                  "report the page if it repeats",
                                                  platform::path_text(kept)));
    // The part file lives inside the temporary folder, so it must be moved out before the folder
    // is removed. The outcome is tested only after the removal, which cleans up on both paths.
    auto moved = move_into_place(part, kept);
    (void)folder.remove();
    if (!moved) return moving_archive_error(kept, moved.error());
    return output::failure(Json{{"kept", platform::path_text(kept)}, {"bytes", saved.bytes}}, {h});
  }
  auto moved = move_into_place(part, zip);
  (void)folder.remove();
  if (!moved) return moving_archive_error(zip, moved.error());
  const std::string zip_text = platform::path_text(zip);
  if (!download.extract) {
    Hints hints{make_info_hint("ONE_SHOT_EXTRACTION",
                               "archive saved; this is the get-out-and-go verb. For an edit-and-push working copy use "
                               "repo clone")};
    if (auto notice = take_archive_sweep_notice()) hints.push_back(std::move(*notice));
    output::print_ok(Json{{"zip", zip_text}, {"bytes", saved.bytes}, {"reference", download.reference}},
                     std::move(hints));
    return 0;
  }
  const fs::path into(*download.extract);
  ZW_TRY_VOID(platform::create_folders(into));
  // The zip is read from its final place. Once extraction succeeds it is deleted, also when --out
  // named it, and the reply gives the folder instead of a zip path.
  auto n = zip::extract_zip_archive(zip, into);
  if (n) {
    (void)platform::remove_file(zip);
    Hints hints{make_info_hint("ONE_SHOT_EXTRACTION",
                               "files extracted; this is the get-out-and-go verb. For an edit-and-push working copy "
                               "use repo clone")};
    if (auto notice = take_archive_sweep_notice()) hints.push_back(std::move(*notice));
    output::print_ok(Json{{"extracted_to", platform::path_text(into)}, {"files", *n}, {"bytes", saved.bytes},
                          {"reference", download.reference}},
                     std::move(hints));
    return 0;
  }
  // A failed extraction is a warning, not a failure: the download itself worked, so the reply
  // names the kept zip and the exit code is 0.
  Hint h = make_warn_hint("EXTRACTION_FAILED",
                          fmt::format("the archive could not be extracted ({}); it is kept as a zip", n.error().text()));
  h = add_hint_action(std::move(h), fmt::format("inspect it: unzip -l {}", zip_text));
  output::print_ok(Json{{"zip", zip_text}, {"bytes", saved.bytes}, {"reference", download.reference}}, {h});
  return 0;
}

}  // namespace zw::repo
