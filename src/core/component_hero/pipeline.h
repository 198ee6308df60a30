#pragma once
// The hero step: whether a page's hero is current, building it when it is not, and declaring it
// in the page's manifests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/component_hero/builder.h"
#include "core/component_hero/inputs.h"
#include "platform/env.h"
#include "support/error.h"

namespace zw::hero {

struct HeroPlacement {
  // The first model_3d_plain text that was replaced by another, and its replacement.
  std::optional<std::pair<std::string, std::string>> replaced_plain;
  // At least one manifest was rewritten.
  bool written = false;
};

// Both empty: skipped. A current hero: a placement only. A new hero: a build, and a placement
// when its alignment passed.
struct HeroOutcome {
  std::optional<HeroBuild> build;
  std::optional<HeroPlacement> placement;
};

// The hero on disk was built under this standard from exactly these inputs. Any failure: false.
bool hero_is_current(const HeroInputs& inputs);

// Declares the hero (and the plain model) in package.json, when it has a component block, and in
// page.json. Both are read and checked before either is written; only a changed one is written.
Result<HeroPlacement> place_hero(const HeroInputs& inputs);

// The whole step for a page folder; ZORV_WIKI_COMPONENT_HERO "0" (through `lookup`) skips it.
Result<HeroOutcome> update_component_hero(const std::filesystem::path& folder, std::string_view version,
                                          env::Lookup lookup = env::process_lookup());

// "{hero}: pads {}, silk items {}, pin1 {}, labels {}{}; align {} (offset {} mm)".
std::string hero_summary_line(const HeroBuild& build);

}  // namespace zw::hero
