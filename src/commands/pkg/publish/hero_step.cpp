/*
 * Brings the hero of a page up to date for a publish and gathers what happened as notes. A page of
 * another kind may first add an explanatory note, then the hero update runs and its outcome is
 * turned into further notes, and the manifest is loaded last. Hero trouble therefore reaches the
 * caller as warnings inside HeroStep, not as an error.
 */
#include "commands/pkg/publish/hero_step.h"

#include <fmt/core.h>

#include "client/deployment.h"
#include "commands/pkg/pkg_hero.h"
#include "core/component_hero/hero.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::publish {

namespace {

// A page of another kind that still carries a component block: the hero is not built for it.
std::optional<Hint> not_component_note(const std::filesystem::path& dir) {
  // The cheap way out comes first: with no other kind there is nothing to explain. An unreadable
  // or unparsable page.json also gives no note, since this is information only.
  auto kind = hero::non_component_kind(dir);
  if (!kind) return std::nullopt;
  auto bytes = platform::read_regular_file(dir / "page.json");
  if (!bytes) return std::nullopt;
  auto page = json::parse(*bytes);
  if (!page || json::find(*page, "component") == nullptr) return std::nullopt;
  return hints::make_info_hint(
      "HERO_NOT_COMPONENT",
      fmt::format("no component hero: this page's kind is {}, and the hero is for parts (kind \"component\" or unset)",
                  *kind));
}

void add_hero_notes(Hints& notes, const Result<hero::HeroOutcome>& outcome) {
  // A failed update has no outcome to inspect, so the function must return before the dereferences
  // below.
  if (!outcome) {
    notes.push_back(hints::make_warn_hint("HERO_BUILD_FAILED",
                                          fmt::format("component hero not built: {}", outcome.error().text())));
    return;
  }
  if (outcome->build) {
    const std::string summary = hero::hero_summary_line(*outcome->build);
    const Json* ok = json::at_pointer(outcome->build->report, "/align/ok");
    // Only a boolean true counts as aligned; a missing or differently typed value takes the
    // warning branch.
    if (ok != nullptr && ok->is_boolean() && ok->get<bool>())
      notes.push_back(hints::make_info_hint(
          "HERO_BUILT",
          fmt::format("{}; page.json now declares it as component.parts.model_3d (model_3d_plain = the clean model)",
                      summary)));
    else
      notes.push_back(hints::make_warn_hint(
          "HERO_ALIGN_FAILED",
          fmt::format("{}. The 3D model is offset or turned relative to the footprint, so the hero was not written or "
                      "declared: fix the model's placement and republish",
                      summary)));
  }
  // Tested apart from the build, because a placement may replace the plain model whether or not a
  // build is present.
  if (outcome->placement && outcome->placement->replaced_plain) {
    const auto& [former, now] = *outcome->placement->replaced_plain;
    notes.push_back(pkg::plain_model_changed_note(former, now));
  }
}

}  // namespace

Result<HeroStep> ensure_component_hero(const std::filesystem::path& dir, env::Lookup lookup) {
  HeroStep step;
  if (auto note = not_component_note(dir)) step.notes.push_back(std::move(*note));
  add_hero_notes(step.notes, hero::update_component_hero(dir, deployment::kVersion, std::move(lookup)));
  // Must follow the hero update, which can change the page's declarations; loading earlier would
  // publish the old ones.
  step.manifest = ZW_TRY(load_manifest(dir));
  return step;
}

}  // namespace zw::publish
