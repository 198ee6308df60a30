#pragma once
// What packing a package folder says besides the tarball: the validation refusal, and the notes
// on repaired executable bits, the package's size and ignore files that are not read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/package_files/package_files.h"
#include "support/hint.h"

namespace zw {

// One problem of validate_manifest as an error hint VALIDATION (message only).
Hint lint_finding_hint(std::string_view problem);

// Prints {"stage": "validate"} with one VALIDATION hint per problem, in order; the printed end (status 1) to return.
[[nodiscard]] Error manifest_problems_end(const std::vector<std::string>& problems);

using SizeRow = std::pair<std::string, std::uint64_t>;

// "{name} {size text}" for each of the first `n` rows.
std::vector<std::string> format_size_entries(std::span<const SizeRow> rows, std::size_t n);

// The groups as rows, in key order.
std::vector<SizeRow> dir_size_rows(const std::map<std::string, std::uint64_t>& groups);

// EXEC_BIT_NORMALIZED for the scripts whose executable bit the packer set; none for an empty list.
std::optional<Hint> exec_bit_note(std::span<const std::string> paths);

// PKG_SIZE_TOP: the shipped files' total size and the five largest top-level groups; none when
// nothing ships or the total is below `limit`.
std::optional<Hint> package_size_advice(const std::filesystem::path& package_dir, std::span<const std::string> files,
                                        std::uint64_t limit);
// The same from the sizes the packer read (`sizes[i]` of `files[i]`).
std::optional<Hint> package_size_advice(std::span<const std::string> files, std::span<const std::uint64_t> sizes,
                                        std::uint64_t limit);

// PKG_IGNORE_FILE_UNREAD for the ignore files of other tools that stand in the package folder.
// LINK_OUTSIDE_LEFT_OUT (warn) naming the links the walk left out that lead outside the folder.
std::optional<Hint> links_outside_note(std::span<const std::string> paths);

// PKG_IGNORE_FILE_UNREAD (warn) naming the ignore files inside subfolders whose lines would leave
// out files that ship (a package reads only its root's ignore files).
std::optional<Hint> nested_ignore_files_note(std::span<const PackageEntry> selected);

std::optional<Hint> unread_ignore_files_note(const std::filesystem::path& package_dir);

}  // namespace zw
