// The home's list of delivering stores as every store verb reads it: absolute roots, each once,
// and a list written back from them reads the same.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/package/home_stores.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::vector<std::string> roots = parse_home_stores(fuzz::text(data, size));
  for (std::size_t i = 0; i < roots.size(); ++i) {
    fuzz::require(roots[i].starts_with('/'));
    fuzz::require(std::count(roots.begin(), roots.end(), roots[i]) == 1);
  }
  fuzz::require(parse_home_stores(json::pretty(Json(roots))) == roots);
  return 0;
}
