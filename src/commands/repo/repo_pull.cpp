// `repo pull`: a files-only working copy refreshed by the git blob hash of each listed file.
// Changed files are fetched five at a time, or all at once through the archive when more than
// half changed (read straight out of the zip, each file written once); bytes that do not hash to the listing are never written and are recovered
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
#include "support/text.h"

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

// The files of the downloaded archive by the path each would be extracted to (a single top
// folder moved up, as a clone does), read straight out of the zip: each file is written once,
// into its place in the working copy.
class ArchiveFiles {
 public:
  static std::optional<ArchiveFiles> open(DownloadedArchive downloaded) {
    auto source = zip::FileSource::open(downloaded.zip);
    if (!source) return std::nullopt;
    auto entries = zip::read_central_directory(*source);
    if (!entries) return std::nullopt;
    ArchiveFiles out(std::move(downloaded), std::move(*source));
    // What the extraction would refuse before writing anything is refused here too.
    std::uint64_t declared = 0;
    std::set<std::string> tops;
    std::set<std::string> top_files;
    for (zip::Entry& e : *entries) {
      auto name = zip::enclosed_name(e.name);
      if (!name || name->empty()) continue;
      const std::string top = name->substr(0, name->find('/'));
      tops.insert(top);
      if (e.is_folder()) continue;
      if (*name == top) top_files.insert(top);
      declared += e.size;
      out.files_[std::move(*name)] = std::move(e);
    }
    if (declared > zip::ExtractLimit{}.bytes_for(out.source_.size())) return std::nullopt;
    if (tops.size() == 1 && top_files.empty()) {
      const std::string prefix = *tops.begin() + "/";
      std::map<std::string, zip::Entry> moved_up;
      for (auto& [name, e] : out.files_) moved_up[name.substr(prefix.size())] = std::move(e);
      out.files_ = std::move(moved_up);
    }
    return out;
  }

  // The file's bytes, when the archive holds it whole.
  std::optional<std::string> bytes(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(it->second.size));
    auto read = zip::stream_entry(source_, it->second, [&](std::string_view piece) -> Result<void> {
      out.append(piece);
      return {};
    });
    if (!read) return std::nullopt;
    return out;
  }

 private:
  ArchiveFiles(DownloadedArchive downloaded, zip::FileSource source)
      : downloaded_(std::move(downloaded)), source_(std::move(source)) {}

  DownloadedArchive downloaded_;
  zip::FileSource source_;
  std::map<std::string, zip::Entry> files_;
};

// The archive's copy of a file, checked against its listed hash. A repository whose files all
// sit in one folder may come out of an empty target with that folder moved up, so the path
// without its first segment is tried as well.
std::optional<std::string> recovered_copy(const ArchiveFiles& archive, const std::string& path,
                                          const std::string& hash) {
  for (std::string_view p : {std::string_view(path), std::string_view()}) {
    if (p.empty()) {
      const std::size_t slash = path.find('/');
      if (slash == std::string::npos) break;
      p = std::string_view(path).substr(slash + 1);
    }
    auto bytes = archive.bytes(std::string(p));
    if (bytes && hashes_to(*bytes, hash)) return std::move(*bytes);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The wiki's side: every listed file, and the first reply (whose `files` array says whether the
// listing speaks of files no longer there).
struct PullListing {
  JsonReply first;
  std::vector<ListedFile> files;
  std::uint64_t requests = 1;
};

// The listing; an old server ignores recursive=1 and lists only the top, and its folders are then
// walked in rounds: the folders found in one round are listed in the next, and no folder is
// listed twice.
Result<PullListing> list_pull_files(const ApiClient& client, const PathSegment& page_ref,
                                    const std::optional<std::string>& git_ref) {
  PullListing out;
  const RequestPath listing = ZW_TRY(request_path("GET", {"/api/pages/", page_ref, "/files"}))
                                  .with_query(build_query_string({{"recursive", "1"}, {"ref", git_ref}}));
  out.first = ZW_TRY(client.get_json(listing));
  if (!is_2xx(out.first.status)) return output::http_failure(out.first.status, out.first.body);
  const Json* recursive = json::find(out.first.body, "recursive");
  const bool is_recursive = recursive && recursive->is_boolean() && recursive->get<bool>();

  std::vector<std::string> pending;
  read_pull_listing(out.first.body, nullptr, out.files, pending);
  if (is_recursive) pending.clear();

  std::set<std::string> listed;
  while (!pending.empty()) {
    std::vector<std::string> round;
    for (auto& f : pending)
      if (listed.insert(f).second) round.push_back(std::move(f));
    pending.clear();
    if (round.empty()) break;
    out.requests += round.size();
    std::vector<RepoFolderResult> results;
    results.reserve(round.size());
    std::optional<Error> failed_task;
    parallel_for_each(
        round, 5,
        [&](const std::string& folder) { return list_repo_folder_task(client, page_ref, folder, git_ref); },
        [&](std::size_t, Result<RepoFolderResult> r) {
          if (r) results.push_back(std::move(*r));
          else if (!failed_task) failed_task = std::move(r).error();
        });
    if (failed_task) return std::move(*failed_task);
    for (auto& r : results) {
      if (!r.reply) return std::move(r.reply).error();
      if (!is_2xx(r.reply->status)) return output::http_failure(r.reply->status, r.reply->body);
      read_pull_listing(r.reply->body, &r.folder, out.files, pending);
    }
  }
  return out;
}

enum class Take { write, keep_copy, incoming };

// One pull's working copy and what happened to each of its files.
class PullRun {
 public:
  PullRun(const Pull& pull, const ApiClient& client, PathSegment page_ref)
      : pull_(pull), client_(client), dir_(pull.dir), page_ref_(std::move(page_ref)) {}

  Result<int> run(const PullListing& listing);

 private:
  void open_copy();
  std::vector<LocalFile> hash_local_files(const std::vector<ListedFile>& files);
  void diff(const std::vector<ListedFile>& files);
  void remove_unlisted(const Json& first);
  bool write_or_note(const std::string& path, std::string_view bytes);
  void deliver(const ListedFile& f, const std::string& bytes);
  Hints record_hints();
  bool take_archive();
  bool pull_through_archive(std::uint64_t total);
  void fetch_one_by_one();
  void recover_altered(Hints& hints);
  void report(Hints& hints, std::uint64_t listing_requests);

  const Pull& pull_;
  const ApiClient& client_;
  const fs::path dir_;
  const PathSegment page_ref_;

  std::optional<platform::Tree> opened_;
  platform::Tree* wc_ = nullptr;
  std::optional<PulledRecord> before_;
  PulledRecord record_;
  std::map<std::string, Take> takes_;
  std::vector<ListedFile> changed_;
  std::uint64_t unchanged_ = 0;
  std::set<std::string> listed_paths_;
  std::vector<std::string> removed_, kept_unlisted_;
  std::vector<std::string> failed_, kept_local_, copied_aside_;
  // The failed paths whose place here holds what a pull does not write through (a link, a folder),
  // each with why: fetching them again would not help.
  std::vector<std::string> refused_;
  std::uint64_t fetched_ = 0;
  // The archive, once downloaded; also the source of the recovery below.
  std::optional<ArchiveFiles> archive_;
  std::vector<const ListedFile*> altered_;
};

void PullRun::open_copy() {
  sweep_stopped_stages(dir_);
  auto opened = platform::Tree::open(dir_);
  if (opened) opened_ = std::move(*opened);
  wc_ = opened_ ? &*opened_ : nullptr;
  if (wc_) wc_->sweep_orphans({std::string(zip::kExtractSuffix), std::string(kWorkingCopySuffix)});
  // A pull replaces only what the wiki holds (what the record says it wrote, or a copy it kept
  // aside first), so a file lost to a stop comes back with the next pull.
  if (wc_) wc_->remove_replaced_first();
}

// What stands at each listed path here. The files are opened a block at a time through the tree
// and hashed on a few workers meanwhile; at most a block's descriptors are open at once.
std::vector<LocalFile> PullRun::hash_local_files(const std::vector<ListedFile>& files) {
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kRun = 16;  // files a worker takes at once
  std::vector<LocalFile> out(files.size());
  std::vector<OpenedLocal> opened;
  std::vector<std::size_t> order;
  for (std::size_t begin = 0; begin < files.size(); begin += kBlock) {
    const std::size_t end = std::min(files.size(), begin + kBlock);
    opened.clear();
    order.clear();
    for (std::size_t i = begin; i < end; ++i) opened.push_back(open_local_file(wc_, files[i].path));
    for (std::size_t k = 0; k < opened.size(); k += kRun) order.push_back(k);
    parallel_for_each(
        order, 4,
        [&](std::size_t first) {
          for (std::size_t k = first; k < std::min(opened.size(), first + kRun); ++k)
            out[begin + k] = hash_local_file(opened[k]);
        },
        [](std::size_t, Result<void>) {});
  }
  return out;
}

// The diff: local files hashed a block at a time; the comparison is exact text. A changed file
// is replaced while it still holds what was last written here (or is missing); a file changed
// here too is kept, and the wiki's version goes beside the record. A copy without a record
// cannot tell, so it keeps the bytes it replaces.
void PullRun::diff(const std::vector<ListedFile>& files) {
  before_ = read_pulled_record(dir_);
  record_ = before_.value_or(PulledRecord{});
  const std::vector<LocalFile> locals = hash_local_files(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ListedFile& f = files[i];
    listed_paths_.insert(f.path);
    const LocalFile& local = locals[i];
    if (local.state == LocalFile::State::file) {
      if (!f.hash.empty() && local.hash == f.hash) {
        ++unchanged_;
        record_[f.path] = f.hash;
        continue;
      }
      auto it = record_.find(f.path);
      // Changed here only: the wiki still holds what was last written, so there is nothing to take.
      if (it != record_.end() && it->second == f.hash && it->second != local.hash) {
        ++unchanged_;
        continue;
      }
      if (!before_) takes_[f.path] = Take::keep_copy;
      else if (it == record_.end() || it->second != local.hash) takes_[f.path] = Take::incoming;
    }
    changed_.push_back(f);
  }

  // A repository file named like a temporary is the wiki's: no sweep takes it.
  if (wc_) wc_->keep_listed([&](std::string_view rel) { return listed_paths_.contains(std::string(rel)); });
}

// Files last written here that the wiki no longer lists: removed (into the replaced folder)
// while unchanged here, kept when changed. A reply without a `files` array lists nothing
// about them.
void PullRun::remove_unlisted(const Json& first) {
  const Json* listed_array = json::find(first, "files");
  if (!before_ || !wc_ || !listed_array || !listed_array->is_array()) return;
  for (auto it = record_.begin(); it != record_.end();) {
    if (listed_paths_.contains(it->first)) {
      ++it;
      continue;
    }
    const LocalFile local = local_file(wc_, it->first);
    if (local.state == LocalFile::State::missing) {
      it = record_.erase(it);
      continue;
    }
    if (local.state == LocalFile::State::file && local.hash == it->second && move_to_replaced(*wc_, it->first)) {
      removed_.push_back(it->first);
      it = record_.erase(it);
      continue;
    }
    kept_unlisted_.push_back(it->first);
    ++it;
  }
}

bool PullRun::write_or_note(const std::string& path, std::string_view bytes) {
  if (wc_ == nullptr) return false;
  auto w = wc_->write_file(path, bytes, kWorkingCopySuffix);
  if (!w && (platform::is_refused_path(w.error()) || w.error().sys_errno() == EISDIR))
    refused_.push_back(fmt::format("{} ({})", path, w.error().text()));
  return w.has_value();
}

// One fetched file, checked already, goes where its take says.
void PullRun::deliver(const ListedFile& f, const std::string& bytes) {
  auto t = takes_.find(f.path);
  const Take take = t == takes_.end() ? Take::write : t->second;
  if (take == Take::incoming) {
    if (wc_ && wc_->write_file(fmt::format("{}/{}", kIncomingFolder, f.path), bytes, kWorkingCopySuffix)) {
      kept_local_.push_back(f.path);
    } else {
      failed_.push_back(f.path);
    }
    return;
  }
  if (take == Take::keep_copy) {
    if (!wc_ || !move_to_replaced(*wc_, f.path)) {
      failed_.push_back(f.path);
      return;
    }
    copied_aside_.push_back(f.path);
  }
  if (write_or_note(f.path, bytes)) {
    ++fetched_;
    auto hash = f.hash.empty() ? git_blob_hash(bytes) : Result<std::string>(f.hash);
    if (hash) record_[f.path] = std::move(*hash);
    else record_.erase(f.path);
  } else {
    failed_.push_back(f.path);
  }
}

// What this pull kept, moved or could not record, after the files are written.
Hints PullRun::record_hints() {
  Hints out;
  if (!kept_local_.empty()) {
    Hint h = make_warn_hint("PULL_LOCAL_EDIT_KEPT",
                            fmt::format("{} file(s) changed here and on the wiki were kept as they are; the wiki's "
                                        "version of each is in {}/: {}",
                                        kept_local_.size(), kIncomingFolder, join(kept_local_, ", ")));
    out.push_back(add_hint_action(std::move(h), fmt::format("to take the wiki's version, remove the local file and "
                                                            "pull again (or copy it from {}/<path>); to keep "
                                                            "yours, push it",
                                                            kIncomingFolder)));
  }
  if (!copied_aside_.empty())
    out.push_back(make_warn_hint(
        "PULL_LOCAL_COPIES_KEPT",
        fmt::format("this copy had no pull record, so its own changes could not be told from the wiki's: the local "
                    "bytes of {} replaced file(s) are kept under {}/: {}",
                    copied_aside_.size(), kReplacedFolder, join(copied_aside_, ", "))));
  if (!removed_.empty())
    out.push_back(make_info_hint("PULL_REMOVED",
                                 fmt::format("{} file(s) the wiki no longer lists were removed here (unchanged since "
                                             "the last pull; moved to {}/): {}",
                                             removed_.size(), kReplacedFolder, join(removed_, ", "))));
  if (!kept_unlisted_.empty()) {
    Hint h = make_warn_hint("PULL_REMOVED_ON_WIKI_KEPT",
                            fmt::format("{} file(s) the wiki no longer lists were changed here and kept: {}",
                                        kept_unlisted_.size(), join(kept_unlisted_, ", ")));
    out.push_back(add_hint_action(std::move(h), "a push sends them to the wiki again; to drop them, remove the "
                                                "local files"));
  }
  record_or_warn(dir_, record_, out);
  return out;
}

// A failed attempt is not kept: the recovery tries again.
bool PullRun::take_archive() {
  if (archive_) return true;
  auto got = download_archive(client_, page_ref_, pull_.git_ref, process_archive_io());
  if (!got || !std::holds_alternative<DownloadedArchive>(*got)) return false;
  auto opened = ArchiveFiles::open(std::move(std::get<DownloadedArchive>(*got)));
  if (!opened) return false;
  archive_.emplace(std::move(*opened));
  return true;
}

// More than half changed: the whole copy from one archive. Only listed paths move into the
// working copy, each checked against its listed hash; what the archive lacks or holds otherwise
// is left in `changed_` to be fetched on its own. True when the pull is done and printed.
bool PullRun::pull_through_archive(std::uint64_t total) {
  if (!(total > 0 && 2 * changed_.size() > total && take_archive())) return false;
  std::vector<ListedFile> rest;
  for (ListedFile& f : changed_) {
    auto bytes = archive_->bytes(f.path);
    if (!bytes || (!f.hash.empty() && !hashes_to(*bytes, f.hash))) {
      rest.push_back(std::move(f));
      continue;
    }
    deliver(f, *bytes);
  }
  if (rest.empty() && failed_.empty()) {
    Hints hints{make_info_hint("PULL_VIA_ARCHIVE",
                               fmt::format("{} of {} files had changed; refreshed the whole copy from one "
                                           "archive instead of {} fetches",
                                           changed_.size(), total, changed_.size()))};
    for (Hint& h : record_hints()) hints.push_back(std::move(h));
    // The record's own folder is not a file of the copy.
    const std::uint64_t all = count_files_recursive(dir_), own = count_files_recursive(dir_ / std::string(kPullFolder));
    Json data{{"pulled", pull_.reference}, {"dir", platform::path_text(dir_)}, {"files", all > own ? all - own : 0},
              {"changed", changed_.size()}, {"via", "archive"}};
    output::print_ok(std::move(data), std::move(hints));
    return true;
  }
  changed_ = std::move(rest);
  return false;
}

// The changed files five at a time; bytes that do not hash to the listing wait for the recovery.
void PullRun::fetch_one_by_one() {
  parallel_for_each(
      changed_, 5,
      [&](const ListedFile& f) {
        return fetch_repo_file_task(client_, page_ref_, pull_.git_ref, RepoFileTask{f.path, f.path, f.hash, f.executable});
      },
      [&](std::size_t i, Result<RepoFileResult> r) {
        const ListedFile& f = changed_[i];
        if (!r || !r->content) {
          failed_.push_back(f.path);
          return;
        }
        if (!f.hash.empty() && !hashes_to(*r->content, f.hash)) {
          altered_.push_back(&f);
          return;
        }
        deliver(f, *r->content);
      });
}

// Altered bytes are never written: each file's copy comes from the archive, checked again.
void PullRun::recover_altered(Hints& hints) {
  if (altered_.empty()) return;
  std::uint64_t restored = 0;
  const bool have_archive = take_archive();
  for (const ListedFile* f : altered_) {
    std::optional<std::string> bytes;
    if (have_archive) bytes = recovered_copy(*archive_, f->path, f->hash);
    if (bytes) {
      const std::size_t failures = failed_.size();
      deliver(*f, *bytes);
      if (failed_.size() == failures) ++restored;
    } else {
      failed_.push_back(f->path);
    }
  }
  Hint h = make_warn_hint("TRANSPORT_ALTERED",
                          fmt::format("{} fetched file(s) did not match the repo's blob hash (the edge injected "
                                      "content, typically Cloudflare challenge scripts into HTML) and were NOT "
                                      "written; {} recovered byte-faithfully via the archive",
                                      altered_.size(), restored));
  hints.push_back(add_hint_action(std::move(h), "the working copy never received altered bytes; if recovery failed "
                                                "for some files, re-run pull or clone fresh"));
}

void PullRun::report(Hints& hints, std::uint64_t listing_requests) {
  hints.push_back(make_info_hint(
      "PULL_INCREMENTAL",
      fmt::format("{} changed file(s) fetched, {} unchanged (blob-hash diff over {} listing request(s){})", fetched_,
                  unchanged_, listing_requests,
                  listing_requests == 1 ? ": recursive listing" : ": per-directory walk, old server")));
  if (failed_.size() > refused_.size()) {
    std::vector<std::string> not_fetched;
    for (const std::string& path : failed_)
      if (std::none_of(refused_.begin(), refused_.end(), [&](const std::string& r) { return r.starts_with(path + " ("); }))
        not_fetched.push_back(path);
    Hint h = make_warn_hint("PULL_INCOMPLETE",
                            fmt::format("{} changed file(s) failed to fetch: {}", not_fetched.size(), join(not_fetched, ", ")));
    hints.push_back(add_hint_action(std::move(h), "re-run pull; the blob diff will retry exactly these"));
  }
  if (!refused_.empty()) {
    Hint h = make_warn_hint("PULL_REFUSED", fmt::format("{} changed file(s) were not written, since what stands at "
                                                        "their path here is not written through: {}",
                                                        refused_.size(), join(refused_, ", ")));
    hints.push_back(add_hint_action(std::move(h), "re-running pull will not help: move what stands at each path "
                                                  "aside, then pull again"));
  }
  for (Hint& h : record_hints()) hints.push_back(std::move(h));
  Json data{{"pulled", pull_.reference}, {"dir", platform::path_text(dir_)}, {"changed", fetched_},
            {"unchanged", unchanged_}, {"failed", failed_}, {"complete", failed_.empty()}};
  output::print_ok(std::move(data), std::move(hints));
}

Result<int> PullRun::run(const PullListing& listing) {
  open_copy();
  diff(listing.files);
  remove_unlisted(listing.first.body);
  if (pull_through_archive(listing.files.size())) return 0;
  // Any failure of the archive: the same files, one by one.
  fetch_one_by_one();
  Hints hints;
  recover_altered(hints);
  report(hints, listing.requests);
  return 0;
}

}  // namespace

Result<int> run_pull(const Pull& pull, const ApiClient& client) {
  (void)platform::run_start_time();  // what an orphan is older than
  if (working_copy_is_empty(fs::path(pull.dir))) {
    ZW_TRY_VOID(clone_repo(Clone{pull.reference, pull.dir, pull.git_ref, false}, client));
    return 0;
  }
  const PathSegment page_ref = ZW_TRY(PathSegment::of_page_ref(pull.reference, "GET"));
  const PullListing listing = ZW_TRY(list_pull_files(client, page_ref, pull.git_ref));
  return PullRun(pull, client, page_ref).run(listing);
}

}  // namespace zw::repo
