// `repo pull`: a files-only working copy refreshed by the git blob hash of each listed file.
// Changed files are fetched five at a time, or all at once through the archive when more than
// half changed; bytes that do not hash to the listing are never written and are recovered
// through the archive instead. Pull never deletes a local file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <fmt/format.h>

#include "commands/repo/clone_support.h"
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
#include "support/percent.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

bool write_working_file(platform::Tree* wc, std::string_view path, std::string_view bytes) {
  // No folder on the way and no file there is followed when it is a link: such a path fails.
  return wc != nullptr && wc->write_file(path, bytes, kWorkingCopySuffix).has_value();
}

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
    // A path that could leave the working copy is never diffed, fetched or written.
    if (!is_safe_listed_path(path)) continue;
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
  const std::string ref_query = pull.git_ref ? "ref=" + percent_encode(*pull.git_ref) : std::string();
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

  // The diff: local files hashed a block at a time; the comparison is exact text.
  std::vector<ListedFile> changed;
  std::uint64_t unchanged = 0;
  for (const auto& f : files) {
    if (!f.hash.empty()) {
      auto local = git_blob_hash_file(dir / fs::path(f.path));
      if (local && *local == f.hash) {
        ++unchanged;
        continue;
      }
    }
    changed.push_back(f);
  }

  sweep_stopped_stages(dir);
  auto opened = platform::Tree::open(dir);
  platform::Tree* wc = opened ? &*opened : nullptr;
  if (wc) wc->sweep_orphans({std::string(zip::kExtractSuffix), std::string(kWorkingCopySuffix)});
  std::vector<std::string> failed;
  std::uint64_t fetched = 0;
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
      if (write_working_file(wc, f.path, *bytes)) ++fetched;
      else failed.push_back(f.path);
    }
    if (rest.empty() && failed.empty()) {
      Json data{{"pulled", pull.reference}, {"dir", dir_text}, {"files", count_files_recursive(dir)},
                {"changed", changed.size()}, {"via", "archive"}};
      output::print_ok(std::move(data),
                       {make_info_hint("PULL_VIA_ARCHIVE",
                                       fmt::format("{} of {} files had changed; refreshed the whole copy from one "
                                                   "archive instead of {} fetches",
                                                   changed.size(), total, changed.size()))});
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
        if (write_working_file(wc, f.path, *r->content)) ++fetched;
        else failed.push_back(f.path);
      });

  Hints hints;
  if (!altered.empty()) {
    std::uint64_t restored = 0;
    const bool have_archive = take_archive();
    for (const ListedFile* f : altered) {
      std::optional<std::string> bytes;
      if (have_archive) bytes = recovered_copy(stage->path(), f->path, f->hash);
      if (bytes && write_working_file(wc, f->path, *bytes)) {
        ++restored;
        ++fetched;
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
  if (!failed.empty()) {
    Hint h = make_warn_hint("PULL_INCOMPLETE",
                            fmt::format("{} changed file(s) failed to fetch: {}", failed.size(), joined(failed)));
    hints.push_back(add_hint_action(std::move(h), "re-run pull; the blob diff will retry exactly these"));
  }
  Json data{{"pulled", pull.reference}, {"dir", dir_text}, {"changed", fetched}, {"unchanged", unchanged},
            {"failed", failed}, {"complete", failed.empty()}};
  output::print_ok(std::move(data), std::move(hints));
  return {};
}

}  // namespace zw::repo
