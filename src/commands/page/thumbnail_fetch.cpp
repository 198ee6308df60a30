/*
 * Asks the wiki which picture stands for a page and, unless only its URL is wanted, downloads that
 * picture. The first request does not follow redirects, because the picture's address is read from
 * the location header; the second one follows them and brings the bytes. Both go through
 * download_thumbnail, which waits and retries when the wiki answers 429. Problems come back as
 * outcomes: a refusal keeps the wiki's status and body, and a failure keeps a message, so one
 * page's trouble need not stop the others.
 */
#include "commands/page/thumbnail_fetch.h"

#include <algorithm>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/page_ref.h"
#include "client/url.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Drops the parameters after ';', trims and lower-cases: "Image/JPEG; q=1" gives "jpg",
// "image/png" gives "png" and "text/html" gives nothing.
std::optional<std::string> image_extension(std::string_view content_type) {
  std::string type(utf8::trim(content_type.substr(0, content_type.find(';'))));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  constexpr std::string_view kImage = "image/";
  if (!type.starts_with(kImage)) return std::nullopt;
  const std::string subtype = type.substr(kImage.size());
  if (subtype.empty()) return std::nullopt;
  if (subtype == "jpeg" || subtype == "pjpeg") return "jpg";
  if (subtype == "x-icon" || subtype == "vnd.microsoft.icon") return "ico";
  if (subtype == "svg+xml") return "svg";
  // The subtype comes from the reply and ends up in a file name, so only ASCII letters and digits
  // pass.
  if (std::all_of(subtype.begin(), subtype.end(), ascii_alnum)) return subtype;
  return std::nullopt;
}

std::string thumbnail_kind_of(const ReplyHeaders& headers) {
  const auto kind = headers.captured("x-thumbnail-kind");
  return kind ? std::string(*kind) : std::string();
}

// An absent or unreadable header means 2 seconds. The rest is held between 1 and 30, so 0 becomes
// 1 and 120 becomes 30.
std::uint64_t thumbnail_retry_wait(const ReplyHeaders& headers) {
  const auto header = headers.captured("retry-after");
  if (!header) return 2;
  const auto seconds = parse_retry_after(*header);
  if (!seconds) return 2;
  return std::clamp<std::uint64_t>(*seconds, 1, 30);
}

// A reply that is not JSON is wrapped under "raw", so callers get a Json value either way. Invalid
// UTF-8 is decoded with loss before parsing.
Json parse_json_or_raw(std::string_view bytes) {
  std::string text = utf8::is_valid(bytes) ? std::string(bytes) : utf8::decode_lossy(bytes);
  if (auto parsed = json::parse(text)) return std::move(*parsed);
  Json raw = Json::object();
  raw["raw"] = std::move(text);
  return raw;
}

std::string not_an_image_error(std::string_view url, std::string_view type) {
  return fmt::format("{} answered {} instead of an image; nothing was saved", url, type);
}

// Sends at most three requests and waits after the first and second 429. A third 429 is returned
// as an ordinary reply for the caller to judge, while a request error returns at once.
Result<BytesReply> download_thumbnail(const ApiClient& client, ApiPath target, bool follow_redirects,
                                      platform::Clock& clock) {
  for (int attempt = 1;; ++attempt) {
    auto reply = ZW_TRY(client.get_bytes_via(follow_redirects, target, {}, kThumbnailMaxBytes));
    if (reply.status != 429 || attempt >= 3) return reply;
    clock.sleep_for(std::chrono::seconds(thumbnail_retry_wait(reply.headers)));
  }
}

namespace {


}  // namespace

ThumbnailOutcome fetch_page_thumbnail(const ApiClient& client, std::string_view reference, bool square, bool url,
                                      platform::Clock& clock) {
  const std::string given(reference);
  const std::string canonical = canonical_page_ref(client, reference);
  auto failed = [&](const Error& e) -> ThumbnailOutcome { return ThumbnailFailed{given, e.text()}; };

  // Without a '/' there is no owner and slug to ask a thumbnail for. The page itself is requested
  // so that the wiki's own refusal can be reported; a 2xx answer still ends as a failure.
  if (canonical.find('/') == std::string::npos) {
    auto path = request_path("GET", {"/api/pages/", page_segments(canonical)});
    if (!path) return failed(path.error());
    auto looked = client.request("GET", *path);
    if (!looked) return failed(looked.error());
    if (!is_2xx(looked->status)) return ThumbnailRefused{canonical, std::move(looked->body), looked->status};
    return ThumbnailFailed{given, fmt::format("{} did not resolve to a page", canonical)};
  }

  auto path = request_path("GET", {"/api/pages/", page_segments(canonical), "/thumbnail"});
  if (!path) return failed(path.error());
  auto question = download_thumbnail(
      client, path->with_query(square ? PathQuery("?kind=square") : PathQuery("")), false, clock);
  if (!question) return failed(question.error());
  const std::uint16_t status = question->status;
  // Only a 3xx gets past these two tests, since the picture is named by a redirect.
  if (status >= 400) return ThumbnailRefused{canonical, parse_json_or_raw(question->body), status};
  if (status < 300)
    return ThumbnailFailed{given,
                           fmt::format("the wiki answered {} instead of naming a picture for {}", status, canonical)};
  const auto location = question->headers.captured("location");
  if (!location || location->empty())
    return ThumbnailFailed{given, fmt::format("the wiki named no picture for {}", canonical)};
  // build_url refuses a picture on another origin: nothing is sent there.
  auto picture = build_url(client.base_url(), *location);
  if (!picture) return failed(picture.error());
  std::string kind = thumbnail_kind_of(question->headers);
  // Type and bytes stay empty here, so save_thumbnail must be called with the same url flag or it
  // would write an empty file.
  if (url) return ThumbnailFetched{canonical, picture->text, std::move(kind), {}, {}};

  auto got = download_thumbnail(client, ApiPath::handed_back_by_wiki(picture->text), true, clock);
  if (!got) return failed(got.error());
  if (!is_2xx(got->status)) return ThumbnailRefused{canonical, parse_json_or_raw(got->body), got->status};
  const auto type = got->headers.captured("content-type");
  std::string content_type = type ? std::string(*type) : std::string();
  // A text page answered with status 200 is stopped here rather than saved as a picture.
  if (!image_extension(content_type))
    return ThumbnailFailed{given,
                           not_an_image_error(picture->text, content_type.empty() ? "no content type" : content_type)};
  return ThumbnailFetched{canonical, picture->text, std::move(kind), std::move(content_type), std::move(got->body)};
}

}  // namespace zw::page
