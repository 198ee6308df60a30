#pragma once
// `release upload`: small files in one multipart request, large ones (and the small ones when
// that request fails on size or a gateway) through the chunked upload, then the tag checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "support/error.h"

namespace zw::release {

// Merges a chunked upload's reply into the upload result: its status, its `assets` appended, and
// "owner", "slug", "version" where the result lacks them. A result that is not an object starts
// again from {"ok": true, "assets": []}.
void merge_chunk_reply(JsonReply& result, const JsonReply& chunk);

Result<void> upload_release_assets(const ApiClient& client, std::string_view reference, std::string_view version,
                                   const std::vector<std::string>& files, const std::optional<std::string>& platform,
                                   const std::optional<std::string>& arch, const HelperIo& io);

}  // namespace zw::release
