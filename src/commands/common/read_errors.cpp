/*
 * Wraps a failed file read in an Error whose context names the path, starting from either an error
 * code or an existing Error.
 */
#include "commands/common/read_errors.h"

#include <fmt/core.h>

#include "support/utf8.h"

namespace zw {

Error reading_file_error(const std::filesystem::path& path, std::error_code error) {
  Error e(error.message());
  // Another category may number its errors differently, so its value is not stored as an errno.
  if (error.category() == std::system_category()) e.set_sys_errno(error.value());
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

Error reading_file_error(const std::filesystem::path& path, const Error& error) {
  Error e = error;
  e.push_context(fmt::format("reading {}", utf8::decode_lossy(path.string())));
  return e;
}

}  // namespace zw
