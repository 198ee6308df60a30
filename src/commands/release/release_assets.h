#pragma once
// The platform and architecture words of release assets, and the small helpers the release
// handler uses around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/request_path.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::release {

// A platform value: the canonical platform word and, when the value had a "-<arch>" tail, the
// canonical architecture word.
struct ParsedPlatform {
  std::string platform;
  std::optional<std::string> arch;
  bool operator==(const ParsedPlatform&) const = default;
};

// "x64", "arm64", "universal" or "any".
Result<std::string> parse_asset_arch(std::string_view text);
// "any", "windows", "macos" or "linux", with an optional architecture from the tail.
Result<ParsedPlatform> parse_asset_platform(std::string_view text);
// A platform word for flags that set only the platform axis: a value naming an arch is refused.
Result<std::string> check_platform_only(std::string_view text);

// Nothing when `asset` matches every requested axis, else "{filename} (stored {platform}/{arch})".
std::optional<std::string> describe_asset_mismatch(const std::optional<std::string>& platform,
                                                   const std::optional<std::string>& arch, const Json& asset);

// The filenames of the assets that make no architecture claim (arch absent, not text, or "any").
std::vector<std::string> arch_unset_asset_names(const Json& assets);

// Removes every ARCH_UNSET hint; the others keep their order.
void drop_arch_unset_hints(Hints& hints);

// Prints an upload reply with the handler's hints and the reply's own; a status outside
// 200-299 is the printed failure.
Result<void> print_release_upload_result(std::uint16_t http_status, const Json& body, Hints hints);

// The path piece of an owner-qualified reference, checked for `method` here; a bare slug or public
// id is refused.
Result<PathPart> owner_qualified_release_ref(std::string_view reference, std::string_view subcommand,
                                                std::string_view method);

// "{n} bytes", "{x.y} MiB" or "{x.y} GiB".
std::string format_asset_size(std::uint64_t bytes);

}  // namespace zw::release
