#pragma once
// Following one server-side model build of a page until it ends or the time runs out. The wait
// only reads the page's models API; it prints progress lines on standard error (never in JSON
// mode) and turns what happened into a WaitOutcome. It never fails and never ends the process.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/model_build/model_wait.h"
#include "commands/model_build/model_records.h"
#include "commands/common/helper_io.h"
#include "support/json.h"

namespace zw::model {

struct BuildSelection {
  enum class Kind { none, open, ended };
  Kind kind = Kind::none;
  ModelBuild build;  // a copy of the chosen build (open or ended)
  // The build first chosen, when the selection followed superseding builds to this one.
  std::optional<std::uint64_t> superseded_from;
};

// Which listed build the wait follows (the listing is newest first).
BuildSelection select_build(const std::vector<ModelBuild>& builds, const ModelWait& wait);

// "{id}|{status}|{job state}": a change of it earns a progress line.
std::string build_state_key(const ModelBuild& build);

// The pause between polls: `override_ms` when set, else 2 s during the first 30 s and 5 s after.
std::chrono::milliseconds model_poll_interval(std::uint64_t elapsed_s, std::optional<std::uint64_t> override_ms);
// ZORV_WIKI_MODEL_POLL_MS read as an override: a whole number ("+" allowed) that is not 0.
std::optional<std::uint64_t> poll_interval_override(const std::optional<std::string>& value);

// The first served model whose `slot` is `slot`.
std::optional<ServedModel> find_served_model(const ModelsReply& reply, std::string_view slot);
// The first 12 characters.
std::string digest_prefix(std::string_view digest);

// The fixed time limits of the wait's requests; tests pass short ones.
struct WaitLimits {
  std::chrono::milliseconds request_cap{30000};  // each poll request, when more time is left
  std::chrono::milliseconds finish{15000};       // each request of the finish
  std::chrono::milliseconds page_check{15000};   // whether the page exists, for a hidden source
};

WaitOutcome wait_for_model_build(std::string_view reference, const PathSegment& page, const ApiClient& client,
                                 const ModelWait& wait, const HelperIo& io = process_helper_io(),
                                 const WaitLimits& limits = {});

}  // namespace zw::model
