// The KiCad footprint reader: any text.
#include <cmath>
#include <string>

#include "core/component_hero/kicad.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zw::fuzz::text(data, size);
  (void)zw::hero::parse_kicad_footprint(text);
  // What reads has only finite numbers in its pads.
  if (auto fp = zw::hero::read_kicad_footprint(text))
    for (const auto& pad : fp->pads)
      zw::fuzz::require(std::isfinite(pad.x) && std::isfinite(pad.y) && std::isfinite(pad.angle) &&
                        std::isfinite(pad.width) && std::isfinite(pad.height) && std::isfinite(pad.rratio));
  return 0;
}
