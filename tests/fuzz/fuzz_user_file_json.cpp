// A file the user owns, read and written back: writing is stable, and the text written reads
// back to the same document.
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto doc = json::parse_user_file(fuzz::text(data, size));
  if (!doc) return 0;
  const std::string once = json::pretty_user_file(*doc);
  auto again = json::parse_user_file(once);
  fuzz::require(again.has_value());
  fuzz::require(json::pretty_user_file(*again) == once);
  return 0;
}
