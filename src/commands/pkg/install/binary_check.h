#pragma once
// The package's CLI binary: where the package copy lies, where the install script should have
// deployed it, and the advice when the two differ.
#include <filesystem>
#include <optional>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

struct BinaryPaths {
  std::filesystem::path copy;      // inside the package folder
  std::filesystem::path deployed;  // <home>/.local/bin/<file name>
  bool operator==(const BinaryPaths&) const = default;
};

enum class DigestCompare { Same, Different, TargetUnreadable, CopyUnreadable };

// The declared binary (`/install/binary`, `/install/binary_name`) from the package's
// package.json, else from the plan entry; nothing when none is declared, the declaration does
// not name a file inside the package, or the home folder is unknown.
std::optional<BinaryPaths> cli_binary_paths(const Json& plan_entry, const std::filesystem::path& package_dir);

// Compares the two files by SHA-256, reading neither whole into memory.
DigestCompare compare_file_digests(const std::filesystem::path& copy, const std::filesystem::path& deployed);

// True when `hit` is the package's deployed binary (the same file as the deployed path) and
// holds the same bytes as the package copy.
bool is_own_deployed_binary(const std::filesystem::path& package_dir, const std::filesystem::path& hit);

// BINARY_NOT_DEPLOYED when the deployed file is missing or differs from the package copy.
std::optional<Hint> check_binary_deployed(const Json& plan_entry, const std::filesystem::path& package_dir,
                                          std::string_view name, bool script_ran);

// BINARY_STALE: the re-run install script could not replace the deployed binary.
Hint busy_binary_note(std::string_view name, std::string_view version, const std::filesystem::path& deployed,
                      std::string_view error_text);

}  // namespace zw::pkg
