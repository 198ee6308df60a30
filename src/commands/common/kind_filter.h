#pragma once
// The --kind value of the registry searches: one of the six hardware kinds, exactly.
#include <string_view>

#include "support/error.h"

namespace zw {

// "--kind must be one of: component | molecule | board | project | equipment | group (got '{kind}')".
Result<void> check_hardware_kind(std::string_view kind);

}  // namespace zw
