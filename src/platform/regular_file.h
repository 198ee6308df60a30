#pragma once
// Reading a whole regular file without blocking, with the system's reason when it fails.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace zw::platform {

// The whole file when `path` is a regular file (opened without blocking, so a FIFO never
// hangs); nothing when it does not exist (ENOENT); otherwise the system's reason alone (a
// folder reads as EISDIR, a FIFO or device as "not a regular file"), for the caller's context.
Result<std::optional<std::string>> read_regular_file_checked(const std::filesystem::path& path);

// The names in the folder `dir` (without "." and ".."), opened without following a link; nothing
// when it is not a plain folder or cannot be read.
std::optional<std::vector<std::string>> plain_folder_names(const std::filesystem::path& dir);

}  // namespace zw::platform
