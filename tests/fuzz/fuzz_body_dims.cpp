// `body facts --dims` texts and digests: accepted sizes are always in range, digests canonical.
#include "commands/body/body_run.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view text = fuzz::text(data, size);
  if (auto dims = body::parse_dims_arg(text))
    for (double d : *dims) fuzz::require(d > 0 && d <= 1000);
  if (auto sha = body::accepted_body_sha(text)) {
    fuzz::require(sha->size() == 64);
    fuzz::require(body::accepted_body_sha(*sha) == sha);
  }
  return 0;
}
