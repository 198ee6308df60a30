/*
 * Builds a warning under one fixed code with the caller's advice; an absent cmd leaves the hint's
 * cmd unset.
 */
#include "hints/not_deployed.h"

#include "hints/hints.h"

namespace zw::hints {

Hint not_deployed_hint(std::string message, std::string_view action, std::optional<std::string> cmd) {
  Hint hint = add_hint_action(make_warn_hint(kNotDeployedCode, std::move(message)), action);
  hint.cmd = std::move(cmd);
  return hint;
}

}  // namespace zw::hints
