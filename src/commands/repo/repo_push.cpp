// `repo push`: the files named in --files (folders expanded under their ignore rules), read and
// compared by git blob hash with the page's listings; what differs goes in size-capped parts, one
// commit each, after the checks a public hardware page needs.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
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
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/safe_name.h"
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

std::optional<fs::path> canonical_of(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

std::string join(const std::vector<std::string>& items, std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

void warn_push_ignored(const PushSkips& skips, Hints& hints) {
  if (!skips.outside_links.empty())
    hints.push_back(add_hint_action(
        make_warn_hint("LINK_OUTSIDE_LEFT_OUT",
                       fmt::format("left out {} link(s) that lead outside the folder being pushed: {}",
                                   skips.outside_links.size(), join(skips.outside_links))),
        "copy the file into the folder to push it; a link is pushed only when it stays inside"));
  if (!skips.empty_dirs.empty())
    hints.push_back(make_warn_hint("PUSH_DIR_EMPTY",
                                   fmt::format("listed director(ies) contributed no files (empty, or only skipped "
                                               "entries: dotfiles, node_modules, .tgz, or .gitignore/.zorvignore "
                                               "rules): {}",
                                               join(skips.empty_dirs))));
  if (!skips.skipped.empty()) {
    const std::size_t n = skips.skipped.size();
    Hint h = make_info_hint("PUSH_IGNORED", fmt::format("skipped {} path(s) matched by .gitignore/.zorvignore: {}{}", n,
                                                        join(skips.skipped, 5),
                                                        n > 5 ? fmt::format(" and {} more", n - 5) : std::string()));
    hints.push_back(add_hint_action(std::move(h), "name a file explicitly in --files to push it anyway"));
  }
  if (!skips.temporaries.empty()) {
    const std::size_t n = skips.temporaries.size();
    Hint h = make_info_hint("PUSH_IGNORED_TEMPORARY",
                            fmt::format("skipped {} file(s) named like this program's unfinished writes: {}{}", n,
                                        join(skips.temporaries, 5),
                                        n > 5 ? fmt::format(" and {} more", n - 5) : std::string()));
    hints.push_back(add_hint_action(std::move(h), "rename a file to push it; a leftover of a stopped run can go"));
  }
  if (!skips.named_ignored.empty())
    hints.push_back(make_info_hint("PUSH_IGNORED_FILE_NAMED",
                                   fmt::format("pushed because you named them, though .gitignore/.zorvignore matches "
                                               "them (inside a named directory, other ignore rules still apply): {}",
                                               join(skips.named_ignored))));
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

}  // namespace

Result<void> run_push(const Push& input, const ApiClient& client) {
  Push push = input;
  // 1. The reference, perhaps swallowed by the variadic --files.
  std::string reference;
  if (push.reference) {
    reference = *push.reference;
  } else if (!push.files.empty() && looks_like_page_ref(push.files.back())) {
    reference = push.files.back();
    push.files.pop_back();
  } else {
    return Error("no page reference. --files is variadic, so `repo push --files a b c <owner>/<slug>` lets --files "
                 "swallow the reference. Put the reference FIRST (`repo push <owner>/<slug> --files a b c`), or leave "
                 "an owner/slug token last.");
  }
  const std::string encoded_ref = ZW_TRY(checked_page_ref(reference, "POST"));

  // 2. The listed paths, one argument at a time.
  std::vector<Source> sources;
  std::vector<std::string> missing;
  PushSkips skips;
  for (const std::string& arg : push.files) {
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
    struct stat st {};
    if (::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      IgnoreStack stack = ignore_stack_for_path(arg);
      if (auto canon = canonical_of(arg); canon && is_path_ignored(stack, *canon, true)) {
        std::string shown = arg;
        while (!shown.empty() && shown.back() == '/') shown.pop_back();
        skips.named_ignored.push_back(shown + "/");
      }
      std::vector<fs::path> found;
      collect_push_dir(arg, stack, found, skips.skipped, &skips.temporaries, &skips.outside_links);
      if (found.empty()) skips.empty_dirs.push_back(arg);
      for (const auto& f : found) sources.push_back(Source{f, found_repo_path(arg, f), true});
    } else if (::lstat(arg.c_str(), &st) == 0) {
      fs::path parent = fs::path(arg).parent_path();
      if (parent.empty()) parent = ".";
      IgnoreStack stack = ignore_stack_for_path(parent);
      if (auto canon_parent = canonical_of(parent)) push_dir_ignores(stack, *canon_parent);
      if (auto canon = canonical_of(arg); canon && is_path_ignored(stack, *canon, false))
        skips.named_ignored.push_back(arg);
      sources.push_back(Source{arg, named_repo_path(arg), false});
    } else {
      missing.push_back(arg);
    }
  }

  // 3. and 4. Nothing is read or sent when a path is missing or nothing was found.
  if (!missing.empty()) {
    Hint h = make_error_hint("PUSH_FILES_MISSING",
                             fmt::format("{} of {} listed path(s) not on disk -- nothing was pushed: {}", missing.size(),
                                         push.files.size(), join(missing)));
    h = add_hint_action(std::move(h), "check the paths (a failed render/build step upstream is the usual cause) and "
                                      "re-run; paths resolve relative to the current directory");
    output::print_error_and_exit(Json{{"missing", missing}, {"listed", push.files.size()}, {"pushed", 0}}, {h});
  }
  if (sources.empty()) {
    if (!skips.skipped.empty())
      return Error::format("nothing to push: every file under the listed director(ies) is skipped by "
                           ".gitignore/.zorvignore ({} path(s), e.g. {}). Name a file explicitly to push it anyway",
                           skips.skipped.size(), join(skips.skipped, 3));
    return Error("nothing to push (no files matched)");
  }

  // Names that would come back different are refused before anything is read or sent.
  std::vector<std::string> unpushable;
  std::vector<std::string> unpushable_paths;
  for (const auto& src : sources)
    if (is_unpushable_path(src.repo_path)) {
      unpushable.push_back("'" + shown_path(src.repo_path) + "'");
      unpushable_paths.push_back(shown_path(src.repo_path));
    }
  if (!unpushable.empty())
    output::print_error_and_exit(
        Json{{"unpushable", unpushable_paths}, {"pushed", 0}},
        {make_error_hint("PUSH_PATH_UNSAFE",
                         fmt::format("refused: {} path(s) cannot be pushed under their names: {}. A backslash, a "
                                     "double quote, a control character (such as CR or LF) or bytes that are not "
                                     "UTF-8 in a repository path would not come back the same through clone and pull; "
                                     "rename them, or leave them out of --files. Nothing was sent.",
                                     unpushable.size(), join(unpushable)))});

  // 5. Reading: every file is hashed from disk, several at a time, and nothing is kept in memory
  // until the diff has said which files go.
  const std::uint64_t cap = push_part_bytes();
  std::vector<LocalFile> files(sources.size());
  Json modes = Json::object();
  std::set<std::string> named;
  std::uint64_t read_total = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    if (!s.from_folder) named.insert(s.repo_path);
    struct stat st {};
    if (::stat(s.local.c_str(), &st) != 0) return Error::from_errno(errno, "reading " + platform::path_text(s.local));
    if (!S_ISREG(st.st_mode)) return Error::format("reading {}: not a regular file", platform::path_text(s.local));
    files[i] = LocalFile{s.repo_path, s.local, static_cast<std::uint64_t>(st.st_size), {}, platform::file_stamp(st)};
    if (st.st_mode & S_IXUSR) modes[s.repo_path] = "100755";
  }
  {
    ZW_TRY_VOID(git_blob_hash(""));  // loads the digest library before the workers share it
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::optional<Error> failed;
    std::size_t failed_at = SIZE_MAX;
    parallel_for_each(
        order, 8, [&](std::size_t i) { return git_blob_hash_file(files[i].local); },
        [&](std::size_t k, Result<std::string> hash) {
          if (hash) files[k].hash = std::move(*hash);
          else if (k < failed_at) {
            failed_at = k;  // the first file in order that fails names the error
            failed = std::move(hash).error();
          }
        });
    if (failed) return std::move(*failed);
  }
  for (const auto& f : files) read_total += f.size;
  Hints push_hints;

  // 6. Files the registry generates for the page, left out unless named; the page's policy is
  // kept for the wait. Only worth a request when a model could be among the files, a build will be
  // followed, or the push splits into parts.
  std::optional<Json> policy;
  if (!push.branch && (push.wait || read_total > cap ||
                       std::any_of(files.begin(), files.end(), [](const LocalFile& f) { return ends_with_model_source(f.path); }))) {
    model::PageModels page_models = model::get_page_models(client, encoded_ref);
    if (auto* got = std::get_if<model::PageModelsReply>(&page_models)) {
      if (const Json* p = json::find(got->body, "policy"); p && p->is_object()) policy = *p;
      const std::vector<std::string> refused_list = model::refused_generated_paths(got->body);
      const std::set<std::string> refused(refused_list.begin(), refused_list.end());
      std::vector<std::size_t> order(files.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      const auto split = model::split_generated_files(
          order, [&](std::size_t i) -> const std::string& { return files[i].path; }, named, refused,
          model::registry_generated_paths(got->body));
      std::vector<LocalFile> kept;
      for (std::size_t i : split.sent) kept.push_back(std::move(files[i]));
      files = std::move(kept);
      for (Hint& h : model::generated_files_hints(reference, split.paths)) push_hints.push_back(std::move(h));
    }
    if (files.empty()) {
      Hints hints = std::move(push_hints);
      hints.push_back(make_info_hint("PUSH_UNCHANGED", "nothing to commit: every listed file is one the registry generates"));
      model::ModelStep step = model::ModelStepNoWait{};
      if (push.wait)
        step = model::ModelStepWaited{model::no_build_queued_hint(
            reference, "the push made no commit (every listed file is one the registry generates)")};
      return model::print_write_with_model_step(Json{{"commit", nullptr}, {"files_count", 0}, {"unchanged", 0}},
                                         std::move(hints), step);
    }
  }

  // 7. One listing per distinct parent folder, six at a time, merged in completion order.
  std::set<std::string> folder_set;
  for (const auto& f : files) folder_set.insert(parent_folder(f.path));
  std::vector<std::string> folders(folder_set.rbegin(), folder_set.rend());
  PushListing listing;
  parallel_for_each(
      folders, 6,
      [&](const std::string& folder) {
        return list_push_folder_task(folder, push_folder_listing_path(encoded_ref, folder, push.branch), client);
      },
      [&](std::size_t, Result<PushFolderListing> got) {
        if (!got || !got->reply || !is_2xx(got->reply->status)) return;  // that folder's files count as changed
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
  const std::size_t compared = files.size();
  std::uint64_t unchanged = 0;
  std::vector<LocalFile> changed;
  for (auto& f : files) {
    auto it = listing.find(f.path);
    const bool same = it != listing.end() && it->second.hash == f.hash &&
                      (!it->second.executable || *it->second.executable == modes.contains(f.path));
    if (same) ++unchanged;
    else changed.push_back(std::move(f));
  }
  if (changed.empty()) {
    Hints hints{make_info_hint("PUSH_UNCHANGED",
                               fmt::format("nothing to commit: all {} file(s) already match the page byte for byte",
                                           compared))};
    warn_push_ignored(skips, hints);
    for (auto& h : push_hints) hints.push_back(std::move(h));
    model::ModelStep step = model::ModelStepNoWait{};
    if (push.wait)
      step = model::ModelStepWaited{
          model::no_build_queued_hint(reference, "the push made no commit (every file already matches)")};
    return model::print_write_with_model_step(Json{{"commit", nullptr}, {"files_count", 0}, {"unchanged", unchanged}},
                                       std::move(hints), step);
  }

  // Parts: files larger than the cap are refused before anything is sent.
  std::vector<std::string> too_large;
  for (const auto& f : changed)
    if (f.size > cap) too_large.push_back(fmt::format("{} ({})", f.path, numbers::format_byte_size(f.size)));
  if (!too_large.empty()) {
    Hint h = make_error_hint("PUSH_FILE_TOO_LARGE",
                             fmt::format("{} file(s) are over the {} a single request can carry, so nothing was "
                                         "pushed: {}",
                                         too_large.size(), numbers::format_byte_size(cap), join(too_large)));
    h = add_hint_action(std::move(h), "ship a file that large as a release asset (zorv-wiki release upload <ref> "
                                      "<version> <file>) and link it from the README, or leave it out of --files");
    output::print_error_and_exit(Json{{"too_large", too_large}, {"cap_bytes", cap}, {"pushed", 0}}, {h});
  }
  // The files that go, each held once: the checks see them all, each part its own range.
  std::vector<PushFile> sending;
  sending.reserve(changed.size());
  for (auto& f : changed) {
    // The bytes sent must be the bytes hashed: a file written to since its hash was taken refuses
    // the run before the first upload.
    auto read = ZW_TRY(platform::read_stamped(f.local).context("reading {}", platform::path_text(f.local)));
    if (!platform::same_stamp(f.stamp, read.before) || !platform::same_stamp(f.stamp, read.after))
      return Error::format("{} changed while it was read; nothing was sent for it", platform::path_text(f.local));
    sending.push_back(PushFile{std::move(f.path), std::move(read.bytes)});
  }
  std::vector<std::span<const PushFile>> parts;
  std::uint64_t total = 0;
  {
    std::size_t begin = 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < sending.size(); ++i) {
      const std::uint64_t size = sending[i].content.size();
      if (i > begin && sum + size > cap) {
        parts.emplace_back(sending.data() + begin, i - begin);
        begin = i;
        sum = 0;
      }
      sum += size;
      total += size;
    }
    parts.emplace_back(sending.data() + begin, sending.size() - begin);
  }
  const std::size_t n = changed.size();
  const std::size_t P = parts.size();
  const std::string message = push.message ? *push.message : fmt::format("Update {} file(s)", n);

  PushCheckHints checks;
  if (!push.branch) checks = ZW_TRY(run_push_checks(client, reference, encoded_ref, sending));
  if (P > 1) {
    const std::string line = fmt::format("pushing {} file(s), {} in {} parts (each request stays under {})\n", n,
                                         numbers::format_byte_size(total), P, numbers::format_byte_size(cap));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (const Json* on_push = policy ? json::find(*policy, "buildOnPush") : nullptr;
        on_push && on_push->is_boolean() && on_push->get<bool>())
      push_hints.push_back(make_info_hint(
          "PUSH_SPLIT_BUILDS",
          fmt::format("the push was split into {} commits, and the registry checks each for a build: a build of an "
                      "earlier part that passes can move the page's models before the last part's build replaces "
                      "them; --wait follows the last part's build",
                      P)));
  }
  // The newest build before the upload: --wait then follows only builds newer than it.
  std::optional<std::uint64_t> newest_id;
  std::optional<std::string> wait_skip;
  if (push.wait) {
    const model::NewestBuild newest = model::get_newest_build(client, encoded_ref);
    if (const auto* known = std::get_if<model::NewestBuildKnown>(&newest)) newest_id = known->id;
    else wait_skip = model::skip_reason(newest);
    if (auto h = model::builds_unreadable_hint(reference, newest)) push_hints.push_back(std::move(*h));
  }

  Hints hints;
  if (checks.triggers) hints.push_back(std::move(*checks.triggers));
  Json records = Json::array();
  Json single;
  for (std::size_t k = 1; k <= P; ++k) {
    const auto& part = parts[k - 1];
    // Read again before the last part, so that the wait follows that part's build.
    if (P > 1 && k == P && newest_id) {
      const model::NewestBuild again = model::get_newest_build(client, encoded_ref);
      if (const auto* known = std::get_if<model::NewestBuildKnown>(&again)) newest_id = std::max(*newest_id, known->id);
    }
    const std::string part_message = P == 1 ? message : fmt::format("{} (part {}/{})", message, k, P);
    Json part_modes = Json::object();
    std::uint64_t bytes = 0;
    for (const auto& f : part) {
      bytes += f.content.size();
      if (modes.contains(f.path)) part_modes[f.path] = modes[f.path];
    }
    JsonReply reply = ZW_TRY(upload_repo_files(client, encoded_ref, part, part_message, push.branch, part_modes));
    if (!is_2xx(reply.status)) {
      std::string note;
      if (!records.empty())
        note = fmt::format(" Parts 1-{} landed ({} commit(s)); re-running the same command resumes, since files that "
                           "landed now match and are skipped.",
                           k - 1, records.size());
      if (reply.status == 413) {
        Hint h = make_error_hint("PUSH_TOO_LARGE",
                                 fmt::format("part {}/{} ({} file(s), {}) was refused as too large by the server or "
                                             "its proxy.{}",
                                             k, P, part.size(), numbers::format_byte_size(bytes), note));
        h = add_hint_action(std::move(h), "push the folders in separate commands (each --files list smaller), or "
                                          "leave the largest files out of --files");
        output::print_error_and_exit(Json{{"http_status", 413},
                                          {"part", k},
                                          {"parts", P},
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
      output::exit_on_http_error(reply.status, reply.body);
    }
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
    const Json* commit = json::find(reply.body, "commit");
    records.push_back(Json{{"part", k}, {"commit", commit ? *commit : Json(nullptr)}, {"files_count", part.size()},
                           {"bytes", bytes}});
    if (P == 1) single = std::move(reply.body);
  }

  warn_push_ignored(skips, hints);
  for (auto& h : push_hints) hints.push_back(std::move(h));
  if (checks.molecule) hints.push_back(std::move(*checks.molecule));
  if (unchanged > 0 || P > 1)
    hints.push_back(make_info_hint(
        "PUSH_SUMMARY", fmt::format("pushed {} changed file(s), {} in {} request(s){}", n, numbers::format_byte_size(total),
                                    P, unchanged > 0 ? fmt::format("; {} unchanged file(s) were not sent", unchanged)
                                                     : std::string())));
  if (push.branch) {
    Hint h = make_info_hint("PUSHED_TO_BRANCH",
                            fmt::format("committed to branch '{}'; the live page still shows the default branch. Open "
                                        "a PR to merge it",
                                        *push.branch));
    hints.push_back(add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki pr create {} --from {} --title \"...\"",
                                                                 quote_cmd_value(reference),
                                                                 quote_cmd_value(*push.branch))));
  }
  std::vector<std::string> commits;
  if (P == 1) {
    if (auto id = push_reply_commit(single)) commits.push_back(std::move(*id));
  } else if (auto id = push_reply_commit(records.back())) {
    commits.push_back(std::move(*id));
  }
  Json data;
  if (P == 1) {
    data = std::move(single);
    if (data.is_object()) data["unchanged"] = unchanged;
  } else {
    data = Json{{"parts", P}, {"commits", records}, {"files_count", n}, {"bytes", total}, {"unchanged", unchanged}};
  }
  model::ModelStep step = model::ModelStepNoWait{};
  if (push.wait && newest_id) {
    model::announce_model_wait(push.timeout);
    step = model::ModelStepWaited{model::wait_for_model_build(
        reference, encoded_ref, client,
        model::write_model_wait(*newest_id, std::move(commits), policy, push.timeout, push.appear))};
  } else if (push.wait) {
    step = model::ModelStepSkipped{wait_skip.value_or("pre_read_failed")};
  }
  return model::print_write_with_model_step(std::move(data), std::move(hints), step);
}

}  // namespace zw::repo
