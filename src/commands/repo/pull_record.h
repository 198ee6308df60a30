#pragma once
// The working copy's record of what clone and pull last wrote there: `.zorv/pulled.json`, each
// repository path with the blob hash of the bytes written. A local file whose bytes still hash to
// its record is unchanged here and may be replaced; any other local file is the user's work and
// is never overwritten or removed without a copy kept. Push leaves every dot-name out, so the
// folder never travels.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/tree_write.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::repo {

// path -> blob hash, in byte order.
using PulledRecord = std::map<std::string, std::string>;

inline constexpr std::string_view kPullFolder = ".zorv";
inline constexpr std::string_view kPulledRecordName = ".zorv/pulled.json";
inline constexpr std::string_view kIncomingFolder = ".zorv/incoming";
inline constexpr std::string_view kReplacedFolder = ".zorv/replaced";

// Whether a repository path lies in the record's own folder: such a listed path is never written.
bool is_pull_folder_path(std::string_view path);

// The record from its text: an object of plain relative paths to 40-digit lower-case hashes.
// Anything else is no record (nothing is then trusted as unchanged).
std::optional<PulledRecord> parse_pulled_record(std::string_view text);
std::string pulled_record_text(const PulledRecord& record);

// The record of the working copy at `dir`, or nothing when it is missing or unreadable.
std::optional<PulledRecord> read_pulled_record(const std::filesystem::path& dir);
// Written whole (flushed before its rename) after the files it describes.
Result<void> write_pulled_record(const std::filesystem::path& dir, const PulledRecord& record);
// The same, a failure told by a warn hint: the copy then counts as one without a record, whose
// next pull keeps a copy of what it replaces.
void record_or_warn(const std::filesystem::path& dir, const PulledRecord& record, Hints& hints);

// What stands at a repository path in the working copy.
struct LocalFile {
  enum class State { missing, file, other } state = State::missing;
  std::string hash;  // for a file: its blob hash
};
// A regular file reached through plain folders is hashed; a link, a folder or anything that
// cannot be read is `other` (a write there is refused or fails on its own).
LocalFile local_file(platform::Tree* wc, std::string_view rel);
// The same in two halves, so that several files can be hashed at once: the opening goes through
// the tree (one thread), the hashing reads only the descriptor.
struct OpenedLocal {
  LocalFile::State state = LocalFile::State::missing;
  platform::UniqueFd fd;  // for a file
};
OpenedLocal open_local_file(platform::Tree* wc, std::string_view rel);
LocalFile hash_local_file(const OpenedLocal& opened);

// Moves the file at `rel` under `.zorv/replaced/` (a free name: "<path>", else "<path>.1", ...)
// and returns where it went, relative to the working copy.
Result<std::string> move_to_replaced(platform::Tree& wc, std::string_view rel);

// Every regular file below `dir` reached through plain folders, with its blob hash, except the
// record's folder, temporaries and the paths in `skip`.
PulledRecord record_of_tree(const std::filesystem::path& dir, const std::set<std::string>& skip);
// The relative paths of what `dir` holds now (for `record_of_tree`'s `skip`).
std::set<std::string> paths_in_tree(const std::filesystem::path& dir);

}  // namespace zw::repo
