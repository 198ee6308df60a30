#pragma once
// The models API's records as the client reads them, and the pure classifiers of a build.
//
// Replies stay dynamic JSON values: a member that is missing or of another type counts as
// absent for the use at hand, an id or count is a non-negative JSON integer that fits 64 bits,
// and nothing here fails. The aliases name what a value holds:
//   ModelsReply  GET /api/pages/{page}/models: page {owner, slug}, policy, models[], updatedAt
//   ModelPolicy  buildOnPush, serveModels, refuseMoleculeModels, buildsThisPage, generatedPaths[]
//   ServedModel  slot, path, size, sha256, build, origin, warnings[]
//   BuildsPage   GET .../models/builds: builds[] (newest first), next
//   ModelBuild   id, status, trigger, actor, ms, createdAt, finishedAt, error, warnings[],
//                sourceCommit, recipe, result, sources[], outputs[], report.stages[], job.state
//   BuildStage   name, ms, checks[], measurements;  BuildCheck  id, pass, detail
//   PinCensus    {counts, applies} or {applies: false, reason}
//   ModelPlan    recipe, sources, missing, ambiguous, overflow, reasons[]
//   HistoryEntry id, at, slot, build, reason, sha256, path
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/model_build/model_wait.h"
#include "support/json.h"

namespace zw::model {

using ModelsReply = Json;
using ModelPolicy = Json;
using ServedModel = Json;
using BuildsPage = Json;
using ModelBuild = Json;
using BuildStage = Json;
using BuildCheck = Json;
using PinCensus = Json;
using ModelPlan = Json;
using HistoryEntry = Json;

enum class BuildOutcome { open, passed, superseded, failed, cancelled };

// "open", "passed", "superseded", "failed", "cancelled".
std::string_view build_outcome_text(BuildOutcome outcome);

BuildOutcome build_outcome(const ModelBuild& build);

// The id a superseded build names as its successor: the last run of digits after the
// REGISTRY_BUILD_SUPERSEDED prefix of its error.
std::optional<std::uint64_t> superseding_build_id(const ModelBuild& build);

// Texts longer than 160 characters are cut, with a pointer to the full text in --json.
std::string shorten_for_terminal(std::string_view text);

// "{status}[ (job {state})] · {trigger} · {seconds} s", the parts that are present.
std::string build_progress_line(const ModelBuild& build);

// The builds of a listing reply: its `builds` array, nothing when missing or not an array.
std::vector<ModelBuild> listing_builds(const BuildsPage& page);

// Whether `build` may be the one a wait follows; `listing_has_source_commit` tells whether any
// build of the listing carries a `sourceCommit` member.
bool is_candidate_build(const ModelWait& criteria, bool listing_has_source_commit, const ModelBuild& build);

}  // namespace zw::model
