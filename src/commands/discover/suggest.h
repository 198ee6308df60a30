#pragma once
// `discover suggest` (without --hook) and `discover index refresh`: the local matching and the
// index fetch, run on demand for a person.
#include <optional>
#include <string>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::discover {

// Ranks the local index (refreshed first when missing, stale or of another identity) against
// the prompt and shows the confident page, or the best candidates and a hint.
Result<int> run_discover_suggest(const ApiClient& client, const std::optional<std::string>& prompt);

// Fetches the index now; `quiet` prints nothing.
Result<int> run_discover_index_refresh(const ApiClient& client, bool quiet);

}  // namespace zw::discover
