// The JSON helpers: parse (depth limit, byte order mark), strict equality after a round trip,
// pointers and the small number readers. The parse must take exactly what nlohmann's own reader
// takes within the depth limit, to the same value (types and member order included).
#include <algorithm>

#include "fuzz_input.h"
#include "support/json_util.h"

namespace {

using zw::Json;

std::size_t depth_of(const Json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Json& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  (void)json::has_bom(f[1]);
  auto value = json::parse(f[1]);
  if (!json::has_bom(f[1])) {  // nlohmann's reader skips a BOM; ours refuses it
    Json reference = Json::parse(f[1].begin(), f[1].end(), nullptr, false);
    // A NUL byte is never JSON (inside a text it must be escaped, and it is no white space), while
    // nlohmann's reader stops at one after the document.
    bool reference_ok = !reference.is_discarded() && depth_of(reference) <= json::kMaxDepth &&
                        f[1].find('\0') == std::string_view::npos;
    fuzz::require(value.has_value() == reference_ok);
    if (value) fuzz::require(same(*value, reference));
  }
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
