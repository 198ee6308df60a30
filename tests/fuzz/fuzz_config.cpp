// The strict config.json reader: what it accepts is written back and read again to the same value.
#include "config/config.h"
#include "fuzz_input.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto text = fuzz::text(data, size);
  // The file reader refuses text that is not UTF-8 before this reader sees it.
  if (!utf8::is_valid(text)) return 0;
  auto config = deserialize_config(text);
  if (!config) return 0;
  auto again = deserialize_config(serialize_config(*config));
  fuzz::require(again.has_value() && *again == *config);
  return 0;
}
