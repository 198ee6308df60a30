/*
 * Builds the error for an unavailable command, quoting the words given.
 */
#include "commands/common/not_available.h"

#include <fmt/core.h>

namespace zw {

Error not_available_error(std::string_view words) {
  return Error(fmt::format("'{}' is not available in this build yet", words));
}

}  // namespace zw
