#pragma once
// Reading the package files this module parses: whole files, UTF-8 checked.
#include <filesystem>
#include <string>

#include "support/error.h"

namespace zw::pkg_detail {

// The whole file as bytes; a system failure keeps its errno.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; bytes that are not UTF-8 are an error like a failed read.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace zw::pkg_detail
