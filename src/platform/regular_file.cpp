/*
 * Reads a whole file, or lists a folder, through a descriptor opened once, so the checks and the
 * reading concern the same object. Failure to read a file carries a reason, while the folder
 * listing only reports that there is none.
 */
#include "platform/regular_file.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace zw::platform {

Result<std::optional<std::string>> read_regular_file_checked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    // Only a missing file becomes an empty optional; an existing empty file gives an empty string
    // instead.
    if (err == ENOENT) return std::optional<std::string>();
    return Error::from_errno(err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return std::optional<std::string>(std::move(text));
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::vector<std::string>> plain_folder_names(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes both; on failure the descriptor
  // is still ours to close.
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

}  // namespace zw::platform
