#pragma once
// The error of a command or subcommand whose handler is not in this build yet.
#include <string_view>

#include "support/error.h"

namespace zw {

// "'{words}' is not available in this build yet"; the run ends with status 1.
Error not_available_error(std::string_view words);

}  // namespace zw
