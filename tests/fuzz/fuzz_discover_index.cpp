// The discovery index as it comes off disk, and the prompt hook's standard input: the streaming
// index reader must give exactly what the JSON reader plus the same rules give (same refusals,
// same entries), and the hook must decide on any input without a fault, and print one line.
#include <string>

#include "commands/discover/auto.h"
#include "commands/discover/index.h"
#include "fuzz_input.h"
#include "support/json_util.h"

namespace {

bool same(const zw::DiscoverEntry& a, const zw::DiscoverEntry& b) {
  return a.owner == b.owner && a.slug == b.slug && a.type == b.type && a.title == b.title && a.brief == b.brief &&
         a.discovery_pitch == b.discovery_pitch && a.discovery_triggers == b.discovery_triggers && a.tags == b.tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view bytes = fuzz::text(data, size);

  const std::optional<discover::DiscoverIndex> scanned = discover::parse_discover_index(bytes);
  Result<Json> value = json::parse(bytes);
  const std::optional<discover::DiscoverIndex> reference =
      value ? discover::discover_index_from_json(*value) : std::nullopt;
  fuzz::require(scanned.has_value() == reference.has_value());
  if (scanned) {
    fuzz::require(scanned->identity == reference->identity && scanned->registry == reference->registry &&
                  scanned->fetched_at == reference->fetched_at && scanned->entries.size() == reference->entries.size());
    for (std::size_t i = 0; i < scanned->entries.size(); ++i) {
      fuzz::require(same(scanned->entries[i], reference->entries[i]));
      const std::string line = discover::suggestion_line(scanned->entries[i]);
      fuzz::require(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    }
  }

  // The same bytes as hook input, against a state folder that does not exist: nothing is
  // started and nothing is printed, whatever the input holds.
  discover::HookSeams seams;
  seams.state_dir = "/nonexistent/zorv-fuzz/.zorv";
  seams.now = [] { return std::uint64_t{1'800'000'000}; };
  seams.identity = [] { return std::string("anonymous"); };
  seams.installed = [] { return Json::object(); };
  seams.spawn_refresh = [] {};
  fuzz::require(!discover::suggest_for_hook_input(bytes, seams));
  return 0;
}
