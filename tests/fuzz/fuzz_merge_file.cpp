// The merge file reader (CSV, TSV and JSON lists a user hands `page merge --file`).
#include "commands/page/merge_batch.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zw::page::read_merge_file(zw::fuzz::text(data, size));
  return 0;
}
