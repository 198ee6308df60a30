// The manifest reader and validation, and the store's record queries, over a parsed document.
#include <filesystem>
#include <string>

#include "core/package/manifest.h"
#include "core/package/queries.h"
#include "core/package/validation.h"
#include "fuzz_input.h"
#include "support/json_util.h"

// The second field, parsed as JSON, stands in turn for a manifest, an install record and a
// lockfile, while the first supplies the key or slug; only the set-then-read step has its result
// checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  // Built on the first input and reused by later ones in the process.
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / "zorv-fuzz-manifest";
    std::filesystem::create_directories(p);
    return p;
  }();
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  auto value = json::parse(f[1]);
  if (!value) return 0;
  Manifest manifest{"package.json", *value};
  (void)manifest_slug(manifest);
  (void)manifest_version(manifest);
  (void)manifest_str(manifest, f[0]);
  (void)validate_manifest(manifest, dir);
  manifest_set(manifest, f[0], "1.0.0");
  // A document that is not an object is exempt; otherwise even an empty key must read back.
  fuzz::require(!manifest.value.is_object() || manifest_str(manifest, f[0]) == "1.0.0");

  (void)resolve_installed_key(*value, f[0]);
  (void)installed_with_slug(*value, f[0]);
  (void)installed_dependents(*value, f[0]);
  Json lock = *value;
  (void)lockfile_remove(lock, f[0]);
  return 0;
}
