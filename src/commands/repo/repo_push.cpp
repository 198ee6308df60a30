// `repo push`: the files named in --files (folders expanded under their ignore rules), read and
// compared by git blob hash with the page's listings; what differs goes in size-capped parts, one
// commit each, after the checks a public hardware page needs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "client/page_ref.h"
#include "commands/model_build/model_step.h"
#include "commands/model_build/wait.h"
#include "commands/uploads/push_upload.h"
#include "commands/repo/push_checks.h"
#include "commands/repo/push_select.h"
#include "commands/repo/repo_handlers.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "platform/real_path.h"
#include "platform/stamped_file.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/safe_name.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/parallel.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

namespace {

struct PushSkips {
  std::vector<std::string> outside_links;
  std::vector<std::string> empty_dirs;
  std::vector<std::string> skipped;
  std::vector<std::string> named_ignored;
  std::vector<std::string> temporaries;
};

struct Source {
  fs::path local;
  std::string repo_path;
  bool from_folder = false;
  std::optional<struct stat> seen;  // what the folder walk's stat said, when it found the file
};

// A file to push, judged by its size and change key; its bytes are read only once it is known
// to differ from the page.
struct LocalFile {
  std::string path;
  fs::path local;
  std::uint64_t size = 0;
  std::string hash;
  platform::FileStamp stamp;  // before the hashing read
};

void warn_push_ignored(const PushSkips& skips, Hints& hints) {
  if (!skips.outside_links.empty())
    hints.push_back(add_hint_action(
        make_warn_hint("LINK_OUTSIDE_LEFT_OUT",
                       fmt::format("left out {} link(s) that lead outside the folder being pushed: {}",
                                   skips.outside_links.size(), join(skips.outside_links, ", "))),
        "copy the file into the folder to push it; a link is pushed only when it stays inside"));
  if (!skips.empty_dirs.empty())
    hints.push_back(make_warn_hint("PUSH_DIR_EMPTY",
                                   fmt::format("listed director(ies) contributed no files (empty, or only skipped "
                                               "entries: dotfiles, node_modules, .tgz, or .gitignore/.zorvignore "
                                               "rules): {}",
                                               join(skips.empty_dirs, ", "))));
  if (!skips.skipped.empty()) {
    const std::size_t n = skips.skipped.size();
    Hint h = make_info_hint("PUSH_IGNORED", fmt::format("skipped {} path(s) matched by .gitignore/.zorvignore: {}{}", n,
                                                        join_first(skips.skipped, ", ", 5),
                                                        n > 5 ? fmt::format(" and {} more", n - 5) : std::string()));
    hints.push_back(add_hint_action(std::move(h), "name a file explicitly in --files to push it anyway"));
  }
  if (!skips.temporaries.empty()) {
    const std::size_t n = skips.temporaries.size();
    Hint h = make_info_hint("PUSH_IGNORED_TEMPORARY",
                            fmt::format("skipped {} file(s) named like this program's unfinished writes: {}{}", n,
                                        join_first(skips.temporaries, ", ", 5),
                                        n > 5 ? fmt::format(" and {} more", n - 5) : std::string()));
    hints.push_back(add_hint_action(std::move(h), "rename a file to push it; a leftover of a stopped run can go"));
  }
  if (!skips.named_ignored.empty())
    hints.push_back(make_info_hint("PUSH_IGNORED_FILE_NAMED",
                                   fmt::format("pushed because you named them, though .gitignore/.zorvignore matches "
                                               "them (inside a named directory, other ignore rules still apply): {}",
                                               join(skips.named_ignored, ", "))));
}

// The repository path of a named file: leading "./" removed; an absolute path gives its final name.
std::string named_repo_path(const std::string& arg) {
  if (!arg.empty() && arg.front() == '/') return fs::path(arg).filename().string();
  return strip_dot_slash(arg);
}

// The repository path of a file found under a folder argument. Under an absolute folder the
// files keep the folder's final name and their path below it, so equal names in two subfolders
// stay two paths.
std::string found_repo_path(const std::string& folder_arg, const fs::path& found) {
  if (!folder_arg.empty() && folder_arg.front() == '/') {
    std::string_view trimmed = folder_arg;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const fs::path base(trimmed);
    const std::string below = found.lexically_relative(base).string();
    const std::string name = base.filename().string();
    return name.empty() ? below : name + "/" + below;
  }
  return strip_dot_slash(found.string());
}

// A repository path that would not come back under the same name: clone and pull read a backslash
// as a folder separator, and no listing carries the rest (see is_round_trip_name).
bool is_unpushable_path(std::string_view path) {
  return path.find('\\') != std::string_view::npos || !is_round_trip_name(path);
}

// The path for a message, with control characters (and, in a name that is not UTF-8, every byte
// above 0x7F) written as escapes.
std::string shown_path(std::string_view path) {
  std::string out;
  const bool utf8_text = utf8::is_valid(path);
  for (unsigned char c : path) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8_text)) out += fmt::format("\\x{:02X}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool ends_with_model_source(const std::string& path) { return path.ends_with(".glb") || path.ends_with(".json"); }

std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What the run has gathered, step by step.
struct PushRun {
  Push push;
  std::string reference;
  std::optional<PathSegment> page;  // the reference as checked for the push, once
  std::vector<Source> sources;
  PushSkips skips;
  std::vector<LocalFile> files;
  Json modes = Json::object();
  std::set<std::string> named;
  std::uint64_t cap = 0;
  std::optional<Json> policy;
  Hints push_hints;
};

// The reference, perhaps swallowed by the variadic --files.
Result<void> take_reference(PushRun& run) {
  Push& push = run.push;
  if (push.reference) {
    run.reference = *push.reference;
  } else if (!push.files.empty() && looks_like_page_ref(push.files.back())) {
    run.reference = push.files.back();
    push.files.pop_back();
  } else {
    return Error("no page reference. --files is variadic, so `repo push --files a b c <owner>/<slug>` lets --files "
                 "swallow the reference. Put the reference FIRST (`repo push <owner>/<slug> --files a b c`), or leave "
                 "an owner/slug token last.");
  }
  run.page = ZW_TRY(PathSegment::of_page_ref(run.reference, "POST"));
  return ok();
}

// The listed paths, one argument at a time; nothing is read or sent when a path is missing or
// nothing was found.
Result<void> collect_sources(PushRun& run) {
  std::vector<std::string> missing;
  for (const std::string& arg : run.push.files) {
    // A named path that is, or passes through, a link leading out of the folder it is named
    // from refuses before any request: nothing leaves through it.
    const bool absolute = !arg.empty() && arg.front() == '/';
    const fs::path named_from = absolute ? fs::path(arg).lexically_normal().parent_path() : fs::path(".");
    const fs::path below = absolute ? fs::path(arg).lexically_normal().filename() : fs::path(arg);
    if (platform::link_leading_outside(named_from, below)) {
      const std::string folder = platform::real_path(named_from).value_or(named_from.native());
      return Error::format("refused: '{}' is a link that leads outside {}. Nothing was sent.", arg,
                           platform::path_text(folder));
    }
    if (auto st = platform::stat_of(arg); st && S_ISDIR(st->st_mode)) {
      IgnoreStack stack = ignore_stack_for_path(arg);
      if (auto canon = platform::real_path(arg); canon && is_path_ignored(stack, *canon, true)) {
        std::string shown = arg;
        while (!shown.empty() && shown.back() == '/') shown.pop_back();
        run.skips.named_ignored.push_back(shown + "/");
      }
      std::vector<FoundFile> found;
      collect_push_dir(arg, stack, found, run.skips.skipped, &run.skips.temporaries, &run.skips.outside_links);
      if (found.empty()) run.skips.empty_dirs.push_back(arg);
      for (auto& f : found) {
        std::string repo_path = found_repo_path(arg, f.path);
        run.sources.push_back(Source{std::move(f.path), std::move(repo_path), true, f.st});
      }
    } else if (platform::link_stat_of(arg)) {
      fs::path parent = fs::path(arg).parent_path();
      if (parent.empty()) parent = ".";
      IgnoreStack stack = ignore_stack_for_path(parent);
      if (auto canon_parent = platform::real_path(parent)) push_dir_ignores(stack, *canon_parent);
      if (auto canon = platform::real_path(arg); canon && is_path_ignored(stack, *canon, false))
        run.skips.named_ignored.push_back(arg);
      run.sources.push_back(Source{arg, named_repo_path(arg), false, std::nullopt});
    } else {
      missing.push_back(arg);
    }
  }

  if (!missing.empty()) {
    Hint h = make_error_hint("PUSH_FILES_MISSING",
                             fmt::format("{} of {} listed path(s) not on disk -- nothing was pushed: {}", missing.size(),
                                         run.push.files.size(), join(missing, ", ")));
    h = add_hint_action(std::move(h), "check the paths (a failed render/build step upstream is the usual cause) and "
                                      "re-run; paths resolve relative to the current directory");
    return output::failure(Json{{"missing", missing}, {"listed", run.push.files.size()}, {"pushed", 0}}, {h});
  }
  if (run.sources.empty()) {
    if (!run.skips.skipped.empty())
      return Error::format("nothing to push: every file under the listed director(ies) is skipped by "
                           ".gitignore/.zorvignore ({} path(s), e.g. {}). Name a file explicitly to push it anyway",
                           run.skips.skipped.size(), join_first(run.skips.skipped, ", ", 3));
    return Error("nothing to push (no files matched)");
  }
  return ok();
}

// Names that would come back different are refused before anything is read or sent.
Result<void> refuse_unpushable(const PushRun& run) {
  std::vector<std::string> unpushable;
  std::vector<std::string> unpushable_paths;
  for (const auto& src : run.sources)
    if (is_unpushable_path(src.repo_path)) {
      unpushable.push_back("'" + shown_path(src.repo_path) + "'");
      unpushable_paths.push_back(shown_path(src.repo_path));
    }
  if (unpushable.empty()) return ok();
  return output::failure(
      Json{{"unpushable", unpushable_paths}, {"pushed", 0}},
      {make_error_hint("PUSH_PATH_UNSAFE",
                       fmt::format("refused: {} path(s) cannot be pushed under their names: {}. A backslash, a "
                                   "double quote, a control character (such as CR or LF) or bytes that are not "
                                   "UTF-8 in a repository path would not come back the same through clone and pull; "
                                   "rename them, or leave them out of --files. Nothing was sent.",
                                   unpushable.size(), join(unpushable, ", ")))});
}

// Each file's size, mode and stamp; nothing is read yet. A file the walk found keeps what its
// stat said then.
Result<void> look_at_files(PushRun& run) {
  run.files.resize(run.sources.size());
  for (std::size_t i = 0; i < run.sources.size(); ++i) {
    const Source& s = run.sources[i];
    if (!s.from_folder) run.named.insert(s.repo_path);
    auto st = s.seen ? Result<struct stat>(*s.seen) : platform::stat_of(s.local);
    if (!st) return Error::from_errno(st.error().sys_errno(), "reading " + platform::path_text(s.local));
    if (!S_ISREG(st->st_mode)) return Error::format("reading {}: not a regular file", platform::path_text(s.local));
    run.files[i] =
        LocalFile{s.repo_path, s.local, static_cast<std::uint64_t>(st->st_size), {}, platform::file_stamp(*st)};
    if (st->st_mode & S_IXUSR) run.modes[s.repo_path] = "100755";
  }
  return ok();
}

// Every file hashed from disk, several at a time; the first file in order that fails names the
// error. The workers take the files in runs, so that a small file does not cost a hand-over of
// its own.
Result<void> hash_files(std::vector<LocalFile>& files) {
  ZW_TRY_VOID(git_blob_hash(""));  // loads the digest library before the workers share it
  constexpr std::size_t kWorkers = 8;
  const std::size_t run_length = std::clamp<std::size_t>(files.size() / (kWorkers * 8), 1, 64);
  std::vector<std::size_t> runs;  // the first file of each run
  for (std::size_t i = 0; i < files.size(); i += run_length) runs.push_back(i);
  // A run's first failure: the file's position and the error.
  struct RunFailure {
    std::size_t at = SIZE_MAX;
    std::optional<Error> error;
  };
  RunFailure first_failure;
  parallel_for_each(
      runs, kWorkers,
      [&](std::size_t first) {
        // Each run writes only its own files' hashes, and stops at its first failure.
        const std::size_t end = std::min(files.size(), first + run_length);
        for (std::size_t k = first; k < end; ++k) {
          Result<std::string> hash = git_blob_hash_file(files[k].local);
          if (!hash) return RunFailure{k, std::move(hash).error()};
          files[k].hash = std::move(*hash);
        }
        return RunFailure{};
      },
      [&](std::size_t r, Result<RunFailure> done) {
        if (!done) done = RunFailure{runs[r], std::move(done).error()};
        if (done->error && done->at < first_failure.at) first_failure = std::move(*done);
      });
  if (first_failure.error) return std::move(*first_failure.error);
  return ok();
}

// Prints the end of a push that made no commit.
Result<int> end_without_commit(const PushRun& run, Hints hints, std::uint64_t unchanged, std::string_view why) {
  model::ModelStep step = model::ModelStepNoWait{};
  if (run.push.wait) step = model::ModelStepWaited{model::no_build_queued_hint(run.reference, std::string(why))};
  ZW_TRY_VOID(model::print_write_with_model_step(Json{{"commit", nullptr}, {"files_count", 0}, {"unchanged", unchanged}},
                                                 std::move(hints), step));
  return 0;
}

// Files the registry generates for the page, left out unless named; the page's policy is kept for
// the wait. Only worth a request when a model could be among the files, a build will be followed,
// or the push splits into parts. True when nothing is left to push (the end is printed).
Result<bool> leave_out_generated(PushRun& run, const ApiClient& client) {
  std::uint64_t read_total = 0;
  for (const auto& f : run.files) read_total += f.size;
  if (run.push.branch || !(run.push.wait || read_total > run.cap ||
                           std::any_of(run.files.begin(), run.files.end(),
                                       [](const LocalFile& f) { return ends_with_model_source(f.path); })))
    return false;
  model::PageModels page_models = model::get_page_models(client, *run.page);
  if (auto* got = std::get_if<model::PageModelsReply>(&page_models)) {
    if (const Json* p = json::find(got->body, "policy"); p && p->is_object()) run.policy = *p;
    const std::vector<std::string> refused_list = model::refused_generated_paths(got->body);
    const std::set<std::string> refused(refused_list.begin(), refused_list.end());
    std::vector<std::size_t> order(run.files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto split = model::split_generated_files(
        order, [&](std::size_t i) -> const std::string& { return run.files[i].path; }, run.named, refused,
        model::registry_generated_paths(got->body));
    std::vector<LocalFile> kept;
    for (std::size_t i : split.sent) kept.push_back(std::move(run.files[i]));
    run.files = std::move(kept);
    for (Hint& h : model::generated_files_hints(run.reference, split.paths)) run.push_hints.push_back(std::move(h));
  }
  if (!run.files.empty()) return false;
  Hints hints = std::move(run.push_hints);
  hints.push_back(make_info_hint("PUSH_UNCHANGED", "nothing to commit: every listed file is one the registry generates"));
  ZW_TRY(end_without_commit(run, std::move(hints), 0,
                            "the push made no commit (every listed file is one the registry generates)"));
  return true;
}

// One listing per distinct parent folder, six at a time, merged in completion order. A folder
// whose listing fails leaves its files counted as changed.
PushListing list_folders(const PushRun& run, const ApiClient& client) {
  std::set<std::string> folder_set;
  for (const auto& f : run.files) folder_set.insert(parent_folder(f.path));
  std::vector<std::string> folders(folder_set.rbegin(), folder_set.rend());
  PushListing listing;
  parallel_for_each(
      folders, 6,
      [&](const std::string& folder) {
        return list_push_folder_task(folder, push_folder_listing_path(*run.page, folder, run.push.branch),
                                     client);
      },
      [&](std::size_t, Result<PushFolderListing> got) {
        if (!got || !got->reply || !is_2xx(got->reply->status)) return;
        const Json* list = json::find(got->reply->body, "files");
        if (list == nullptr || !list->is_array()) return;
        for (const Json& e : *list) {
          const auto name = json::string_field(e, "name");
          const auto hash = json::string_field(e, "hash");
          const auto type = json::string_field(e, "type");
          if (!name || name->empty() || !hash || hash->empty()) continue;
          if (type && (*type == "dir" || *type == "directory" || *type == "tree")) continue;
          ListedBlob blob{*hash, std::nullopt};
          if (const Json* x = json::find(e, "executable"); x && x->is_boolean()) blob.executable = x->get<bool>();
          listing[got->folder.empty() ? *name : got->folder + "/" + *name] = std::move(blob);
        }
      });
  return listing;
}

// The hashes and the page's listings at once: the listings need only the paths, so they are
// asked for while the files are read.
Result<PushListing> hash_and_list(PushRun& run, const ApiClient& client) {
  PushListing listing;
  std::thread lister([&] { listing = list_folders(run, client); });
  Result<void> hashed = hash_files(run.files);
  lister.join();
  if (!hashed) return std::move(hashed).error();
  return listing;
}

// The diff: what the page already holds byte for byte (and in mode, when it says) stays, and is
// counted in `unchanged`.
std::vector<LocalFile> take_changed(PushRun& run, const PushListing& listing, std::uint64_t& unchanged) {
  std::vector<LocalFile> changed;
  for (auto& f : run.files) {
    auto it = listing.find(f.path);
    const bool same = it != listing.end() && it->second.hash == f.hash &&
                      (!it->second.executable || *it->second.executable == run.modes.contains(f.path));
    if (same) ++unchanged;
    else changed.push_back(std::move(f));
  }
  return changed;
}

// Files larger than the cap are refused before anything is sent.
Result<void> refuse_too_large(const std::vector<LocalFile>& changed, std::uint64_t cap) {
  std::vector<std::string> too_large;
  for (const auto& f : changed)
    if (f.size > cap) too_large.push_back(fmt::format("{} ({})", f.path, numbers::format_byte_size(f.size)));
  if (too_large.empty()) return ok();
  Hint h = make_error_hint("PUSH_FILE_TOO_LARGE",
                           fmt::format("{} file(s) are over the {} a single request can carry, so nothing was "
                                       "pushed: {}",
                                       too_large.size(), numbers::format_byte_size(cap), join(too_large, ", ")));
  h = add_hint_action(std::move(h), "ship a file that large as a release asset (zorv-wiki release upload <ref> "
                                    "<version> <file>) and link it from the README, or leave it out of --files");
  return output::failure(Json{{"too_large", too_large}, {"cap_bytes", cap}, {"pushed", 0}}, {h});
}

// Consecutive files up to the cap per part; a file alone is a part however large.
std::vector<std::span<const PushFile>> split_parts(const std::vector<PushFile>& sending, std::uint64_t cap) {
  std::vector<std::span<const PushFile>> parts;
  std::size_t begin = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sending.size(); ++i) {
    const std::uint64_t size = sending[i].size();
    if (i > begin && sum + size > cap) {
      parts.emplace_back(sending.data() + begin, i - begin);
      begin = i;
      sum = 0;
    }
    sum += size;
  }
  parts.emplace_back(sending.data() + begin, sending.size() - begin);
  return parts;
}

// A part the wiki refused: printed as the end of the run.
Error part_refused(const JsonReply& reply, std::size_t k, std::size_t parts, std::span<const PushFile> part,
                   std::uint64_t bytes, const Json& records) {
  std::string note;
  if (!records.empty())
    note = fmt::format(" Parts 1-{} landed ({} commit(s)); re-running the same command resumes, since files that "
                       "landed now match and are skipped.",
                       k - 1, records.size());
  if (reply.status == 413) {
    Hint h = make_error_hint("PUSH_TOO_LARGE",
                             fmt::format("part {}/{} ({} file(s), {}) was refused as too large by the server or "
                                         "its proxy.{}",
                                         k, parts, part.size(), numbers::format_byte_size(bytes), note));
    h = add_hint_action(std::move(h), "push the folders in separate commands (each --files list smaller), or "
                                      "leave the largest files out of --files");
    return output::failure(Json{{"http_status", 413},
                                {"part", k},
                                {"parts", parts},
                                {"request_bytes", bytes},
                                {"files_in_request", part.size()},
                                {"commits", records},
                                {"response", reply.body}},
                           {h});
  }
  if (!note.empty()) {
    const std::string line = note.substr(1) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return output::http_failure(reply.status, reply.body);
}

// The reply's notes, each once.
void add_reply_hints(const JsonReply& reply, const std::string& reference, Hints& hints) {
  if (auto resent = json::non_negative_integer(json::find(reply.body, "_firewall_resent"))) {
    const bool have = std::any_of(hints.begin(), hints.end(), [](const Hint& h) { return h.code == "FIREWALL_RESENT"; });
    if (!have)
      hints.push_back(make_info_hint(
          "FIREWALL_RESENT",
          fmt::format("Cloudflare's firewall in front of the wiki blocked the upload (it reads <script> in an HTML "
                      "file as an attack), so the files were resent{}: text files base64-encoded, binary files as "
                      "they were. They went through; nothing to do",
                      *resent < 2 ? std::string() : fmt::format(" in {} requests, one commit each", *resent))));
  }
  for (Hint& h : hints_from_response(reply.body, reference)) {
    const bool dup = std::any_of(hints.begin(), hints.end(),
                                 [&](const Hint& o) { return o.code == h.code && o.message == h.message; });
    if (!dup) hints.push_back(std::move(h));
  }
}

// The line that says the push goes in parts, and the note that each part may build.
void announce_parts(PushRun& run, std::size_t n, std::uint64_t total, std::size_t parts) {
  const std::string line = fmt::format("pushing {} file(s), {} in {} parts (each request stays under {})\n", n,
                                       numbers::format_byte_size(total), parts, numbers::format_byte_size(run.cap));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (const Json* on_push = run.policy ? json::find(*run.policy, "buildOnPush") : nullptr;
      on_push && on_push->is_boolean() && on_push->get<bool>())
    run.push_hints.push_back(make_info_hint(
        "PUSH_SPLIT_BUILDS",
        fmt::format("the push was split into {} commits, and the registry checks each for a build: a build of an "
                    "earlier part that passes can move the page's models before the last part's build replaces "
                    "them; --wait follows the last part's build",
                    parts)));
}

// The newest build before the upload: --wait then follows only builds newer than it.
struct NewestBuildRead {
  std::optional<std::uint64_t> id;
  std::optional<std::string> skip;
};
NewestBuildRead read_newest_build(PushRun& run, const ApiClient& client) {
  NewestBuildRead out;
  const model::NewestBuild newest = model::get_newest_build(client, *run.page);
  if (const auto* known = std::get_if<model::NewestBuildKnown>(&newest)) out.id = known->id;
  else out.skip = model::skip_reason(newest);
  if (auto h = model::builds_unreadable_hint(run.reference, newest)) run.push_hints.push_back(std::move(*h));
  return out;
}

struct SentParts {
  Json records = Json::array();  // per part: its number, commit, files and bytes
  Json single;                   // the reply of a push in one part
};

// Each part as one commit, in order; a part the wiki refuses ends the run with what landed.
Result<SentParts> send_parts(PushRun& run, const ApiClient& client, std::span<const std::span<const PushFile>> parts,
                             const std::string& message, NewestBuildRead& newest, Hints& hints) {
  SentParts out;
  const std::size_t P = parts.size();
  for (std::size_t k = 1; k <= P; ++k) {
    const auto& part = parts[k - 1];
    // Read again before the last part, so that the wait follows that part's build.
    if (P > 1 && k == P && newest.id) {
      const model::NewestBuild again = model::get_newest_build(client, *run.page);
      if (const auto* known = std::get_if<model::NewestBuildKnown>(&again)) newest.id = std::max(*newest.id, known->id);
    }
    const std::string part_message = P == 1 ? message : fmt::format("{} (part {}/{})", message, k, P);
    Json part_modes = Json::object();
    std::uint64_t bytes = 0;
    for (const auto& f : part) {
      bytes += f.size();
      if (run.modes.contains(f.path)) part_modes[f.path] = run.modes[f.path];
    }
    JsonReply reply =
        ZW_TRY(upload_repo_files(client, *run.page, part, part_message, run.push.branch, part_modes));
    if (!is_2xx(reply.status)) return part_refused(reply, k, P, part, bytes, out.records);
    add_reply_hints(reply, run.reference, hints);
    const Json* commit = json::find(reply.body, "commit");
    out.records.push_back(Json{{"part", k}, {"commit", commit ? *commit : Json(nullptr)}, {"files_count", part.size()},
                               {"bytes", bytes}});
    if (P == 1) out.single = std::move(reply.body);
  }
  return out;
}

// The summary of a push in parts or beside unchanged files, and where a branch push landed.
void add_pushed_hints(const PushRun& run, std::size_t n, std::uint64_t total, std::size_t parts,
                      std::uint64_t unchanged, Hints& hints) {
  if (unchanged > 0 || parts > 1)
    hints.push_back(make_info_hint(
        "PUSH_SUMMARY", fmt::format("pushed {} changed file(s), {} in {} request(s){}", n, numbers::format_byte_size(total),
                                    parts, unchanged > 0 ? fmt::format("; {} unchanged file(s) were not sent", unchanged)
                                                         : std::string())));
  if (run.push.branch) {
    Hint h = make_info_hint("PUSHED_TO_BRANCH",
                            fmt::format("committed to branch '{}'; the live page still shows the default branch. Open "
                                        "a PR to merge it",
                                        *run.push.branch));
    hints.push_back(add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki pr create {} --from {} --title \"...\"",
                                                                 quote_cmd_value(run.reference),
                                                                 quote_cmd_value(*run.push.branch))));
  }
}

// The end of a push that made its commits: one part's reply as it came, or the parts' record,
// then the build the wait follows.
Result<int> print_pushed(const PushRun& run, const ApiClient& client, SentParts sent, Hints hints,
                         const NewestBuildRead& newest, Json summary) {
  const Push& push = run.push;
  const bool one = summary["parts"] == 1;
  std::vector<std::string> commits;
  if (one) {
    if (auto id = push_reply_commit(sent.single)) commits.push_back(std::move(*id));
  } else if (auto id = push_reply_commit(sent.records.back())) {
    commits.push_back(std::move(*id));
  }
  Json data;
  if (one) {
    data = std::move(sent.single);
    if (data.is_object()) data["unchanged"] = summary["unchanged"];
  } else {
    data = Json{{"parts", summary["parts"]},
                {"commits", sent.records},
                {"files_count", summary["files_count"]},
                {"bytes", summary["bytes"]},
                {"unchanged", summary["unchanged"]}};
  }
  model::ModelStep step = model::ModelStepNoWait{};
  if (push.wait && newest.id) {
    model::announce_model_wait(push.timeout);
    step = model::ModelStepWaited{model::wait_for_model_build(
        run.reference, *run.page, client,
        model::write_model_wait(*newest.id, std::move(commits), run.policy, push.timeout, push.appear))};
  } else if (push.wait) {
    step = model::ModelStepSkipped{newest.skip.value_or("pre_read_failed")};
  }
  ZW_TRY_VOID(model::print_write_with_model_step(std::move(data), std::move(hints), step));
  return 0;
}

}  // namespace

Result<int> run_push(const Push& input, const ApiClient& client) {
  PushRun run;
  run.push = input;
  const Push& push = run.push;
  ZW_TRY_VOID(take_reference(run));
  ZW_TRY_VOID(collect_sources(run));
  ZW_TRY_VOID(refuse_unpushable(run));
  run.cap = push_part_bytes();
  ZW_TRY_VOID(look_at_files(run));
  if (ZW_TRY(leave_out_generated(run, client))) return 0;
  const PushListing listing = ZW_TRY(hash_and_list(run, client));

  const std::size_t compared = run.files.size();
  std::uint64_t unchanged = 0;
  std::vector<LocalFile> changed = take_changed(run, listing, unchanged);
  if (changed.empty()) {
    Hints hints{make_info_hint("PUSH_UNCHANGED",
                               fmt::format("nothing to commit: all {} file(s) already match the page byte for byte",
                                           compared))};
    warn_push_ignored(run.skips, hints);
    for (auto& h : run.push_hints) hints.push_back(std::move(h));
    return end_without_commit(run, std::move(hints), unchanged, "the push made no commit (every file already matches)");
  }
  ZW_TRY_VOID(refuse_too_large(changed, run.cap));

  // The files that go, read only as each is sent: the bytes sent are checked against the key
  // the comparison used, and a file that differs stops its request before the last byte.
  std::vector<PushFile> sending;
  sending.reserve(changed.size());
  for (auto& f : changed)
    sending.push_back(PushFile{std::move(f.path), {},
                               std::make_shared<const PushSource>(
                                   PushSource{std::move(f.local), f.size, std::move(f.hash), f.stamp})});
  const std::vector<std::span<const PushFile>> parts = split_parts(sending, run.cap);
  std::uint64_t total = 0;
  for (const auto& f : sending) total += f.size();
  const std::size_t n = changed.size();
  const std::string message = push.message ? *push.message : fmt::format("Update {} file(s)", n);

  PushCheckHints checks;
  if (!push.branch) checks = ZW_TRY(run_push_checks(client, run.reference, *run.page, sending));
  if (parts.size() > 1) announce_parts(run, n, total, parts.size());
  NewestBuildRead newest;
  if (push.wait) newest = read_newest_build(run, client);

  Hints hints;
  if (checks.triggers) hints.push_back(std::move(*checks.triggers));
  SentParts sent = ZW_TRY(send_parts(run, client, parts, message, newest, hints));

  warn_push_ignored(run.skips, hints);
  for (auto& h : run.push_hints) hints.push_back(std::move(h));
  if (checks.molecule) hints.push_back(std::move(*checks.molecule));
  add_pushed_hints(run, n, total, parts.size(), unchanged, hints);
  return print_pushed(run, client, std::move(sent), std::move(hints), newest,
                      Json{{"parts", parts.size()}, {"files_count", n}, {"bytes", total}, {"unchanged", unchanged}});
}

}  // namespace zw::repo
