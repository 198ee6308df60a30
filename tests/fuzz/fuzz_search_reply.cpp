// Search replies as the renderers read them, the unavailable note of the files index, and the
// word rule and list line over outside text.
#include <cstdint>
#include <string>

#include "commands/discover/discover_list_command.h"
#include "commands/search/files_index.h"
#include "commands/search/search_files.h"
#include "commands/search/search_output.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  (void)search::word_matches(f[0], f[1]);
  (void)search::file_url(f[0], f[1], f[2]);
  (void)search::first_line_cell(f[2], f[0].size() % 120);
  const ListFilter filters[] = {{"type", std::string(f[1])}, {"owner", std::nullopt}};
  (void)discover_list_command_for_filters(f[0], filters);
  auto reply = json::parse(f[2]);
  if (!reply) return 0;
  (void)search::print_search_results(*reply);
  (void)search::print_in_page_search(*reply);
  (void)search::files_index_unavailable_note(static_cast<std::uint16_t>(f[0].size()), *reply);
  return 0;
}
