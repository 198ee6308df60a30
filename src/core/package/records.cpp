/*
 * Reads and replaces the store's JSON records and the marker that shows a package folder is whole.
 * Both record readers go through read_record, and both writers through write_record, which skips
 * an unchanged file, sets a damaged one aside through keep_damaged_copy and then replaces it
 * atomically. A warning is queued only after that replacement has succeeded. The lock file differs
 * from the index in carrying a time stamp, which the `stamped` flag switches on.
 */
#include "core/package/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/core.h>

#include "core/package/file_text.h"
#include "core/package/store.h"
#include "core/package/time_stamp.h"
#include "platform/atomic_write.h"
#include "platform/disk_sync.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "support/hint.h"
#include "support/json_util.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw {

namespace {

constexpr const char* kInstalled = ".installed.json";
constexpr const char* kLockfile = ".lock.json";

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<Json> parse_record(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::nullopt;
  auto value = json::parse(bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A missing file and a damaged one both give no value; only `state`, which may be null, tells them
// apart.
std::optional<Json> read_record(const char* name, RecordState* state) {
  auto path = store_root() / name;
  RecordState found = RecordState::missing;
  std::optional<Json> value;
  if (file_exists(path)) {
    auto bytes = pkg_detail::read_file_bytes(path);
    if (bytes) value = parse_record(*bytes);
    found = value ? RecordState::ok : RecordState::damaged;
  }
  if (state) *state = found;
  return value;
}

// One write may take only part of the bytes: if 4 of 10 are accepted, the next round offers the
// remaining 6. An interrupted call is repeated with nothing consumed.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// The lock file's time stamp says when its content last changed.
constexpr const char* kGeneratedAt = "generatedAt";

// Whether the file already holds exactly `doc` (for the lock file: apart from its time stamp),
// so that nothing needs writing.
bool already_holds(const std::filesystem::path& path, const Json& doc, bool stamped) {
  if (!file_exists(path)) return false;
  auto bytes = pkg_detail::read_file_bytes(path);
  if (!bytes) return false;
  // The comparison is on the exact text, so a file with the same values but other spacing or key
  // order counts as different and is rewritten.
  if (!stamped) return *bytes == json::pretty(doc);
  const std::optional<Json> current = parse_record(*bytes);
  if (!current || !current->is_object() || !doc.is_object()) return false;
  const Json* stamp = json::find(*current, kGeneratedAt);
  if (stamp == nullptr) return false;
  Json same = doc;
  // Lending the file's own stamp to the copy leaves only real differences: if just `generatedAt`
  // differs, both texts come out equal and the old stamp stays on disk.
  same[kGeneratedAt] = *stamp;
  return *bytes == json::pretty(same);
}

// The order matters: the unchanged check comes before the stamp is made, since a fresh time would
// make each lock look changed, and the damaged file is set aside before the replacement would
// destroy it. If keeping it fails, the record is not written.
Result<void> write_record(const char* name, const Json& given, const RecordWriteSeams& seams, bool stamped) {
  ZW_TRY_VOID(store_cache_dir());
  const auto path = store_root() / name;
  const platform::Clock& clock = seams.clock ? *seams.clock : platform::system_clock();
  if (already_holds(path, given, stamped)) return ok();
  Json stamped_doc;
  if (stamped && given.is_object()) {
    stamped_doc = given;
    stamped_doc[kGeneratedAt] = now_iso8601(clock);
  }
  const Json& doc = stamped && given.is_object() ? stamped_doc : given;

  // Healthy here means valid UTF-8 that parses as JSON; a record holding `[]` passes and is
  // replaced without a copy.
  auto kept = keep_damaged_copy(path, [](std::string_view b) { return parse_record(b).has_value(); }, clock);
  if (!kept) {
    Error e = std::move(kept).error();
    e.push_context(fmt::format("writing {}", name));
    return e;
  }

  platform::AtomicWriteOptions options;
  options.mode = 0600;  // a new record file is private; an existing one keeps its mode
  options.writer = seams.writer;
  options.sweep_orphans = install_lock_held();  // every record writer takes the install lock
  ZW_TRY_VOID(platform::write_file_atomic(path, json::pretty(doc), options).context("writing {}", name));

  // The outer result says whether keeping worked; the inner optional is set only when a copy was
  // made.
  if (*kept) {
    Hint hint;
    hint.level = HintLevel::warn;
    hint.code = "RECORD_DAMAGED";
    hint.message = fmt::format("'{}' could not be read; it was kept as '{}' and a new one was written",
                               platform::path_text(path), platform::path_text(**kept));
    settings::push_pending_hint(std::move(hint));
  }
  return ok();
}

}  // namespace

// A readable file is copied and stays in place, so a failed replacement still leaves the original
// there. An unreadable one is renamed, because its bytes cannot be copied, and its old name is
// then free.
Result<std::optional<std::filesystem::path>> keep_damaged_copy(const std::filesystem::path& path,
                                                               const std::function<bool(std::string_view)>& healthy,
                                                               const platform::Clock& clock) {
  if (!file_exists(path)) return std::optional<std::filesystem::path>();
  auto bytes = pkg_detail::read_file_bytes(path);
  if (bytes && healthy(*bytes)) return std::optional<std::filesystem::path>();

  const std::string base = path.filename().string() + ".damaged-" + pkg_detail::format_compact_utc(clock.now());
  // A copy made earlier in the same second is never overwritten.
  for (int n = 1; n < 100; ++n) {
    // The first try uses the plain name, later ones add `-2`, `-3` and so on up to `-99`, after
    // which the function gives up with an error.
    auto copy = path.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    auto fail = [&](int err) {
      return Error::from_errno(err).push_context(
          fmt::format("keeping {} as {}", platform::path_text(path), platform::path_text(copy)));
    };
    if (!bytes) {
      // Unreadable: move it aside whole instead of copying.
      struct stat st {};
      // lstat also sees a link whose target is gone, so such a name counts as taken.
      if (::lstat(copy.c_str(), &st) == 0) continue;
      if (Result<void> moved = platform::rename_entry(path, copy); !moved) return fail(moved.error().sys_errno());
      return std::optional<std::filesystem::path>(copy);
    }
    // O_EXCL makes checking and creating one step: a name that exists, even as a link, gives
    // EEXIST and the next name is tried.
    platform::UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(errno);
    }
    if (auto w = write_all(fd.get(), *bytes); !w) {
      int err = w.error().sys_errno();
      fd.reset();
      (void)platform::remove_file(copy);
      return fail(err);
    }
    // The copy counts as kept only once it has been synced and closed without error, since either
    // step can report a write that failed late. On failure the incomplete copy is removed, so it
    // cannot pass for the user's data.
    int err = platform::sync_to_disk(fd.get());
    if (err == 0) err = fd.close_checked();
    if (err != 0) {
      fd.reset();
      (void)platform::remove_file(copy);
      return fail(err);
    }
    return std::optional<std::filesystem::path>(copy);
  }
  return Error::format("keeping {}: too many damaged copies already", platform::path_text(path));
}

Json read_installed(RecordState* state) {
  auto value = read_record(kInstalled, state);
  return value ? std::move(*value) : Json::object();
}

std::optional<Json> read_lockfile(RecordState* state) { return read_record(kLockfile, state); }

Result<void> write_installed(const Json& index, const RecordWriteSeams& seams) {
  return write_record(kInstalled, index, seams, false);
}

Result<void> write_lockfile(const Json& lock, const RecordWriteSeams& seams) {
  return write_record(kLockfile, lock, seams, true);
}

std::map<std::string, std::string> installed_versions(const Json& index) {
  std::map<std::string, std::string> out;
  if (!index.is_object()) return out;
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (auto v = json::string_field(it.value(), "version")) out.emplace(it.key(), std::move(*v));
  }
  return out;
}

namespace {
constexpr const char* kCompleteMarker = ".zorv.complete.json";
}  // namespace

Result<void> write_complete_marker(const std::filesystem::path& folder, const CompleteMarker& marker) {
  Json doc = Json::object();
  doc["version"] = marker.version;
  doc["integrity"] = marker.integrity;
  return platform::write_file_atomic(folder / kCompleteMarker, json::pretty(doc));
}

// A marker that is not a JSON object or has no text `version` counts as no marker at all, while a
// missing `integrity` does not reject it.
std::optional<CompleteMarker> read_complete_marker(const std::filesystem::path& folder) {
  const std::optional<std::string> text = platform::read_regular_file(folder / kCompleteMarker, 4096);
  if (!text) return std::nullopt;
  const auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::optional<std::string> version = json::string_field(*doc, "version");
  if (!version) return std::nullopt;
  return CompleteMarker{*version, json::string_or(*doc, "integrity")};
}

}  // namespace zw
