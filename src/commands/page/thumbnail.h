#pragma once
// `page thumbnail`'s reading of a saved picture: its size from its first bytes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zw::page {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The width and height of a PNG, WebP (lossy, lossless, extended) or JPEG; nothing for any other
// format or a header cut short. Every byte read is bounds-checked and the JPEG scan only moves on.
std::optional<PictureSize> picture_size(std::string_view bytes);

}  // namespace zw::page
