// The KiCad footprint reader: any text.
#include "core/component_hero/kicad.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zw::hero::parse_kicad_footprint(zw::fuzz::text(data, size));
  return 0;
}
