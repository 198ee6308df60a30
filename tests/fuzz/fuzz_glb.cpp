// The GLB reader: any bytes; what reads is written back and reads again.
#include "core/component_hero/glb.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto glb = hero::read_glb(fuzz::text(data, size));
  if (!glb) return 0;
  auto bytes = hero::write_glb(*glb);
  if (bytes) fuzz::require(hero::read_glb(*bytes).has_value());
  return 0;
}
