/*
 * Builds an error that keeps the errno beside its message, and joins a chain's links outermost
 * first, giving an empty text for none.
 */
#include "support/error.h"

#include <cstring>

namespace zw {

Error Error::from_errno(int err, std::string_view what) {
  std::string reason = std::strerror(err);
  Error e(what.empty() ? reason : fmt::format("{}: {}", what, reason));
  e.set_sys_errno(err);
  return e;
}

std::string Error::text() const {
  std::string out;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (i) out += ": ";
    out += links_[i];
  }
  return out;
}

}  // namespace zw
