#pragma once
// Which pads get signal-name labels, where each label goes and how large it is, when labels are
// left out as a whole, and how pin 1 is marked. Footprint millimetres, y downwards.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/component_hero/geom.h"

namespace zw::hero {

// Pad number to signal name (names already trimmed).
using PinNames = std::map<std::string, std::string, std::less<>>;

struct HeroLabel {
  std::string pad;
  std::string text;   // the signal name or the pad number; may hold overbar markup
  std::string align;  // "left" or "right": the end of the text at the anchor
  double x = 0, y = 0;
  double h = 0;        // font size (1 em), mm
  bool vertical = false;
  friend bool operator==(const HeroLabel&, const HeroLabel&) = default;
};

struct SignalLabels {
  std::vector<HeroLabel> labels;
  std::optional<std::string> omitted;  // present exactly when no labels are made
};

struct Pin1Marker {
  enum class Kind { none, silkscreen, added_dot };
  Kind kind = Kind::none;
  std::string pad;
  Point2 center_mm;  // added dot only
  double r_mm = 0;   // added dot only
};

inline constexpr std::string_view kNoSignalPads = "no signal pads";
inline constexpr std::string_view kBallGridOmitted = "ball grid: labels omitted (they would sit under the body)";

// Whether `pad` is a thermal or exposed centre pad among `pads`.
bool is_exposed_pad(const FootprintPad& pad, std::span<const FootprintPad> pads);
// The same answer for every pad of `pads`, with the median taken once.
std::vector<bool> exposed_pads(std::span<const FootprintPad> pads);
std::vector<FootprintPad> labelable_pads(std::span<const FootprintPad> pads);
bool is_ball_grid(std::span<const FootprintPad> pads);

SignalLabels place_signal_labels(std::span<const FootprintPad> pads, const PinNames& names,
                                 std::span<const BBox2> keep_out, ArtworkBudget* budget = nullptr);
// The pad that is pin 1, by the one rule the marker and the hero check share: of the pads that
// are not exposed pads, with two the one whose pin name marks a polarity, with three or more the
// first numbered exactly "1" or "A1"; nothing when the rule finds none.
const FootprintPad* find_pin1_pad(std::span<const FootprintPad> pads, const PinNames& names);
Pin1Marker place_pin1_marker(std::span<const FootprintPad> pads, const PinNames& names,
                             std::span<const SilkItem> silk, ArtworkBudget* budget = nullptr);

}  // namespace zw::hero
