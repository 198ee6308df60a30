#pragma once
// How a model build wait ends: the exit status, lines, data and hints of each outcome. A wait
// that follows a write softens the outcomes in which its build cannot be followed, since the
// write itself has landed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/model_build/model_wait.h"
#include "commands/model_build/readers.h"
#include "commands/model_build/model_records.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

struct EndedBuildVerdict {
  std::uint32_t exit = 0;  // 0, 1 or 3
  Hints hints;
};

// The exit status and first hints of a wait whose build ended (or is still open at the end of
// the longest chain of superseding builds).
EndedBuildVerdict wait_outcome_hint(const ModelBuild& build, std::optional<std::uint64_t> superseded_from,
                                    std::uint64_t warning_count, std::string_view reference);

// No build showed up (or the page has none).
WaitOutcome no_build_to_wait_for(std::string_view reference, const ModelWait& wait, std::uint64_t seconds_waited);

// The time ran out; `open_id` is the open build seen last.
WaitOutcome wait_timeout_hint(std::string_view reference, const ModelWait& wait, std::optional<std::uint64_t> open_id,
                              std::uint64_t timeout_s);

// The builds listing answered with a status that ends the wait. Asks whether the page exists
// when the reply says it does not, to tell a hidden source from a missing page.
WaitOutcome explain_builds_error(const ApiClient& client, std::string_view reference, const PathSegment& page,
                                 const ModelWait& wait, std::uint16_t status, const Json& body,
                                 std::chrono::milliseconds page_check_limit = kPageCheckLimit);

// Completes an outcome in which the page's builds could not be read.
WaitOutcome wait_failed_hint(std::string_view reference, const ModelWait& wait, std::string message, Json data,
                             Hints hints);

}  // namespace zw::model
