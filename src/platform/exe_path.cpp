/*
 * Finds the running binary by reading the /proc/self/exe link, and names its side files by
 * appending a suffix to the whole path, which keeps them in the same folder.
 */
#include "platform/exe_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace zw::platform {

Result<std::filesystem::path> executable_path() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) {
    int err = errno;
    return Error::from_errno(err, "finding the running executable (/proc/self/exe)");
  }
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and is refused.
  if (static_cast<std::size_t>(n) >= buf.size())
    return Error("finding the running executable: the path is too long");
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

std::filesystem::path side_file(const std::filesystem::path& exe, SideFile which) {
  std::string p = exe.native();
  p += which == SideFile::old_exe ? ".old.exe" : ".new";
  return p;
}

}  // namespace zw::platform
