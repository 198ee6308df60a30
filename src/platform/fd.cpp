#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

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
  return read_regular_file(path, static_cast<std::size_t>(-1) - 1);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string text;
  // The size is only a hint (the file may grow): the read itself stops one byte past the bound.
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  const std::size_t limit = max_bytes + 1;
  char buf[65536];
  while (text.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - text.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > max_bytes) return std::nullopt;
  return text;
}

}  // namespace zw::platform

namespace zw::platform {

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  auto too_large = [&] { return Error::format("the file is larger than {} bytes", *max_bytes); };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (max_bytes && size > *max_bytes) return too_large();
  std::string out;
  // The size is only a hint: the file may grow or shrink while it is read.
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (max_bytes && out.size() > *max_bytes) return too_large();
  }
}

Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> read_at_most(const OpenedFile& file, std::uint64_t max_bytes) {
  std::string out;
  // The size is only a hint: the file may have grown or shrunk since it was opened.
  out.reserve(static_cast<std::size_t>(std::min(file.size, max_bytes)));
  char buf[65536];
  while (out.size() < max_bytes) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, max_bytes - out.size()));
    ssize_t n = ::read(file.fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, std::optional<std::uint64_t> max_bytes) {
  auto bytes = ZW_TRY(read_file_bytes(path, max_bytes));
  if (!utf8::is_valid(bytes)) return Error("the file is not valid UTF-8");
  return bytes;
}

}  // namespace zw::platform
