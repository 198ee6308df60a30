// The JSON helpers: parse (depth limit, byte order mark), strict equality after a round trip,
// pointers and the small number readers.
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  (void)json::has_bom(f[1]);
  auto value = json::parse(f[1]);
  if (!value) return 0;
  auto again = json::parse(json::compact(*value));
  fuzz::require(again.has_value() && json::strict_equal(*value, *again));
  auto pretty = json::parse(json::pretty(*value));
  fuzz::require(pretty.has_value() && json::strict_equal(*value, *pretty));
  if (const Json* at = json::at_pointer(*value, f[0])) {
    (void)json::as_i64(*at);
    (void)json::as_u64(*at);
    (void)json::as_f64(*at);
    (void)json::non_negative_integer(at);
    (void)json::find(*at, f[0]);
    (void)json::string_field(*at, f[0]);
    (void)json::element(*at, f[0].size());
  }
  return 0;
}
