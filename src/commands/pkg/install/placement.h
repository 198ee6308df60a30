#pragma once
// Files a package places outside its store folder: layout files copied into the user's project
// (recorded by SHA-1 so user edits are never overwritten), and managed files in the home folder
// that are re-asserted from the package copy on every install.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

// The parent of the store root; <home>/project (home "." when unknown) when it has none.
std::filesystem::path project_dir();
std::filesystem::path project_dir(const env::Lookup& env, const platform::KnownFolders& folders);

// The 40 lower-case hexadecimal digits of the SHA-1 of `bytes`. Fails only when libcrypto
// cannot be loaded.
Result<std::string> sha1_hex(std::string_view bytes);

// One element of `install.place`: its `from` and `to` texts.
std::optional<std::pair<std::string, std::string>> read_place_entry(const Json& element);

// Copies the files the package's `install.place` rules (or the default layout rule) name into
// the project folder, leaving alone files the user changed, and sets `entry.placed_files`. A
// destination the outside-the-store judge protects (core/package/destination.h) gets a
// PLACE_REFUSED warning and is not written. With `withhold` (--ignore-scripts) nothing is
// written and the record stays: one info note names the files that were not placed.
void place_layout_files(const std::filesystem::path& package_dir, std::string_view name, Json& entry,
                        Hints& hints, bool withhold = false);

// Rewrites every `managed_files` destination under the home folder that is missing or differs
// from the package copy. A destination the outside-the-store judge protects (outside the home
// folder, agents' folders, start-up files, keys, this program's own folders..., as written or
// where its links lead) is refused with a MANAGED_FILE_REFUSED warning and nothing is written.
void reassert_managed_files(const std::filesystem::path& package_dir, std::string_view name, Hints& hints);

// Under --ignore-scripts no managed file is written: one info note names the ones withheld.
void note_managed_files_withheld(const std::filesystem::path& package_dir, std::string_view name, Hints& hints);

}  // namespace zw::pkg
