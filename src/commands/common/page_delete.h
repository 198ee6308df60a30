#pragma once
// The soft/hard delete and the undelete of a page, as the repository handler takes them. The
// page commands build the same records for their own delete and undelete.
#include <optional>
#include <string>

namespace zw::repo {

struct Delete {
  std::string reference;
  bool confirm = false;
  bool hard = false;
  std::optional<std::string> confirm_hard;
  bool operator==(const Delete&) const = default;
};

struct Undelete {
  std::string reference;
  bool confirm_not_bloat = false;
  bool operator==(const Undelete&) const = default;
};

}  // namespace zw::repo
