#include "commands/page/thumbnail_fetch.h"

#include <algorithm>

#include <fmt/core.h>

#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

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
  if (std::all_of(subtype.begin(), subtype.end(), ascii_alnum)) return subtype;
  return std::nullopt;
}

std::string thumbnail_kind_of(const ReplyHeaders& headers) {
  const auto kind = headers.captured("x-thumbnail-kind");
  return kind ? std::string(*kind) : std::string();
}

std::uint64_t thumbnail_retry_wait(const ReplyHeaders& headers) {
  const auto header = headers.captured("retry-after");
  if (!header) return 2;
  const auto seconds = parse_retry_after(*header);
  if (!seconds) return 2;
  return std::clamp<std::uint64_t>(*seconds, 1, 30);
}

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

}  // namespace zw::page
