// The ranking file beside the discovery index, as a damaged disk or another writer may leave it:
// opened with the index name it carries, it answers or says it is damaged, and never reads
// outside itself.
#include <cstring>
#include <string>

#include "core/discover_rank.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view bytes = fuzz::text(data, size);
  if (bytes.size() < 24) return 0;
  std::uint64_t index_size = 0;
  std::int64_t index_mtime = 0;
  std::memcpy(&index_size, bytes.data() + 8, 8);
  std::memcpy(&index_mtime, bytes.data() + 16, 8);
  auto file = DiscoverRankFile::open(bytes, index_size, index_mtime);
  if (!file) return 0;
  (void)file->identity();
  for (const char* prompt : {"quadrature encoder breakout", "motor driver board", "lora gateway"}) {
    (void)file->score(prompt);
    (void)file->suggest(prompt);
  }
  return 0;
}
