#include "core/agents/settings_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include <fmt/core.h>

#include "platform/atomic_write.h"
#include "platform/disk_sync.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/ownership.h"
#include "platform/regular_file.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::agents {

namespace {

using std::filesystem::path;

constexpr int kReads = 10;
constexpr int kLockTries = 100;
constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kPause{100};
// Temporaries have the one pattern of platform/temp.h, suffix "tmp".
constexpr std::string_view kTempSuffix = "tmp";

platform::Clock& clock_of(const EditSeams& seams) {
  return seams.clock != nullptr ? *seams.clock : platform::system_clock();
}

// The file's text, nothing when it does not exist, or the reason it cannot be read as text.
Result<std::optional<std::string>> read_text(const path& file) {
  auto read = platform::read_regular_file_checked(file);
  if (read && *read && !utf8::is_valid(**read)) return Error(std::string("the text is not valid UTF-8"));
  return read;
}

path lock_path_of(const path& resolved) {
  path p = resolved;
  p += ".zorv-lock";
  return p;
}

// Flushes the folder after a rename; some file systems cannot, and the rename has happened.
void flush_folder(const path& file) {
  path folder = file.parent_path();
  platform::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)platform::sync_to_disk(dir.get());
}

// The mode a temporary file takes: the settings file's own bits, else a new file's.
unsigned mode_for(const path& resolved) {
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) return st.st_mode & 0777;
  return 0666 & ~platform::current_umask();
}

Result<void> flush_temporary(const platform::TempFile& temp, const EditSeams& seams) {
  if (seams.flush) return seams.flush(temp.fd());
  if (int err = platform::sync_to_disk(temp.fd()); err != 0) return Error::from_errno(err);
  return ok();
}

// Puts the temporary in the file's place unless the file changed since `started_from` was read
// (nothing: it did not exist); false when it did, and then the file is as the other writer left
// it. The old text is swapped out in one step and compared afterwards, so no writer that takes
// no lock can slip a change in between the compare and the replace. Where the file system
// cannot swap, the compare made just before has to do.
Result<bool> replace_if_unchanged(platform::TempFile& temp, const path& resolved,
                                  const std::optional<std::string>& started_from) {
  if (started_from) {
    const Result<bool> swapped = platform::exchange_entries(temp.path(), resolved);
    if (!swapped) return swapped.error().sys_errno() == ENOENT ? Result<bool>(false) : swapped;
    if (*swapped) {
      auto out = read_text(temp.path());
      if (out && *out && **out == *started_from) return true;  // the old text goes with `temp`
      // Another writer's text came out: it goes back, and the edit starts over.
      ZW_TRY(platform::exchange_entries(temp.path(), resolved));
      return false;
    }
  } else {
    const Result<bool> placed = platform::rename_no_replace(temp.path(), resolved);
    if (!placed) return placed.error().sys_errno() == EEXIST ? Result<bool>(false) : placed;
    if (*placed) return true;  // `temp` then names nothing
  }
  ZW_TRY_VOID(temp.commit_to_unsynced(resolved));
  return true;
}

}  // namespace

EditFailure edit_failure_of(const Error& error) {
  auto holds = [&](std::string_view words) {
    for (const std::string& link : error.links())
      if (link.find(words) != std::string::npos) return true;
    return false;
  };
  if (holds(" kept changing while it was being updated; left as it is")) return EditFailure::kept_changing;
  if (holds(" is not valid JSON (") || holds("the text is not valid UTF-8")) return EditFailure::not_json;
  if (holds(" is not a JSON object; left as it is") || holds(" is not an object; refusing to modify it") ||
      holds(" is not an array; refusing to modify it"))
    return EditFailure::wrong_shape;
  return EditFailure::system;
}

Result<SettingsRead> read_settings_object(const path& file, platform::Clock& clock) {
  const std::string shown = platform::path_text(file);
  for (int read_no = 1;; ++read_no) {
    auto read = read_text(file);
    if (!read) return std::move(read).error().push_context(fmt::format("{} could not be read; left as it is", shown));
    if (!*read) return SettingsRead{};
    std::string& text = **read;
    const bool last = read_no == kReads;
    if (utf8::trim(text).empty()) {
      if (last) return SettingsRead{std::move(text), Json::object()};
      clock.sleep_for(kPause);
      continue;
    }
    // The user's own numbers (30 digits, 1.50, 1e400, -0) must come back as written.
    auto parsed = json::parse_user_file(text);
    if (!parsed) {
      if (last)
        return Error::format("{} is not valid JSON ({}); left as it is", shown, parsed.error().text());
      clock.sleep_for(kPause);
      continue;
    }
    if (!parsed->is_object()) return Error::format("{} is not a JSON object; left as it is", shown);
    return SettingsRead{std::move(text), std::move(*parsed)};
  }
}

std::optional<platform::FileLock> lock_settings_file(const path& resolved, platform::Clock& clock) {
  const path lock_path = lock_path_of(resolved);
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    // Never through a link: a link at the lock's name would put the lock on another file.
    auto taken = platform::FileLock::try_acquire(lock_path, 0600, /*follow_links=*/false);
    if (!taken) return std::nullopt;
    if (*taken) return std::move(**taken);
    clock.sleep_for(kPause);
  }
  return std::nullopt;
}

Result<bool> edit_settings_file(const path& given, const SettingsEdit& edit, const EditSeams& seams) {
  platform::Clock& clock = clock_of(seams);
  path resolved = given;
  if (auto r = platform::resolve_links(given)) resolved = std::move(*r);
  // Something other than a regular file there is refused before any folder or lock is made.
  if (struct stat st {}; ::stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return (S_ISDIR(st.st_mode) ? Error::from_errno(EISDIR) : Error(std::string("not a regular file")))
        .push_context(fmt::format("{} could not be read; left as it is", platform::path_text(resolved)));

  const path parent = resolved.parent_path();
  if (!parent.empty())
    ZW_TRY_VOID(platform::create_folders_owned(parent).context("creating {}", platform::path_text(parent)));

  std::optional<platform::FileLock> lock = lock_settings_file(resolved, clock);
  if (lock) platform::take_folder_owner(lock_path_of(resolved));  // a root run leaves the user's lock the user's
  const std::string shown = platform::path_text(resolved);
  // Only this file's temporaries whose owner is gone: another file's, or a live writer's, stay.
  // One whose name says no owner (an earlier version's) is taken only under the lock, which
  // every writer holds, and only when older than this run.
  (void)platform::sweep_orphan_temps_of(
      resolved, kTempSuffix, lock ? platform::run_start_time() : std::chrono::system_clock::time_point::min());

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SettingsRead read = ZW_TRY(read_settings_object(resolved, clock));
    Json object = std::move(read.object);
    if (ZW_TRY(edit(object)) == EditAnswer::unchanged) return false;
    std::string text = json::pretty_user_file(object);
    text += '\n';

    auto made = platform::TempFile::create_beside(resolved, kTempSuffix);
    if (!made)
      return std::move(made).error().push_context(
          fmt::format("writing {}", platform::temp_name_shown(resolved, kTempSuffix)));
    platform::TempFile temp = std::move(*made);
    const std::string temp_shown = platform::path_text(temp.path());
    (void)temp.set_mode(mode_for(resolved));  // best effort, as the permission copy is
    ZW_TRY_VOID(platform::take_target_owner(temp.fd(), resolved, shown));
    ZW_TRY_VOID(temp.write(text).context("writing {}", temp_shown));
    // The flush is the slow part of the write: done before the compare, so that only the rename
    // follows it and a writer that takes no lock has no window to lose its change in.
    ZW_TRY_VOID(flush_temporary(temp, seams).context("writing {}", temp_shown));

    if (seams.before_compare) seams.before_compare();

    auto again = read_text(resolved);
    bool changed;
    if (!read.text)
      changed = again.has_value() && again->has_value();
    else
      changed = !again.has_value() || !again->has_value() || **again != *read.text;
    if (changed) continue;  // `temp` goes, and with it the temporary file

    if (seams.before_replace) seams.before_replace();
    if (!ZW_TRY(replace_if_unchanged(temp, resolved, read.text).context("replacing {}", shown))) continue;
    flush_folder(resolved);
    return true;
  }
  return Error::format("{} kept changing while it was being updated; left as it is", shown);
}

Result<std::vector<std::string>> add_allow_rules(const path& file, const std::vector<std::string>& rules,
                                                 const EditSeams& seams) {
  const std::string shown = platform::path_text(file);
  std::vector<std::string> added;
  auto edit = [&](Json& root) -> Result<EditAnswer> {
    added.clear();
    if (!root.contains("permissions")) root["permissions"] = Json::object();
    Json& permissions = root["permissions"];
    if (!permissions.is_object())
      return Error::format("{}: permissions is not an object; refusing to modify it", shown);
    if (!permissions.contains("allow")) permissions["allow"] = Json::array();
    Json& allow = permissions["allow"];
    if (!allow.is_array()) return Error::format("{}: permissions.allow is not an array; refusing to modify it", shown);
    // Sets keep a file of many thousand rules linear.
    std::unordered_set<std::string> present;
    for (const Json& element : allow)
      if (element.is_string()) present.insert(element.get<std::string>());
    for (const std::string& rule : rules) {
      if (!present.insert(rule).second) continue;
      allow.push_back(rule);
      added.push_back(rule);
    }
    return added.empty() ? EditAnswer::unchanged : EditAnswer::changed;
  };
  ZW_TRY(edit_settings_file(file, edit, seams));
  return added;
}

Result<bool> remove_allow_rules(const path& file, const std::vector<std::string>& rules,
                                std::vector<std::string>& removed, const EditSeams& seams) {
  auto edit = [&](Json& root) -> Result<EditAnswer> {
    removed.clear();
    if (!root.is_object() || !root.contains("permissions")) return EditAnswer::unchanged;
    Json& permissions = root["permissions"];
    if (!permissions.is_object() || !permissions.contains("allow")) return EditAnswer::unchanged;
    Json& allow = permissions["allow"];
    if (!allow.is_array()) return EditAnswer::unchanged;
    Json kept = Json::array();
    const std::unordered_set<std::string_view> wanted(rules.begin(), rules.end());
    for (const Json& element : allow) {
      const bool ours = element.is_string() && wanted.count(element.get_ref<const std::string&>()) != 0;
      if (ours)
        removed.push_back(element.get<std::string>());
      else
        kept.push_back(element);
    }
    if (removed.empty()) return EditAnswer::unchanged;
    allow = std::move(kept);
    return EditAnswer::changed;
  };
  return edit_settings_file(file, edit, seams);
}

}  // namespace zw::agents
