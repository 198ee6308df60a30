// Upload replies as release upload merges and checks them: a single upload's reply, then a
// chunked upload's reply merged into it, then the stored-tag checks over the merged assets.
#include <cstdint>
#include <string>

#include "commands/release/asset_upload.h"
#include "commands/release/release_assets.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  auto first = json::parse(f[1]);
  auto chunk = json::parse(f[2]);
  if (!first || !chunk) return 0;
  JsonReply result{201, *first};
  release::merge_chunk_reply(result, JsonReply{200, *chunk});
  fuzz::require(result.body.is_object() && result.status == 200);
  const Json& assets = result.body["assets"];
  fuzz::require(assets.is_array());
  (void)release::arch_unset_asset_names(assets);
  const std::optional<std::string> platform = f[0].empty() ? std::nullopt : std::optional<std::string>(f[0]);
  for (const Json& row : assets) (void)release::describe_asset_mismatch(platform, std::string("x64"), row);
  return 0;
}
