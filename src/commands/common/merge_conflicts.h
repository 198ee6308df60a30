#pragma once
// The report of a rebase or merge that hit conflicts: one error hint naming the paths, then
// the hints the reply carries itself.
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw {

// `code` "REBASE_CONFLICT" words the advice for a rebase; any other code (a pull-request merge)
// for a merge. `reference` and `branch` go into the suggested commands as typed.
Hints report_merge_conflicts(const Json& reply, std::string_view code, std::string_view reference,
                             std::string_view branch);

}  // namespace zw
