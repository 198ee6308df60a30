// The readers of the delimited files a user hands the part command: BOM files (CSV, TSV and JSON
// lists) and ZPN lists.
#include "commands/part/bom_file.h"
#include "commands/part/part_lookup.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = zw::fuzz::text(data, size);
  (void)zw::part::parse_bom_text(text);
  (void)zw::part::read_zpn_list(text);
  return 0;
}
