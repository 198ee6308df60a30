// A release asset listing as download and verify read it, the name each listed file would be
// kept under, and the digest comparison. A kept name must be one plain file name.
#include <cstdint>
#include <string>

#include "commands/release/asset_download.h"
#include "commands/release/release_assets.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  (void)release::asset_digest_matches(f[0], f[0]);
  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  for (const release::ListedAsset& a : release::read_asset_listing(*reply)) {
    if (auto name = release::asset_file_name(a.filename)) {
      fuzz::require(!name->empty() && *name != "." && *name != ".." && name->size() <= 255);
      fuzz::require(name->find_first_of(std::string("/\\\0", 3)) == std::string::npos);
    }
    (void)release::asset_digest_matches(a.sha256, f[0]);
    (void)release::describe_asset_mismatch(a.platform, a.arch, *reply);
  }
  (void)release::arch_unset_asset_names((*reply).is_object() && reply->contains("assets") ? (*reply)["assets"] : *reply);
  return 0;
}
