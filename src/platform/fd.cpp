#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "support/utf8.h"

namespace zw::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // Linux frees the descriptor even on EINTR: never retry
  fd_ = fd;
}

int UniqueFd::close_checked() {
  if (fd_ < 0) return 0;
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 || errno == EINTR ? 0 : errno;
}

std::string path_text(const std::filesystem::path& p) { return utf8::decode_lossy(p.native()); }

unsigned current_umask() {
  // Linux shows the umask in /proc; reading it there leaves it alone for other threads.
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned found = 01000;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Umask: %o", &found) == 1) break;
    std::fclose(f);
    if (found <= 0777) return found;
  }
  // Elsewhere umask() can only be read by setting it; the lock keeps two readers in this
  // process from seeing each other's temporary value.
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  mode_t old = ::umask(0077);
  ::umask(old);
  return old;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> read_regular_file_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Error::from_errno(errno);
  struct stat st;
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
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace zw::platform
