/*
 * Pure readers and classifiers over one build's JSON or a listing of builds. The classification
 * rests on two members, the status and the error text, because a superseded build is recognised by
 * the prefix of its error and not by a status of its own. One private helper finds that prefix for
 * both the outcome and the successor id, so the two agree on what counts as superseded. Missing or
 * mistyped members fall through to a default and raise no error.
 */
#include "commands/model_build/model_records.h"

#include <algorithm>

#include <fmt/core.h>

#include "commands/model_build/readers.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::model {

namespace {

constexpr std::string_view kSupersededPrefix = "REGISTRY_BUILD_SUPERSEDED";

// The error text after the superseded prefix, when the build carries one.
std::optional<std::string> superseded_rest(const ModelBuild& build) {
  auto error = json::string_field(build, "error");
  if (!error || error->size() < kSupersededPrefix.size() || !error->starts_with(kSupersededPrefix)) return std::nullopt;
  return error->substr(kSupersededPrefix.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view build_outcome_text(BuildOutcome outcome) {
  switch (outcome) {
    case BuildOutcome::open: return "open";
    case BuildOutcome::passed: return "passed";
    case BuildOutcome::superseded: return "superseded";
    case BuildOutcome::failed: return "failed";
    case BuildOutcome::cancelled: return "cancelled";
  }
  return "open";
}

BuildOutcome build_outcome(const ModelBuild& build) {
  const bool superseded = superseded_rest(build).has_value();
  auto status = json::string_field(build, "status");
  // A build without a readable status counts as open, as does one with a status not listed below,
  // so a new status word reads as unfinished.
  if (!status) return BuildOutcome::open;
  if (*status == "passed") return superseded ? BuildOutcome::superseded : BuildOutcome::passed;
  if (*status == "cancelled") return superseded ? BuildOutcome::superseded : BuildOutcome::cancelled;
  // A failed build stays failed even when its error carries the superseded prefix; the prefix
  // matters only for passed and cancelled.
  if (*status == "failed") return BuildOutcome::failed;
  return BuildOutcome::open;
}

std::optional<std::uint64_t> superseding_build_id(const ModelBuild& build) {
  auto rest = superseded_rest(build);
  if (!rest) return std::nullopt;
  std::string_view text = *rest;
  // The last run of ASCII digits.
  std::size_t end = text.size();
  while (end > 0 && !is_digit(text[end - 1])) --end;
  if (end == 0) return std::nullopt;
  // With the rest ": build 41 replaced by 57.", end stops just after the 7 and begin walks back to
  // the 5, giving 57; the earlier 41 is ignored.
  std::size_t begin = end;
  while (begin > 0 && is_digit(text[begin - 1])) --begin;
  auto id = numbers::parse_whole(text.substr(begin, end - begin));
  if (!id) return std::nullopt;
  return *id;
}

std::string shorten_for_terminal(std::string_view text) {
  // The limit counts characters, not bytes, so a text of exactly 160 characters is returned whole
  // even if its UTF-8 form is longer.
  if (utf8::char_count(text) <= 160) return std::string(text);
  return fmt::format("{} (--json has the full text)", truncate_text(text, 160));
}

std::string build_progress_line(const ModelBuild& build) {
  std::string status = json::string_field(build, "status").value_or("");
  const Json* job = json::find(build, "job");
  if (auto state = job != nullptr ? json::string_field(*job, "state") : std::nullopt;
      state && build_outcome(build) == BuildOutcome::open)
    status = fmt::format("{} (job {})", status, *state);
  std::string line = status;
  if (auto trigger = json::string_field(build, "trigger")) line += " \u00b7 " + *trigger;
  // 12345 ms becomes "12.3 s"; a negative or non-integer value leaves the part out.
  if (auto ms = json::non_negative_integer(json::find(build, "ms")))
    line += " \u00b7 " + numbers::fixed(static_cast<double>(*ms) / 1000.0, 1) + " s";
  return line;
}

std::vector<ModelBuild> listing_builds(const BuildsPage& page) {
  const Json* builds = json::find(page, "builds");
  if (builds == nullptr || !builds->is_array()) return {};
  return std::vector<ModelBuild>(builds->begin(), builds->end());
}

bool is_candidate_build(const ModelWait& criteria, bool listing_has_source_commit, const ModelBuild& build) {
  bool verdict = true;
  // The commit test applies only when the listing carries source commits at all; otherwise it
  // would reject every build. Once it applies, a build without a commit is no candidate.
  if (!criteria.commits.empty() && listing_has_source_commit) {
    auto commit = json::string_field(build, "sourceCommit");
    verdict = commit && std::find(criteria.commits.begin(), criteria.commits.end(), *commit) != criteria.commits.end();
  }
  // The bound is exclusive: with after = 41, build 41 is rejected and 42 goes on to the trigger
  // tests.
  if (criteria.after && *criteria.after >= build_id_or_zero(build)) return false;
  auto trigger = json::string_field(build, "trigger");
  if (trigger == std::optional<std::string>("campaign")) return false;
  // A build with no trigger passes here, since only a trigger known to differ from "publish" rules
  // it out.
  if (criteria.publish_builds_only && trigger && *trigger != "publish") return false;
  return verdict;
}

}  // namespace zw::model
