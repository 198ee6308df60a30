// The strict config.json reader: what it accepts is written back and read again to the same value.
#include "config/config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto config = deserialize_config(fuzz::text(data, size));
  if (!config) return 0;
  auto again = deserialize_config(serialize_config(*config));
  fuzz::require(again.has_value() && *again == *config);
  return 0;
}
