// `repo pull`: a files-only working copy refreshed by the git blob hash of each listed file.
// Changed files are fetched five at a time, or all at once through the archive when more than
// half changed; bytes that do not hash to the listing are never written and are recovered
// through the archive instead. A local file is replaced only while it still holds what the last
// pull or clone wrote (its record); the user's own changes are never overwritten or removed
// without a copy kept.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "commands/repo/clone_support.h"
#include "commands/repo/pull_record.h"
#include "commands/repo/repo_files.h"
#include "commands/repo/repo_handlers.h"
#include "commands/repo/repo_pull.h"
#include "core/integrity.h"
#include "core/zip/zip_reader.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "platform/tree_write.h"
#include "support/json_util.h"
#include "support/parallel.h"
#include "commands/common/query_string.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

bool is_listed_folder(const Json& entry) {
  const Json* type = json::find(entry, "type");
  if (type == nullptr || !type->is_string()) return false;
  const auto& t = type->get_ref<const std::string&>();
  return t == "dir" || t == "directory" || t == "tree";
}

void read_pull_listing(const Json& reply, const std::string* folder, std::vector<ListedFile>& files,
                       std::vector<std::string>& folders) {
  const Json* list = json::find(reply, "files");
  if (list == nullptr || !list->is_array()) return;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    std::optional<std::string> named;
    if (folder) {
      named = json::string_field(e, "name");
    } else {
      const Json* p = json::find(e, "path");
      named = p ? json::string_field(e, "path") : json::string_field(e, "name");
    }
    if (!named || named->empty()) continue;
    std::string path = folder ? fmt::format("{}/{}", *folder, *named) : std::move(*named);
    if (folder && folder->empty()) path = path.substr(1);
    // A path that could leave the working copy, or would land in its record, is never diffed,
    // fetched or written.
    if (!is_safe_listed_path(path) || is_pull_folder_path(path)) continue;
    if (is_listed_folder(e)) {
      folders.push_back(std::move(path));
      continue;
    }
    ListedFile f{std::move(path), json::string_field(e, "hash").value_or(""), false};
    if (const Json* x = json::find(e, "executable"); x && x->is_boolean()) f.executable = x->get<bool>();
    files.push_back(std::move(f));
  }
}

namespace {

// Missing, unreadable or holding nothing: the pull becomes a clone.
bool working_copy_is_empty(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return true;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return true;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

bool hashes_to(std::string_view bytes, const std::string& hash) {
  auto got = git_blob_hash(bytes);
  return got && *got == hash;
}

// The archive's copy of a file, checked against its listed hash. A repository whose files all
// sit in one folder may come out of an empty target with that folder moved up, so the path
// without its first segment is tried as well.
std::optional<std::string> recovered_copy(const fs::path& folder, const std::string& path, const std::string& hash) {
  for (std::string_view p : {std::string_view(path), std::string_view()}) {
    if (p.empty()) {
      const std::size_t slash = path.find('/');
      if (slash == std::string::npos) break;
      p = std::string_view(path).substr(slash + 1);
    }
    auto bytes = platform::read_file_bytes(folder / fs::path(std::string(p)));
    if (bytes && hashes_to(*bytes, hash)) return std::move(*bytes);
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

Result<void> run_pull(const Pull& pull, const ApiClient& client) {
  (void)platform::run_start_time();  // what an orphan is older than
  const fs::path dir(pull.dir);
  if (working_copy_is_empty(dir)) return clone_repo(Clone{pull.reference, pull.dir, pull.git_ref, false}, client);

  const std::string page_ref = ZW_TRY(checked_page_ref(pull.reference, "GET"));
  const std::string ref_query = pull.git_ref ? "ref=" + query_value(*pull.git_ref) : std::string();
  const std::string dir_text = platform::path_text(dir);

  // The listing; an old server ignores recursive=1 and lists only the top.
  std::string listing = fmt::format("/api/pages/{}/files?recursive=1", page_ref);
  if (!ref_query.empty()) listing += "&" + ref_query;
  JsonReply first = ZW_TRY(client.get_json(listing));
  if (!is_2xx(first.status)) output::exit_on_http_error(first.status, first.body);
  const Json* recursive = json::find(first.body, "recursive");
  const bool is_recursive = recursive && recursive->is_boolean() && recursive->get<bool>();

  std::vector<ListedFile> files;
  std::vector<std::string> pending;
  read_pull_listing(first.body, nullptr, files, pending);
  if (is_recursive) pending.clear();
  std::uint64_t listing_requests = 1;

  // The per-folder walk, in rounds: the folders found in one round are listed in the next, and no
  // folder is listed twice.
  std::set<std::string> listed;
  while (!pending.empty()) {
    std::vector<std::string> round;
    for (auto& f : pending)
      if (listed.insert(f).second) round.push_back(std::move(f));
    pending.clear();
    if (round.empty()) break;
    listing_requests += round.size();
    std::vector<RepoFolderResult> results;
    results.reserve(round.size());
    std::optional<Error> failed_task;
    parallel_for_each(
        round, 5,
        [&](const std::string& folder) { return list_repo_folder_task(client, page_ref, folder, ref_query); },
        [&](std::size_t, Result<RepoFolderResult> r) {
          if (r) results.push_back(std::move(*r));
          else if (!failed_task) failed_task = std::move(r).error();
        });
    if (failed_task) return std::move(*failed_task);
    for (auto& r : results) {
      if (!r.reply) return std::move(r.reply).error();
      if (!is_2xx(r.reply->status)) output::exit_on_http_error(r.reply->status, r.reply->body);
      read_pull_listing(r.reply->body, &r.folder, files, pending);
    }
  }

  sweep_stopped_stages(dir);
  auto opened = platform::Tree::open(dir);
  platform::Tree* wc = opened ? &*opened : nullptr;
  if (wc) wc->sweep_orphans({std::string(zip::kExtractSuffix), std::string(kWorkingCopySuffix)});

  // The diff: local files hashed a block at a time; the comparison is exact text. A changed file
  // is replaced while it still holds what was last written here (or is missing); a file changed
  // here too is kept, and the wiki's version goes beside the record. A copy without a record
  // cannot tell, so it keeps the bytes it replaces.
  const std::optional<PulledRecord> before = read_pulled_record(dir);
  PulledRecord record = before.value_or(PulledRecord{});
  enum class Take { write, keep_copy, incoming };
  std::map<std::string, Take> takes;
  std::vector<ListedFile> changed;
  std::uint64_t unchanged = 0;
  std::set<std::string> listed_paths;
  for (const auto& f : files) {
    listed_paths.insert(f.path);
    const LocalFile local = local_file(wc, f.path);
    if (local.state == LocalFile::State::file) {
      if (!f.hash.empty() && local.hash == f.hash) {
        ++unchanged;
        record[f.path] = f.hash;
        continue;
      }
      auto it = record.find(f.path);
      // Changed here only: the wiki still holds what was last written, so there is nothing to take.
      if (it != record.end() && it->second == f.hash && it->second != local.hash) {
        ++unchanged;
        continue;
      }
      if (!before) takes[f.path] = Take::keep_copy;
      else if (it == record.end() || it->second != local.hash) takes[f.path] = Take::incoming;
    }
    changed.push_back(f);
  }

  // A repository file named like a temporary is the wiki's: no sweep takes it.
  if (wc) wc->keep_listed([&](std::string_view rel) { return listed_paths.contains(std::string(rel)); });

  // Files last written here that the wiki no longer lists: removed (into the replaced folder)
  // while unchanged here, kept when changed. A reply without a `files` array lists nothing
  // about them.
  std::vector<std::string> removed, kept_unlisted;
  const Json* listed_array = json::find(first.body, "files");
  if (before && wc && listed_array && listed_array->is_array()) {
    for (auto it = record.begin(); it != record.end();) {
      if (listed_paths.contains(it->first)) {
        ++it;
        continue;
      }
      const LocalFile local = local_file(wc, it->first);
      if (local.state == LocalFile::State::missing) {
        it = record.erase(it);
        continue;
      }
      if (local.state == LocalFile::State::file && local.hash == it->second && move_to_replaced(*wc, it->first)) {
        removed.push_back(it->first);
        it = record.erase(it);
        continue;
      }
      kept_unlisted.push_back(it->first);
      ++it;
    }
  }

  std::vector<std::string> failed, kept_local, copied_aside;
  // The failed paths whose place here holds what a pull does not write through (a link, a folder),
  // each with why: fetching them again would not help.
  std::vector<std::string> refused;
  auto write_or_note = [&](const std::string& path, std::string_view bytes) {
    if (wc == nullptr) return false;
    auto w = wc->write_file(path, bytes, kWorkingCopySuffix);
    if (!w && (platform::is_refused_path(w.error()) || w.error().sys_errno() == EISDIR))
      refused.push_back(fmt::format("{} ({})", path, w.error().text()));
    return w.has_value();
  };
  std::uint64_t fetched = 0;
  // One fetched file, checked already, goes where its take says.
  auto deliver = [&](const ListedFile& f, const std::string& bytes) {
    auto t = takes.find(f.path);
    const Take take = t == takes.end() ? Take::write : t->second;
    if (take == Take::incoming) {
      if (wc && wc->write_file(fmt::format("{}/{}", kIncomingFolder, f.path), bytes, kWorkingCopySuffix)) {
        kept_local.push_back(f.path);
      } else {
        failed.push_back(f.path);
      }
      return;
    }
    if (take == Take::keep_copy) {
      if (!wc || !move_to_replaced(*wc, f.path)) {
        failed.push_back(f.path);
        return;
      }
      copied_aside.push_back(f.path);
    }
    if (write_or_note(f.path, bytes)) {
      ++fetched;
      auto hash = f.hash.empty() ? git_blob_hash(bytes) : Result<std::string>(f.hash);
      if (hash) record[f.path] = std::move(*hash);
      else record.erase(f.path);
    } else {
      failed.push_back(f.path);
    }
  };
  // What this pull kept, moved or could not record, after the files are written.
  auto record_hints = [&] {
    Hints out;
    if (!kept_local.empty()) {
      Hint h = make_warn_hint("PULL_LOCAL_EDIT_KEPT",
                              fmt::format("{} file(s) changed here and on the wiki were kept as they are; the wiki's "
                                          "version of each is in {}/: {}",
                                          kept_local.size(), kIncomingFolder, joined(kept_local)));
      out.push_back(add_hint_action(std::move(h), fmt::format("to take the wiki's version, remove the local file and "
                                                              "pull again (or copy it from {}/<path>); to keep "
                                                              "yours, push it",
                                                              kIncomingFolder)));
    }
    if (!copied_aside.empty())
      out.push_back(make_warn_hint(
          "PULL_LOCAL_COPIES_KEPT",
          fmt::format("this copy had no pull record, so its own changes could not be told from the wiki's: the local "
                      "bytes of {} replaced file(s) are kept under {}/: {}",
                      copied_aside.size(), kReplacedFolder, joined(copied_aside))));
    if (!removed.empty())
      out.push_back(make_info_hint("PULL_REMOVED",
                                   fmt::format("{} file(s) the wiki no longer lists were removed here (unchanged since "
                                               "the last pull; moved to {}/): {}",
                                               removed.size(), kReplacedFolder, joined(removed))));
    if (!kept_unlisted.empty()) {
      Hint h = make_warn_hint("PULL_REMOVED_ON_WIKI_KEPT",
                              fmt::format("{} file(s) the wiki no longer lists were changed here and kept: {}",
                                          kept_unlisted.size(), joined(kept_unlisted)));
      out.push_back(add_hint_action(std::move(h), "a push sends them to the wiki again; to drop them, remove the "
                                                  "local files"));
    }
    record_or_warn(dir, record, out);
    return out;
  };
  // The archive, once extracted (and its single top folder moved up) in a private folder; also
  // the source of the recovery below.
  // A failed attempt is not kept: the recovery tries again.
  std::optional<platform::TempFolder> stage;
  auto take_archive = [&] {
    if (stage) return true;
    auto folder = platform::TempFolder::create(fmt::format("zorv-wiki-pullfix-{}-", ::getpid()));
    if (!folder) return false;
    auto got = fetch_archive_to_temp(client, page_ref, folder->path(), pull.git_ref, process_archive_io());
    if (!got || !std::holds_alternative<std::uint64_t>(*got)) return false;
    stage = std::move(*folder);
    return true;
  };

  const std::uint64_t total = files.size();
  if (total > 0 && 2 * changed.size() > total && take_archive()) {
    // Only listed paths move into the working copy, each checked against its listed hash; what
    // the archive lacks or holds otherwise is fetched on its own below.
    std::vector<ListedFile> rest;
    for (ListedFile& f : changed) {
      auto bytes = platform::read_file_bytes(stage->path() / fs::path(f.path));
      if (!bytes || (!f.hash.empty() && !hashes_to(*bytes, f.hash))) {
        rest.push_back(std::move(f));
        continue;
      }
      deliver(f, *bytes);
    }
    if (rest.empty() && failed.empty()) {
      Hints hints{make_info_hint("PULL_VIA_ARCHIVE",
                                 fmt::format("{} of {} files had changed; refreshed the whole copy from one "
                                             "archive instead of {} fetches",
                                             changed.size(), total, changed.size()))};
      for (Hint& h : record_hints()) hints.push_back(std::move(h));
      // The record's own folder is not a file of the copy.
      const std::uint64_t all = count_files_recursive(dir), own = count_files_recursive(dir / std::string(kPullFolder));
      Json data{{"pulled", pull.reference}, {"dir", dir_text}, {"files", all > own ? all - own : 0},
                {"changed", changed.size()}, {"via", "archive"}};
      output::print_ok(std::move(data), std::move(hints));
      return {};
    }
    changed = std::move(rest);
  }
  // Any failure of the archive: the same files, one by one.

  std::vector<const ListedFile*> altered;
  parallel_for_each(
      changed, 5,
      [&](const ListedFile& f) {
        return fetch_repo_file_task(client, page_ref, ref_query, RepoFileTask{f.path, f.path, f.hash, f.executable});
      },
      [&](std::size_t i, Result<RepoFileResult> r) {
        const ListedFile& f = changed[i];
        if (!r || !r->content) {
          failed.push_back(f.path);
          return;
        }
        if (!f.hash.empty() && !hashes_to(*r->content, f.hash)) {
          altered.push_back(&f);
          return;
        }
        deliver(f, *r->content);
      });

  Hints hints;
  if (!altered.empty()) {
    std::uint64_t restored = 0;
    const bool have_archive = take_archive();
    for (const ListedFile* f : altered) {
      std::optional<std::string> bytes;
      if (have_archive) bytes = recovered_copy(stage->path(), f->path, f->hash);
      if (bytes) {
        const std::size_t failures = failed.size();
        deliver(*f, *bytes);
        if (failed.size() == failures) ++restored;
      } else {
        failed.push_back(f->path);
      }
    }
    Hint h = make_warn_hint("TRANSPORT_ALTERED",
                            fmt::format("{} fetched file(s) did not match the repo's blob hash (the edge injected "
                                        "content, typically Cloudflare challenge scripts into HTML) and were NOT "
                                        "written; {} recovered byte-faithfully via the archive",
                                        altered.size(), restored));
    hints.push_back(add_hint_action(std::move(h), "the working copy never received altered bytes; if recovery failed "
                                                  "for some files, re-run pull or clone fresh"));
  }
  hints.push_back(make_info_hint(
      "PULL_INCREMENTAL",
      fmt::format("{} changed file(s) fetched, {} unchanged (blob-hash diff over {} listing request(s){})", fetched,
                  unchanged, listing_requests,
                  listing_requests == 1 ? ": recursive listing" : ": per-directory walk, old server")));
  if (failed.size() > refused.size()) {
    std::vector<std::string> not_fetched;
    for (const std::string& path : failed)
      if (std::none_of(refused.begin(), refused.end(), [&](const std::string& r) { return r.starts_with(path + " ("); }))
        not_fetched.push_back(path);
    Hint h = make_warn_hint("PULL_INCOMPLETE",
                            fmt::format("{} changed file(s) failed to fetch: {}", not_fetched.size(), joined(not_fetched)));
    hints.push_back(add_hint_action(std::move(h), "re-run pull; the blob diff will retry exactly these"));
  }
  if (!refused.empty()) {
    Hint h = make_warn_hint("PULL_REFUSED", fmt::format("{} changed file(s) were not written, since what stands at "
                                                        "their path here is not written through: {}",
                                                        refused.size(), joined(refused)));
    hints.push_back(add_hint_action(std::move(h), "re-running pull will not help: move what stands at each path "
                                                  "aside, then pull again"));
  }
  for (Hint& h : record_hints()) hints.push_back(std::move(h));
  Json data{{"pulled", pull.reference}, {"dir", dir_text}, {"changed", fetched}, {"unchanged", unchanged},
            {"failed", failed}, {"complete", failed.empty()}};
  output::print_ok(std::move(data), std::move(hints));
  return {};
}

}  // namespace zw::repo
