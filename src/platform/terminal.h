#pragma once
// Terminal detection and the standard descriptors at start-up.
#include "support/error.h"

namespace zw::platform {

bool is_terminal(int fd);
inline bool stdin_is_terminal() { return is_terminal(0); }
inline bool stdout_is_terminal() { return is_terminal(1); }
inline bool stderr_is_terminal() { return is_terminal(2); }

// Reopens a closed descriptor 0, 1 or 2 on /dev/null, so no file the program opens later
// lands on a standard stream. Called first thing at start.
Result<void> reopen_closed_std_fds();

}  // namespace zw::platform
