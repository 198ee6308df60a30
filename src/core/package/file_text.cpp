#include "core/package/file_text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "support/utf8.h"

namespace zw::pkg_detail {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = ZW_TRY(read_file_bytes(path));
  if (!utf8::is_valid(bytes)) return Error("the file is not valid UTF-8");
  return bytes;
}

}  // namespace zw::pkg_detail
