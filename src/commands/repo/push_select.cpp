/*
 * Chooses what a push sends and builds the texts about it. The directory walk lists the files
 * under a folder, consulting an ignore stack that it extends on the way down and restores on the
 * way up, while a second builder prepares that stack for a path named directly. Files found this
 * way can then be tested against the page's listing by git blob hash and executable flag, so that
 * unchanged ones are not sent again. The rest makes the listing request for a folder, normalizes
 * paths, and words the size and trigger messages.
 */
#include "commands/repo/push_select.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/integrity.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/real_path.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "commands/common/query_string.h"
#include "support/utf8.h"

namespace zw::repo {

namespace fs = std::filesystem;
using namespace hints;

namespace {

// realpath resolves every link and fails when a part of the path does not exist, so nothing is
// returned for a broken link. The buffer it allocates is copied into `out` before it is freed.
std::optional<fs::path> canonical_path(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

// Applies to files and folders met during the walk, not to the folder the walk starts from, so a
// named ".config" is still entered.
bool skipped_name(std::string_view name) {
  return name == ".git" || name == "node_modules" || name.starts_with('.') || name.ends_with(".tgz");
}

// Text for messages only: lossy decoding and the backslash change mean it may no longer open the
// file. "./a/b" as a folder becomes "a/b/".
std::string display_text(const fs::path& path, bool folder) {
  std::string text = utf8::decode_lossy(path.string());
  std::string_view v = text;
  while (v.starts_with("./")) v.remove_prefix(2);
  std::string out(v);
  std::replace(out.begin(), out.end(), '\\', '/');
  if (folder) out += '/';
  return out;
}

using WalkPath = std::set<std::pair<dev_t, ino_t>>;
// How many folders down the walk keeps each folder's descriptor open.
constexpr std::size_t kWalkHeldFolders = 64;

// The walk's root, as its real path, and the links found leading out of it.
struct WalkRoot {
  // Without a value every link counts as leading outside, because nothing can be shown to lie
  // within an unknown root.
  std::optional<std::string> real;
  std::vector<std::string>* outside = nullptr;
};

// `key` is the folder's real path, when the caller knows it (a plain folder under a real one).
void walk(const fs::path& folder, std::optional<fs::path> key, IgnoreStack& stack, std::vector<FoundFile>& files,
          std::vector<std::string>& ignored, std::vector<std::string>* temporaries, WalkPath& on_path,
          WalkRoot& root) {
  // The entries are looked at relative to the folder's descriptor: one lookup of a name each.
  // Deep down the walk the folders on the way would hold too many descriptors; there each entry
  // is looked up by its whole path.
  platform::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened is left out without a message and the rest of the walk goes on.
  if (!dir_fd) return;
  // `on_path` holds only the folders above this one at this point: 0 for the root, so levels 0 to
  // 63 keep a descriptor and at most 64 stay open.
  const bool by_fd = on_path.size() < kWalkHeldFolders;
  struct stat self {};
  if (::fstat(dir_fd.get(), &self) != 0) return;
  const auto key_id = std::make_pair(self.st_dev, self.st_ino);
  if (on_path.contains(key_id)) return;  // a link back up the walk
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // `dir_fd` stays usable for the fstatat calls below.
  DIR* d = ::fdopendir(::dup(dir_fd.get()));
  if (!d) return;
  // The names are read in full and the stream closed before any subfolder is entered, so the
  // recursion holds no open streams.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());  // byte order; a prefix comes first
  if (!by_fd) dir_fd.reset();

  on_path.insert(key_id);
  if (!key) key = canonical_path(folder);
  // Ignore rules are matched on the real path when it is known, the same form
  // ignore_stack_for_path uses.
  const fs::path at = key.value_or(folder);
  const bool pushed = push_dir_ignores(stack, at);
  for (const auto& raw : names) {
    // The decoded name serves the name tests and the ignore match; `raw` keeps the exact bytes
    // needed to open the entry.
    const std::string name = utf8::decode_lossy(raw);
    if (skipped_name(name)) continue;
    const fs::path entry = folder / raw;
    if (platform::is_temp_name(name)) {
      if (temporaries) temporaries->push_back(display_text(entry, false));
      continue;
    }
    // The first look does not follow links, which is the only way to notice that the entry is one.
    struct stat st {};
    const int stat_at = by_fd ? dir_fd.get() : AT_FDCWD;
    const char* stat_name = by_fd ? raw.c_str() : entry.c_str();
    bool exists = ::fstatat(stat_at, stat_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool link = exists && S_ISLNK(st.st_mode);
    // Nothing leaves through a link whose real path lies outside the folder being pushed.
    if (link) {
      const auto real = canonical_path(entry);
      if (!root.real || !real || !platform::real_path_inside(*root.real, real->native())) {
        if (root.outside) root.outside->push_back(display_text(entry, false));
        continue;
      }
      // Looked up again, this time through the link, so the type and the stored stat describe the
      // target.
      exists = ::fstatat(stat_at, stat_name, &st, 0) == 0;
    }
    const bool is_dir = exists && S_ISDIR(st.st_mode);
    // An ignored folder is never entered, so a rule deeper down cannot bring back a file beneath
    // it.
    if (match_ignore_stack(stack, at / name, is_dir)) {
      ignored.push_back(display_text(entry, is_dir));
      continue;
    }
    // Below a real path, a folder that is no link has its real path by its name.
    if (is_dir) walk(entry, key && !link ? std::optional<fs::path>(*key / raw) : std::nullopt, stack, files, ignored,
                     temporaries, on_path, root);
    else if (exists && S_ISREG(st.st_mode)) files.push_back(FoundFile{entry, st});
  }
  // Popped only when this folder added rules; an unpaired pop would drop a parent's rules for the
  // siblings still to come.
  if (pushed) pop_dir_ignores(stack);
  // Only the folders above the current one block entry, so two sibling links to the same folder
  // are both walked.
  on_path.erase(key_id);
}

}  // namespace

void collect_push_dir(const fs::path& folder, IgnoreStack& stack, std::vector<FoundFile>& files,
                      std::vector<std::string>& ignored, std::vector<std::string>* temporaries,
                      std::vector<std::string>* outside_links) {
  WalkPath on_path;
  WalkRoot root{platform::real_path(folder), outside_links};
  walk(folder, std::nullopt, stack, files, ignored, temporaries, on_path, root);
}

// For the current folder /w and the path /w/a/b/c.txt, the rules of /w, /w/a and /w/a/b are pushed
// in that order. The stack stays empty when either path cannot be resolved.
IgnoreStack ignore_stack_for_path(const fs::path& path) {
  IgnoreStack stack;
  const auto cwd = canonical_path(".");
  const auto target = canonical_path(path);
  if (!cwd || !target) return stack;
  auto c = cwd->begin();
  auto t = target->begin();
  // Compared part by part and not as text, so /w/page does not pass as a parent of /w/page2.
  for (; c != cwd->end(); ++c, ++t)
    if (t == target->end() || *c != *t) return stack;
  fs::path at = *cwd;
  push_dir_ignores(stack, at);
  // Every folder below the current one down to the path's parent; the path itself is not pushed.
  std::vector<fs::path> below(t, target->end());
  // Written as i + 1 < size so that an empty list, when the path is the current folder itself,
  // does not wrap below zero.
  for (std::size_t i = 0; i + 1 < below.size(); ++i) {
    at /= below[i];
    push_dir_ignores(stack, at);
  }
  return stack;
}

// "ana/board" passes, while "docs/a.md" fails on its dot and "a/b/c" on its second slash. lstat
// does not follow links, so even a broken link of that name counts as an existing path.
bool looks_like_page_ref(std::string_view text) {
  struct stat st {};
  if (::lstat(std::string(text).c_str(), &st) == 0) return false;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return false;
  const std::string_view owner = text.substr(0, slash), slug = text.substr(slash + 1);
  return !owner.empty() && !slug.empty() && owner.find('.') == std::string_view::npos &&
         slug.find('.') == std::string_view::npos;
}

// Doubt means sending: a file whose hash cannot be computed counts as changed. Equal content is
// still sent when the listing says executable and `modes` has no entry for the path, or the
// reverse. `unchanged` is added to, never reset, so one counter can run over many files.
bool is_changed_file(const PushFile& file, const PushListing& listing, const Json& modes, std::uint64_t& unchanged) {
  auto it = listing.find(file.path);
  if (it == listing.end()) return true;
  auto hash = git_blob_hash(file.content);
  if (!hash || *hash != it->second.hash) return true;
  if (it->second.executable && *it->second.executable != (json::find(modes, file.path) != nullptr)) return true;
  ++unchanged;
  return false;
}

Result<RequestPath> push_folder_listing_path(const PathSegment& page, std::string_view folder,
                                             const std::optional<std::string>& branch) {
  const RequestPath listing = ZW_TRY(request_path("GET", {"/api/pages/", page, "/files"}));
  std::optional<std::string> under;
  // An empty folder stands for the whole repo and so gives no "path" value.
  if (!folder.empty()) under = std::string(folder);
  return listing.with_query(build_query_string({{"path", under}, {"ref", branch}}));
}

// An error in building the path is passed on as the reply, so the caller handles one kind of
// failure. The folder travels with the result to tell which listing it belongs to.
PushFolderListing list_push_folder_task(std::string folder, const Result<RequestPath>& listing_path,
                                        const ApiClient& client) {
  if (!listing_path) return PushFolderListing{std::move(folder), listing_path.error()};
  return PushFolderListing{std::move(folder), client.request("GET", *listing_path)};
}

std::string strip_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return std::string(text);
}

// A file of exactly `cap` bytes is accepted; only larger ones are listed.
std::vector<std::string> list_oversize_files(std::span<const PushFile> files, std::uint64_t cap) {
  std::vector<std::string> out;
  for (const auto& f : files)
    if (f.content.size() > cap) out.push_back(fmt::format("{} ({})", f.path, numbers::format_byte_size(f.content.size())));
  return out;
}

std::uint64_t total_push_bytes(std::span<const std::vector<PushFile>> parts) {
  std::uint64_t total = 0;
  for (const auto& part : parts)
    for (const auto& f : part) total += f.content.size();
  return total;
}

// Only a drop warns. Going from 5 to 2 gives "sets 2 discovery trigger(s); the page had 5"; going
// from 5 to 0 takes the other branch and says that all 5 are cleared.
std::optional<Hint> warn_triggers_reduced(std::string_view reference, std::uint64_t declared, std::uint64_t current) {
  if (declared >= current) return std::nullopt;
  std::string message;
  if (declared > 0) {
    message = fmt::format("this push sets {} discovery trigger(s); the page had {}", declared, current);
  } else {
    // `current` is at least 1 here, because it is greater than `declared`, which is 0.
    const std::string what = current == 1 ? std::string("the page's only discovery trigger")
                                          : fmt::format("all {} discovery triggers", current);
    message = fmt::format("this push clears {}: page.json declares \"discovery_triggers\": [], so discover find and "
                          "the prompt hook stop returning {}",
                          what, reference);
  }
  Hint h = make_warn_hint("DISCOVERY_TRIGGERS_REDUCED", std::move(message));
  h = add_hint_action(std::move(h), "to keep the current triggers, leave discovery_triggers out of page.json (a push "
                                    "without the field keeps them); add or remove single phrases with discover "
                                    "triggers");
  return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki discover triggers {}", quote_cmd_value(reference)));
}

}  // namespace zw::repo
