#pragma once
// Moving a pull request through its life: merge with its report, close, diff, review, revert,
// ready and reopen. The last five may not be served by every wiki yet: a missing route is shown
// as "unavailable" (status 0), not as an error.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::pr {

// Sends one request; prints the reply, or the "unavailable" envelope when the route is missing
// (405, or 404 without a `code`); any other refusal is the printed error (status 1).
Result<int> probe_pr_verb(std::string_view verb, const RequestPath& route, const std::optional<Json>& body,
                          const ApiClient& client);

// MERGED_BRANCH and ISSUES_CLOSED of a merge reply, each when the reply allows it.
Hints merge_report_hints(const Json& reply);

// The hint of a conflicting fork merge, for the fork of `label`.
Hint fork_conflict_hint(const Json& reply, std::string_view label);

}  // namespace zw::pr
