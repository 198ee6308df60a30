#pragma once
// The hero builder: the page's source model with the footprint's reference artwork drawn on it,
// the hero block recorded inside it and the overlay report written beside it.
#include <filesystem>
#include <string_view>

#include "core/component_hero/inputs.h"
#include "core/component_hero/labels.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::hero {

inline constexpr std::string_view kHeroSpec = "zorv-hero 1.4";
// Footprints larger than this are refused before parsing.
inline constexpr std::uint64_t kMaxFootprintBytes = 16u << 20;
inline constexpr std::size_t kMaxCopperPads = 10'000;

struct HeroBuild {
  // The page's hero path (build_hero_in_temp, placed or not) or the output path (build_hero_glb).
  std::filesystem::path hero_path;
  // The hero block, as stored at "/asset/extras/zorvHero".
  Json report;
};

// Pad number to trimmed signal name from page.json's pin list; a later pin wins. Not an array:
// no names.
PinNames pin_name_map(const Json& pins);

// `<hero path without its extension>.overlay.json`.
std::filesystem::path overlay_report_path(const std::filesystem::path& hero);

// Builds the hero from the three inputs and writes it and its overlay report at `output` (each
// through a temporary file beside it). `version` is the program's, recorded in "generator".
Result<HeroBuild> build_hero_glb(const std::filesystem::path& source, const std::filesystem::path& footprint,
                                 const std::filesystem::path& page_json, const std::filesystem::path& output,
                                 std::string_view version);

// Builds in a private temporary folder (removed on every path) and, when the alignment passed,
// places the hero and its overlay report at the page's hero path: both are staged beside their
// targets first, so a failure leaves the page's old files as they were.
Result<HeroBuild> build_hero_in_temp(const HeroInputs& inputs, std::string_view version);

}  // namespace zw::hero
