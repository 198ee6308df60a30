#pragma once
// The guarded editor of coding-agent settings files. Those files belong to the user and other
// programs write them at any time, so every change goes through edit_settings_file: folder
// creation, an advisory lock beside the file, a bounded read of one JSON object, one edit, a
// temporary file written and flushed, a re-read check that nobody changed the file meanwhile,
// and then at once the rename. An edit that changes nothing leaves the file untouched, byte for
// byte.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/lock.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::agents {

enum class EditAnswer { unchanged, changed };

// One edit of a settings object: changes it and answers `changed`, answers `unchanged`, or
// refuses with an error. It runs afresh on every attempt, on the object that attempt read.
using SettingsEdit = std::function<Result<EditAnswer>(Json& root)>;

struct EditSeams {
  // The clock the lock tries and re-reads sleep on; the system clock when null.
  platform::Clock* clock = nullptr;
  // Flushes the temporary file to disk; fsync when empty.
  std::function<Result<void>(int fd)> flush;
  // Runs in every attempt after the temporary file is written and flushed, just before the
  // settings file is re-read for the compare.
  std::function<void()> before_compare;
  // Runs in every attempt after that compare, just before the temporary takes the file's place.
  std::function<void()> before_replace;
};

struct SettingsRead {
  std::optional<std::string> text;  // absent when the file does not exist
  Json object = Json::object();     // empty when the file does not exist or is blank
};

// Reads `path` as one JSON object, re-reading a blank or unparsable file up to ten times,
// 100 ms apart.
Result<SettingsRead> read_settings_object(const std::filesystem::path& path,
                                          platform::Clock& clock = platform::system_clock());

// Opens `<resolved>.zorv-lock` (never through a link) and takes its exclusive lock, trying 100
// times 100 ms apart; nothing when it cannot be had. Never fails.
std::optional<platform::FileLock> lock_settings_file(const std::filesystem::path& resolved,
                                                     platform::Clock& clock = platform::system_clock());

// The cause an error of the editor (or of one of its edits) states.
enum class EditFailure {
  not_json,       // the text is not JSON, or not UTF-8
  wrong_shape,    // valid JSON, but not an object, or a member the edit needs has another type
  kept_changing,  // another writer changed the file in every attempt
  system,         // a folder, lock, read, write or rename failed
};
EditFailure edit_failure_of(const Error& error);

// Applies `edit` to the settings file at `path`. True when the file was rewritten, false when
// the edit changed nothing (nothing written).
Result<bool> edit_settings_file(const std::filesystem::path& path, const SettingsEdit& edit,
                                const EditSeams& seams = {});

// Appends the rules not yet present to "permissions.allow"; gives the rules added (the file
// was rewritten exactly when that is not empty).
Result<std::vector<std::string>> add_allow_rules(const std::filesystem::path& path,
                                                 const std::vector<std::string>& rules,
                                                 const EditSeams& seams = {});

// Removes every string element of "permissions.allow" equal to one of `rules`; `removed` gets
// each removed element in array order. True when the file was rewritten.
Result<bool> remove_allow_rules(const std::filesystem::path& path, const std::vector<std::string>& rules,
                                std::vector<std::string>& removed, const EditSeams& seams = {});

}  // namespace zw::agents
