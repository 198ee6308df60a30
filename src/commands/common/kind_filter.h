#pragma once
// The hardware kinds a search may filter on.
#include <string_view>

#include "support/error.h"

namespace zw {

// Exactly one of component, molecule, board, project, equipment, group (case-sensitive); else
// "--kind must be one of: ... (got '{kind}')".
Result<void> check_hardware_kind(std::string_view kind);

}  // namespace zw
