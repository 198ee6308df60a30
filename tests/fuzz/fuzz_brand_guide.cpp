// Brand guides and brand-guide replies from outside: the local check, the view, the paths a
// guide may name, and dot-path edits of the document.
#include <cstdint>
#include <string>

#include "commands/brand/brand_guide.h"
#include "commands/brand/brand_view.h"
#include "core/dot_path.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  (void)brand::is_safe_guide_path(f[0]);
  (void)parse_edit_value(f[1]);
  auto doc = json::parse(f[2]);
  if (!doc) return 0;
  (void)brand::print_brand_guide(*doc);
  const brand::BrandCheck check = brand::validate_brand_json(*doc, std::nullopt, f[0], {});
  (void)brand::brand_error_hints(check.errors);
  (void)brand::referenced_files(*doc);
  Json edited = *doc;
  // A refused edit leaves the document as it was.
  if (!set_json_dot_path(edited, f[0], f[1])) fuzz::require(edited == *doc);
  return 0;
}
