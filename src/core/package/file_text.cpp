#include "core/package/file_text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fd.h"
#include "support/utf8.h"

namespace zw::pkg_detail {

// A FIFO or a device in a record's place is refused at once, never waited on.
Result<std::string> read_file_bytes(const std::filesystem::path& path) { return platform::read_regular_file_bytes(path); }

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = ZW_TRY(read_file_bytes(path));
  if (!utf8::is_valid(bytes)) return Error("the file is not valid UTF-8");
  return bytes;
}

}  // namespace zw::pkg_detail
