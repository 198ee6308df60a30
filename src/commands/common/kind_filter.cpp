/*
 * Accepts a --kind value only when it equals a listed name exactly, so "Board" or an empty value
 * is refused.
 */
#include "commands/common/kind_filter.h"

#include <array>

namespace zw {

Result<void> check_hardware_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kKinds = {"component", "molecule", "board",
                                                             "project",   "equipment", "group"};
  for (std::string_view k : kKinds)
    if (kind == k) return ok();
  // The names are written out again here, so a change to kKinds needs one here too.
  return Error::format("--kind must be one of: component | molecule | board | project | equipment | group (got '{}')",
                       kind);
}

}  // namespace zw
