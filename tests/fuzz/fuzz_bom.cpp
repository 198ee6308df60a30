// The readers of the delimited files a user hands the part command: BOM files (CSV, TSV and JSON
// lists) and ZPN lists. The delimited reader gives the same cells whether it holds a record or
// hands its cells over one by one.
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/common/bom_text.h"
#include "commands/part/bom_file.h"
#include "commands/part/part_lookup.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = zw::fuzz::text(data, size);
  (void)zw::part::parse_bom_text(text);
  (void)zw::part::read_zpn_list(text);
  for (const char delimiter : {',', '\t', ';'}) {
    zw::DelimitedReader held(text, {delimiter, true});
    zw::DelimitedReader handed(text, {delimiter, true});
    while (true) {
      std::vector<std::string> cells;
      const bool more = handed.next_each([&](std::size_t i, std::string_view cell) {
        if (i != cells.size()) std::abort();
        cells.emplace_back(cell);
      });
      if (more != held.next()) std::abort();
      if (!more) break;
      if (cells.size() != held.size()) std::abort();
      for (std::size_t i = 0; i < cells.size(); ++i)
        if (held.cell(i) != cells[i]) std::abort();
    }
  }
  return 0;
}
