#pragma once
// One large release asset sent through the registry's upload session: init, 8 MiB chunks with
// retries, then complete (or abort when a chunk is refused for good).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/helper_io.h"
#include "support/json.h"
#include "support/error.h"

namespace zw::release {

inline constexpr std::uint64_t kChunkBytes = 8388608;
inline constexpr int kChunkAttempts = 5;

// size / 8 MiB rounded up.
std::uint64_t chunk_count_for(std::uint64_t size);

// The complete request's reply whatever its status, the init's reply when the registry refused
// the init other than by a route miss, or the reply of a chunk refused for good. A route miss
// is the printed error result; progress lines go to `io.err`. Every failure after
// the init aborts the session; a chunk that failed for good fills `failed_chunk` with its number
// ("chunk", from 0) and "chunk_count".
Result<JsonReply> upload_release_asset_chunked(const ApiClient& client, const PathPart& package,
                                               std::string_view version, const std::filesystem::path& path,
                                               std::string_view file_name, std::uint64_t size,
                                               const std::optional<std::string>& platform,
                                               const std::optional<std::string>& arch, const HelperIo& io,
                                               Json* failed_chunk = nullptr);

}  // namespace zw::release
