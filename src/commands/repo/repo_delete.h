#pragma once
// The soft/hard delete and the undelete of a page, as the repository handler takes them. The
// page commands build the same records for their own delete and undelete.
#include <optional>
#include <string>

#include "client/api_client.h"
#include "support/error.h"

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

// A soft delete, or with `hard` the guarded permanent one; refused without `confirm`.
Result<void> run_repo_delete(const Delete& d, const ApiClient& client);
// Restores a soft-deleted page; `confirm_not_bloat` sends the caller's assurance with it.
Result<void> run_repo_undelete(const Undelete& u, const ApiClient& client);

}  // namespace zw::repo
