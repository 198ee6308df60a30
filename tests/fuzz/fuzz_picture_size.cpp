// The picture size reader (PNG, WebP and JPEG headers of pictures the wiki sends).
#include "commands/page/thumbnail.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zw::page::picture_size(zw::fuzz::text(data, size));
  return 0;
}
