/*
 * Tells whether a descriptor is a terminal, and at start-up fills closed descriptors 0 to 2 with
 * /dev/null.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zw::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

Result<void> reopen_closed_std_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Left inheritable on purpose: children get the same quiet standard stream.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      int err = errno;
      return Error::from_errno(err, "opening /dev/null for a closed standard stream");
    }
    // open takes the lowest free number, normally fd itself; otherwise dup2 puts a copy there and
    // the spare is closed.
    if (opened != fd) {
      int rc = ::dup2(opened, fd);
      int err = errno;
      ::close(opened);
      if (rc < 0) return Error::from_errno(err, "opening /dev/null for a closed standard stream");
    }
  }
  return {};
}

}  // namespace zw::platform
