/*
 * Drains a descriptor with plain read(2) calls, either to its end or to its first newline. Both
 * loops sort the outcome the same way: an interrupted call is repeated, EAGAIN waits in poll, and
 * EBADF before any byte counts as empty input. The standard input functions add what was being
 * read to an error.
 */
#include "platform/stdin.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zw::platform {

Result<std::string> read_all(int fd) { return read_all(fd, static_cast<std::uint64_t>(-1) - 1); }

Result<std::string> read_all(int fd, std::uint64_t max_bytes) {
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // Checked after the append, so the result can pass the limit by up to one buffer; a size
      // above max_bytes tells the caller there was too much.
      if (out.size() > max_bytes) return out;
      continue;
    }
    if (n == 0) return out;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {  // a non-blocking descriptor: wait until it has bytes or ends
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (err == EBADF && out.empty()) return out;
    return Error::from_errno(err, fmt::format("reading descriptor {}", fd));
  }
}

Result<std::string> read_all_stdin() { return read_all(STDIN_FILENO).context("reading standard input"); }

Result<std::string> read_all_stdin_capped(std::uint64_t max_bytes) {
  return read_all(STDIN_FILENO, max_bytes).context("reading standard input");
}

Result<std::string> read_line_stdin() {
  std::string line;
  while (true) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line.push_back(c);
      continue;
    }
    if (n == 0) return line;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (err == EBADF && line.empty()) return line;
    return Error::from_errno(err, "reading standard input");
  }
}

}  // namespace zw::platform
