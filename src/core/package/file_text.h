#pragma once
// Reading the package files this module parses: whole files, UTF-8 checked. The one whole-file
// reader lives in platform/fd.h; these names stay for the package code that calls them.
#include <filesystem>
#include <string>

#include "platform/fd.h"
#include "support/error.h"

namespace zw::pkg_detail {

// The whole file as bytes; a system failure keeps its errno.
inline Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  return platform::read_file_bytes(path);
}

// The whole file as UTF-8 text; bytes that are not UTF-8 are an error like a failed read.
inline Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  return platform::read_utf8_file(path);
}

}  // namespace zw::pkg_detail
