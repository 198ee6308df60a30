#pragma once
// What the thumbnail fetch reads from the wiki's replies: the extension an image content type
// is saved with, the picture kind the wiki chose, the pause after a 429, and a reply body as a
// JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "client/http.h"
#include "platform/clock.h"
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

// Past this a picture question's or a picture's reply is given up: every picture stays in
// memory until all fetches end, and real thumbnails are far smaller.
inline constexpr std::uint64_t kThumbnailMaxBytes = 32ull * 1024 * 1024;

// The wiki named a picture (and, unless only the URL was asked for, sent an image).
struct ThumbnailFetched {
  std::string reference;
  std::string url;
  std::string kind;
  std::string content_type;  // as received; empty when only the URL was asked for
  std::string bytes;
};
// A reply of the wiki with a failing status.
struct ThumbnailRefused {
  std::string reference;
  Json body;
  std::uint16_t status = 0;
};
// Anything else that went wrong; `message` is the whole error chain.
struct ThumbnailFailed {
  std::string reference;
  std::string message;
};
using ThumbnailOutcome = std::variant<ThumbnailFetched, ThumbnailRefused, ThumbnailFailed>;

// GET of `target` (a path under the wiki or an absolute URL on it) with the token, following
// redirects or not. A 429 is waited out on `clock` twice; the third reply is returned as it is.
Result<BytesReply> download_thumbnail(const ApiClient& client, ApiPath target, bool follow_redirects,
                                      platform::Clock& clock);

// One page's picture: located on the wiki, then downloaded unless only the URL is wanted.
// Never fails: every error becomes ThumbnailFailed.
ThumbnailOutcome fetch_page_thumbnail(const ApiClient& client, std::string_view reference, bool square, bool url,
                                      platform::Clock& clock);

}  // namespace zw::page
