#pragma once
// The warning a command gives when the wiki answers that a route is not deployed yet (a 404 with
// no error code): one code and one shape, the message and advice the command's own.
#include <optional>
#include <string>
#include <string_view>

#include "support/hint.h"

namespace zw::hints {

inline constexpr std::string_view kNotDeployedCode = "ENDPOINT_NOT_YET_AVAILABLE";

// What is missing, what to do meanwhile and, when there is one, the command to run instead.
Hint not_deployed_hint(std::string message, std::string_view action, std::optional<std::string> cmd = std::nullopt);

}  // namespace zw::hints
