#pragma once
// The error of a file that could not be read, in the words the commands share.
#include <filesystem>
#include <system_error>

#include "support/error.h"

namespace zw {

// "reading {path}: {error}".
Error reading_file_error(const std::filesystem::path& path, std::error_code error);
Error reading_file_error(const std::filesystem::path& path, const Error& error);

}  // namespace zw
