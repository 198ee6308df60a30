#pragma once
// Names from outside the program that become one folder or file name.
#include <string_view>

#include "support/error.h"

namespace zw {

// Non-empty, not "." or "..", free of "/", "\", NUL and control characters, at most 255 bytes;
// otherwise "unsafe {kind} name '{value}' from {source}; nothing was changed".
Result<void> check_safe_name(std::string_view kind, std::string_view value, std::string_view source);

}  // namespace zw
