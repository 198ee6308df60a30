#pragma once
// Reading standard input whole.
#include <string>

#include "support/error.h"

namespace zw::platform {

// All bytes of standard input. A closed standard input reads as empty text.
Result<std::string> read_all_stdin();

// All bytes readable from `fd` until its end; a closed descriptor reads as empty text.
Result<std::string> read_all(int fd);

}  // namespace zw::platform
