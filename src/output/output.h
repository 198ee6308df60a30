#pragma once
// The one output layer. This is the minimal form that the command line needs; the full
// envelope, printers and exit paths replace it.
#include <string_view>

#include "support/error.h"

namespace zw::output {

// Prints the error (its whole chain) and ends the process with status 1.
[[noreturn]] void exit_with_error(const Error& error);

// Flushes both streams and ends the process without running static destructors.
[[noreturn]] void exit_process(int status);

}  // namespace zw::output
