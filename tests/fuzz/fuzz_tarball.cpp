// The tarball check over bytes held in memory (gzip stream, every header, names and links).
#include "core/archive_safety.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zw::check_tarball_bytes(zw::fuzz::text(data, size), "fuzz.tgz");
  return 0;
}
