#pragma once
// The store's two record files: the installed index (.installed.json) and the lock file
// (.lock.json). Callers hold the install lock from their first read to their last write.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {

// What a read found on disk.
enum class RecordState {
  missing,  // no file
  ok,       // read and parsed
  damaged,  // a file that could not be read or parsed; the next write keeps it aside first
};

// The parsed <root>/.installed.json, else an empty object. Never fails; a document that is not
// an object is returned as it is (it holds no entries).
Json read_installed(RecordState* state = nullptr);

// The parsed <root>/.lock.json, or nothing when it is missing, unreadable or does not parse.
std::optional<Json> read_lockfile(RecordState* state = nullptr);

// Seams of the writers, for tests.
struct RecordWriteSeams {
  const platform::Clock* clock = nullptr;  // names the kept-aside copy; the system clock when unset
  std::function<Result<void>(int fd, std::string_view bytes)> writer;  // see AtomicWriteOptions
};

// Replaces the whole file (two-space pretty JSON, no final line break) after store_cache_dir(),
// unless it already holds the same document: an unchanged record is not rewritten. The lock
// file's `generatedAt` is stamped with the time of every write (the clock seam's now; a new
// key goes last) and is left out of the comparison. A file that is there but does not parse is
// first kept as <name>.damaged-<YYYYMMDDTHHMMSSZ>, and a RECORD_DAMAGED warning joins the
// pending hints once the new file is written.
Result<void> write_installed(const Json& index, const RecordWriteSeams& seams = {});
Result<void> write_lockfile(const Json& lock, const RecordWriteSeams& seams = {});

// Keeps a file that is there but not `healthy` (its bytes do not hold a record, or it cannot be
// read) as <name>.damaged-<YYYYMMDDTHHMMSSZ> before it is replaced, so its content can still be
// mended by hand. Returns the copy's path, or nothing for a healthy or missing file.
Result<std::optional<std::filesystem::path>> keep_damaged_copy(const std::filesystem::path& path,
                                                               const std::function<bool(std::string_view)>& healthy,
                                                               const platform::Clock& clock);

// A package folder's completeness marker: written into the staging folder once everything is
// unpacked, as the last step before the folder takes its final name. A package folder without
// it is not whole.
struct CompleteMarker {
  std::string version;
  std::string integrity;
};
Result<void> write_complete_marker(const std::filesystem::path& folder, const CompleteMarker& marker);
// The folder's marker; nothing when it has no readable one.
std::optional<CompleteMarker> read_complete_marker(const std::filesystem::path& folder);

// Each entry's `version` by key, in byte order of the keys; entries without a text version
// and indexes that are not objects give nothing.
std::map<std::string, std::string> installed_versions(const Json& index);

}  // namespace zw
