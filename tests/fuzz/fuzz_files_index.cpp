// The files index reader: gzip bytes as served, and the same input compressed so the line and
// row rules are reached too.
#include <cstdint>
#include <string>

#include "support/gzip_bytes.h"
#include "commands/search/files_index.h"
#include "fuzz_input.h"

namespace {

struct Rows final : zw::search::FilesIndexVisitor {
  std::uint64_t n = 0;
  void row(zw::search::FilesIndexRow&&) override { ++n; }
  void reset() override { n = 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view input = fuzz::text(data, size);
  Rows raw;
  if (auto n = search::read_files_index_gzip(input, raw)) fuzz::require(*n == raw.n);
  Rows packed;
  if (auto n = search::read_files_index_gzip(test::gzip(input), packed)) fuzz::require(*n == packed.n);
  return 0;
}
