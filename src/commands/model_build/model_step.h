#pragma once
// What a write (a repository push, a package publish) does about the page's model build: the
// newest build and the page's models before the write, which of the write's files the registry
// generates, the wait after the write, and the printing of the write's result with all of it.
// Nothing here fails the write: every failure becomes a variant, a hint or a skip reason.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/model_build/model_wait.h"
#include "commands/model_build/readers.h"
#include "commands/model_build/model_records.h"
#include "commands/common/helper_io.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::model {

// ---- The newest build before the write.

struct NewestBuildKnown {
  std::uint64_t id = 0;  // 0: no builds, no integer id on the newest, or no such page
};
struct NewestBuildRegistryOff {};  // 404 without a code: the registry is not active for the page
struct NewestBuildSourceHidden {};  // 404 PAGE_NOT_FOUND for a page that exists
struct NewestBuildUnreadable {
  std::string why;
};
using NewestBuild =
    std::variant<NewestBuildKnown, NewestBuildRegistryOff, NewestBuildSourceHidden, NewestBuildUnreadable>;

// The read's fixed limits; tests pass short ones.
struct NewestBuildLimits {
  std::chrono::milliseconds attempt{30000};  // each of the two tries
  std::chrono::milliseconds pause{1000};     // before the second try
  std::chrono::milliseconds page_check{kPageCheckLimit};
};

// GET /api/pages/{page}/models/builds?limit=1, tried twice (transport errors, 429 and 5xx);
// never fails. The pause between tries goes through io's clock.
NewestBuild get_newest_build(const ApiClient& client, const PathSegment& page,
                             const HelperIo& io = process_helper_io(), const NewestBuildLimits& limits = {});

// "registry_off", "source_hidden" or "pre_read_failed"; nothing for a known build.
std::optional<std::string> skip_reason(const NewestBuild& newest);
// Why --wait has nothing to follow; nothing for a known build.
std::optional<Hint> builds_unreadable_hint(std::string_view reference, const NewestBuild& newest);
Hint wait_skipped_hint(std::string_view reference, std::string_view reason);

// ---- The page's models before the write.

struct PageModelsReply {
  ModelsReply body;
};
struct PageModelsNoRoute {};
struct PageModelsUnreadable {};
using PageModels = std::variant<PageModelsReply, PageModelsNoRoute, PageModelsUnreadable>;

// GET /api/pages/{page}/models, without a time limit; never fails.
PageModels get_page_models(const ApiClient& client, const PathSegment& page);

// The generated paths a write must not send: only when the policy refuses them for this page.
std::vector<std::string> refused_generated_paths(const ModelsReply& reply);
// The paths the registry builds for the page (sorted, no duplicates), whatever the policy says.
std::set<std::string> registry_generated_paths(const ModelsReply& reply);

struct GeneratedPaths {
  std::vector<std::string> skipped;           // refused and not named: left out
  std::vector<std::string> named_generated;   // refused but named in --files: sent
  std::vector<std::string> model_paths_sent;  // sent over a path the registry builds a model at
};

template <class Entry>
struct GeneratedSplit {
  std::vector<Entry> sent;  // in the write's order
  GeneratedPaths paths;
};

// Splits the write's entries by their repository path (compared byte for byte).
template <class Entry, class PathOf>
GeneratedSplit<Entry> split_generated_files(const std::vector<Entry>& entries, PathOf path_of,
                                            const std::set<std::string>& named, const std::set<std::string>& refused,
                                            const std::set<std::string>& generated) {
  GeneratedSplit<Entry> split;
  for (const Entry& entry : entries) {
    const std::string path(path_of(entry));
    if (refused.contains(path)) {
      if (named.contains(path)) {
        split.paths.named_generated.push_back(path);
        split.sent.push_back(entry);
      } else {
        split.paths.skipped.push_back(path);
      }
      continue;
    }
    if (generated.contains(path)) split.paths.model_paths_sent.push_back(path);
    split.sent.push_back(entry);
  }
  return split;
}

// The info hint on the files left out, then the warn hint on the generated files sent (0 to 2).
Hints generated_files_hints(std::string_view reference, const GeneratedPaths& paths);

// ---- The wait after the write.

// What a write's wait follows: builds newer than `after` that a publish queued (of `commits` when
// given), for `timeout` seconds, a build showing up within the smaller of `appear` and `timeout`.
ModelWait write_model_wait(std::uint64_t after, std::vector<std::string> commits, std::optional<Json> policy,
                           std::uint64_t timeout, std::uint64_t appear);

// The outcome of a write that changed nothing (exit status 0).
WaitOutcome no_build_queued_hint(std::string_view reference, std::string_view reason);

// The line before a write's wait, on standard error in human mode only.
void announce_model_wait(std::uint64_t timeout, const HelperIo& io = process_helper_io());

// ---- The write's result.

struct ModelStepNoWait {};  // the write ran without --wait
struct ModelStepSkipped {   // --wait, but no point to wait from
  std::string reason;
};
struct ModelStepWaited {
  WaitOutcome outcome;
};
using ModelStep = std::variant<ModelStepNoWait, ModelStepSkipped, ModelStepWaited>;

// Prints the write's ok result with the step; a Waited outcome whose exit is not 0 then ends the
// command with it (the write landed: the envelope stays "ok", the status tells the build's fate).
Result<void> print_write_with_model_step(Json result, Hints hints, const ModelStep& step);

}  // namespace zw::model
