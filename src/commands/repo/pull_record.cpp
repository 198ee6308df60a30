/*
 * Keeps the record that tells files a pull wrote from files the user changed, and inspects or sets
 * aside what stands in the working copy. The record goes through pulled_record_text and an atomic
 * write on the way out, and through parse_pulled_record, which drops entries it cannot accept, on
 * the way in. Local files are opened through a platform::Tree and hashed by descriptor, while
 * whole folders are listed by walk_plain. Where something cannot be read or recognised, the result
 * leans towards treating the file as the user's.
 */
#include "commands/repo/pull_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "commands/repo/repo_files.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/regular_file.h"
#include "platform/temp.h"
#include "support/json_util.h"

namespace zw::repo {

namespace fs = std::filesystem;

namespace {

// A record beyond this is no record: a copy of a million files stays far below it.
constexpr std::uint64_t kMaxRecordBytes = 256ull << 20;

// Upper-case digits are refused too, because hashes are kept as text and the same hash in another
// case would not compare equal.
bool is_blob_hash(std::string_view h) {
  if (h.size() != 40) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Gives "docs" for "docs/a.md" and an empty string for a top-level "a.md".
std::string parent_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string name_of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

// Regular files below `dir` through plain folders only; `on_file` gets each relative path.
template <typename F>
void walk_plain(const fs::path& dir, const std::string& rel, F&& on_file) {
  auto names = platform::plain_folder_names(rel.empty() ? dir : dir / rel);
  // A folder that cannot be listed adds nothing and the walk goes on, so callers cannot tell it
  // from an empty one.
  if (!names) return;
  for (const std::string& name : *names) {
    if (platform::is_temp_name(name)) continue;
    const std::string child = rel.empty() ? name : rel + "/" + name;
    // Only the record's folder at the top is skipped; a folder of the same name deeper down is
    // walked like any other.
    if (rel.empty() && name == kPullFolder) continue;
    struct stat st {};
    // lstat describes a link itself, so links are neither followed nor reported and cannot lead
    // the walk in circles or out of `dir`.
    if (::lstat((dir / child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) walk_plain(dir, child, on_file);
    else if (S_ISREG(st.st_mode)) on_file(child);
  }
}

}  // namespace

bool is_pull_folder_path(std::string_view path) {
  // The character after the prefix must be a slash: ".zorv/x" lies in the folder, ".zorvx" does
  // not.
  return path == kPullFolder || (path.starts_with(kPullFolder) && path.size() > kPullFolder.size() &&
                                 path[kPullFolder.size()] == '/');
}

std::optional<PulledRecord> parse_pulled_record(std::string_view text) {
  auto parsed = json::parse(text);
  // Text that is not an object yields no record at all, whereas an object with only unusable
  // entries yields an empty record.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  PulledRecord out;
  for (const auto& [path, hash] : parsed->items()) {
    // An entry that could not have been written by a pull is left out: its file counts as the user's.
    if (!hash.is_string() || !is_blob_hash(hash.get_ref<const std::string&>())) continue;
    if (!is_safe_listed_path(path) || is_pull_folder_path(path)) continue;
    out.emplace(path, hash.get<std::string>());
  }
  return out;
}

std::string pulled_record_text(const PulledRecord& record) {
  // Written entry by entry: the record's paths are unique and in order already, and an object
  // that keeps its keys in order would look each one up among all before it.
  std::string out = "{";
  for (const auto& [path, hash] : record) {
    // A size above 1 means an entry already follows the opening brace, so the comma goes between
    // entries and never before the first.
    if (out.size() > 1) out += ',';
    out += json::compact(Json(path));
    out += ':';
    out += json::compact(Json(hash));
  }
  out += "}\n";
  return out;
}

std::optional<PulledRecord> read_pulled_record(const fs::path& dir) {
  auto text = platform::read_file_bytes(dir / std::string(kPulledRecordName), kMaxRecordBytes);
  if (!text) return std::nullopt;
  return parse_pulled_record(*text);
}

Result<void> write_pulled_record(const fs::path& dir, const PulledRecord& record) {
  const fs::path folder = dir / std::string(kPullFolder);
  // The folder has to exist before the record can be written inside it, as on a first clone.
  ZW_TRY_VOID(platform::create_folders(folder));
  return platform::write_file_atomic(dir / std::string(kPulledRecordName), pulled_record_text(record));
}

void record_or_warn(const fs::path& dir, const PulledRecord& record, Hints& hints) {
  if (auto w = write_pulled_record(dir, record); !w)
    hints.push_back(hints::make_warn_hint(
        "PULL_RECORD_NOT_WRITTEN",
        fmt::format("the pull record {} was not written ({}); the next pull keeps a copy of every local file it "
                    "replaces",
                    platform::path_text(dir / std::string(kPulledRecordName)), w.error().text())));
}

OpenedLocal open_local_file(platform::Tree* wc, std::string_view rel) {
  // Without a tree nothing is known about the path, so the answer is `other`; `missing` would
  // claim that the place is free.
  if (wc == nullptr) return {LocalFile::State::other, {}};
  auto fd = wc->open_file(rel);
  if (!fd) {
    // Only ENOENT proves that nothing is there. Every other failure becomes `other`, so that an
    // unreadable file is not mistaken for an absent one.
    if (fd.error().sys_errno() == ENOENT) return {LocalFile::State::missing, {}};
    return {LocalFile::State::other, {}};
  }
  return {LocalFile::State::file, std::move(*fd)};
}

LocalFile hash_local_file(const OpenedLocal& opened) {
  if (opened.state != LocalFile::State::file) return {opened.state, {}};
  // Hashed through the descriptor itself, so what is hashed is what was opened without links.
  auto hash = git_blob_hash_file(fmt::format("/proc/self/fd/{}", opened.fd.get()));
  if (!hash) return {LocalFile::State::other, {}};
  return {LocalFile::State::file, std::move(*hash)};
}

LocalFile local_file(platform::Tree* wc, std::string_view rel) { return hash_local_file(open_local_file(wc, rel)); }

Result<std::string> move_to_replaced(platform::Tree& wc, std::string_view rel) {
  const std::string name = name_of(rel);
  // The duplicate is owned here and stays open whatever the later wc.folder call does with the
  // tree's own descriptor.
  platform::UniqueFd from(::dup(ZW_TRY(wc.folder(parent_of(rel), false))));
  if (!from) return Error::from_errno(errno, platform::path_text(wc.root() / std::string(rel)));
  const std::string dest_rel = fmt::format("{}/{}", kReplacedFolder, rel);
  const int to = ZW_TRY(wc.folder(parent_of(dest_rel), true));
  const std::string dest_name = name_of(dest_rel);
  // An earlier copy under the same name is kept: the next free number is taken.
  for (int n = 0; n < 1000; ++n) {
    // For "docs/a.md" the names tried are "a.md", "a.md.1", "a.md.2" and so on, in the matching
    // folder under the replaced folder.
    const std::string candidate = n == 0 ? dest_name : fmt::format("{}.{}", dest_name, n);
    struct stat st {};
    // Not following links makes a dangling link count as a taken name, where following it would
    // report ENOENT.
    if (::fstatat(to, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // With any other error it is unknown whether the name is free, so the search ends instead of
    // risking an existing copy.
    if (errno != ENOENT) break;
    const fs::path dest = wc.root() / parent_of(dest_rel) / candidate;
    if (auto moved = platform::rename_entry_at(from.get(), name.c_str(), to, candidate.c_str(), dest); !moved)
      return Error::from_errno(moved.error().sys_errno(), fmt::format("moving {} to {}",
                                                                      platform::path_text(wc.root() / std::string(rel)),
                                                                      platform::path_text(dest)));
    const std::string where = parent_of(dest_rel);
    return where + "/" + candidate;
  }
  return Error::format("moving {}: no free name under {}", platform::path_text(wc.root() / std::string(rel)),
                       kReplacedFolder);
}

PulledRecord record_of_tree(const fs::path& dir, const std::set<std::string>& skip) {
  PulledRecord out;
  walk_plain(dir, "", [&](const std::string& rel) {
    if (skip.contains(rel) || !is_safe_listed_path(rel)) return;
    // A file that cannot be hashed is left out, and without an entry it later counts as the
    // user's.
    if (auto h = git_blob_hash_file(dir / rel)) out.emplace(rel, std::move(*h));
  });
  return out;
}

std::set<std::string> paths_in_tree(const fs::path& dir) {
  std::set<std::string> out;
  // Uses the same walk as record_of_tree, so both spell a path the same way and the set works as
  // its `skip`.
  walk_plain(dir, "", [&](const std::string& rel) { out.insert(rel); });
  return out;
}

}  // namespace zw::repo
