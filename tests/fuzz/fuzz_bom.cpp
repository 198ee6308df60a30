// The BOM reader (CSV, TSV and JSON lists a user hands the part command).
#include "commands/part/bom_file.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zw::part::parse_bom_text(zw::fuzz::text(data, size));
  return 0;
}
