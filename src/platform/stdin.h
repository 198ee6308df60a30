#pragma once
// Reading standard input whole.
#include <cstdint>
#include <string>

#include "support/error.h"

namespace zw::platform {

// All bytes of standard input. A closed standard input reads as empty text.
Result<std::string> read_all_stdin();

// All bytes readable from `fd` until its end; a closed descriptor reads as empty text.
Result<std::string> read_all(int fd);
// The same, stopping once more than `max_bytes` bytes were read (so the caller can tell).
Result<std::string> read_all(int fd, std::uint64_t max_bytes);
Result<std::string> read_all_stdin_capped(std::uint64_t max_bytes);

// One line of standard input without its "\n", read byte by byte so nothing after it is taken;
// the end of input ends the line, and a closed standard input reads as empty text.
Result<std::string> read_line_stdin();

}  // namespace zw::platform
