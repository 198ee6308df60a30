#pragma once
// The hero's reference artwork: pad outlines, silkscreen with the pin-1 dot, and the signal names
// (readable from above and, mirrored, from below), drawn into the model as three unlit layers on
// one plane 0.02 mm below its origin plane.
#include <span>
#include <vector>

#include "core/component_hero/geom.h"
#include "core/component_hero/glb.h"
#include "core/component_hero/labels.h"
#include "support/error.h"

namespace zw::hero {

inline constexpr std::string_view kPadLayerName = "Footprint pads - teal dashed outlines - 50 percent opacity";
inline constexpr std::string_view kSilkLayerName = "Silkscreen reference lines - 30 percent opacity";
inline constexpr std::string_view kLabelLayerName = "Signal names - 50 percent opacity";
inline constexpr std::string_view kArtworkRootName = "Zorv reference artwork (nonphysical)";
inline constexpr float kOverlayPlaneZ = -0.00002f;

struct HeroLayers {
  Pin1Marker pin1;
  SignalLabels labels;
  std::size_t fallback_to_pad_number = 0;
};

// Draws the three layers into `glb` and finishes its buffer. Fails only when the artwork would
// exceed the budget (the model is then left part-drawn and must be dropped).
Result<HeroLayers> draw_hero_layers(GlbFile& glb, const Footprint& footprint, const PinNames& names,
                                    const PadDashStyle& style, ArtworkBudget& budget);

// Positions (metres, y up, on the overlay plane) and indices; triangles with a corner that is not
// finite are dropped.
MeshPart weld_triangles(std::span<const Triangle2> triangles);

// Each corner (x, y) becomes (x, 2m - y).
std::vector<Triangle2> mirror_label_triangles(std::span<const Triangle2> triangles, double m);

}  // namespace zw::hero
