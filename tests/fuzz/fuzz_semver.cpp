// Semantic versions and ranges: parsing, ordering (antisymmetric), bumping and range checks.
#include "core/semver.h"
#include "fuzz_input.h"

// Compares two version texts in both orders and against themselves, then bumps the first one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  (void)parse_semver(f[0]);
  auto ab = compare_versions(f[0], f[1]);
  auto ba = compare_versions(f[1], f[0]);
  // Equality must not depend on argument order, even for text that is no version.
  fuzz::require((ab == Ordering::equal) == (ba == Ordering::equal));
  fuzz::require(compare_versions(f[0], f[0]) == Ordering::equal);
  (void)range_satisfied(f[0], f[1]);
  for (std::string_view kind : {"major", "minor", "patch"}) {
    // A refused bump is fine; a returned one must parse again.
    if (auto bumped = bump_version(f[0], kind)) {
      fuzz::require(parse_semver(*bumped).has_value());
    }
  }
  return 0;
}
