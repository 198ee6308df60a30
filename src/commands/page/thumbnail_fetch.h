#pragma once
// What the thumbnail fetch reads from the wiki's replies: the extension an image content type
// is saved with, the picture kind the wiki chose, the pause after a 429, and a reply body as a
// JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/http.h"
#include "support/json.h"

namespace zw::page {

// "png", "jpg", "svg", ... for an image content type; nothing for any other.
std::optional<std::string> image_extension(std::string_view content_type);

// The x-thumbnail-kind header when it is present, not empty and plain text; else "".
std::string thumbnail_kind_of(const ReplyHeaders& headers);

// Whole seconds to wait after a 429, from its Retry-After header: 2 when missing or not a whole
// number (a date included), 1 for 0, at most 30.
std::uint64_t thumbnail_retry_wait(const ReplyHeaders& headers);

// The bytes as a JSON value, or {"raw": text} (invalid UTF-8 shown lossily, an empty body too).
Json parse_json_or_raw(std::string_view bytes);

std::string not_an_image_error(std::string_view url, std::string_view type);

}  // namespace zw::page
