#include "commands/page/thumbnail.h"

namespace zw::page {

namespace {

struct Bytes {
  std::string_view b;
  bool has(std::size_t n) const { return b.size() >= n; }  // bytes [0, n) exist
  std::uint32_t at(std::size_t i) const { return static_cast<unsigned char>(b[i]); }
  std::uint32_t be16(std::size_t i) const { return at(i) << 8 | at(i + 1); }
  std::uint32_t be32(std::size_t i) const { return be16(i) << 16 | be16(i + 2); }
  bool text_at(std::size_t i, std::string_view t) const { return has(i + t.size()) && b.substr(i, t.size()) == t; }
};

std::optional<PictureSize> webp_size(const Bytes& p) {
  if (!p.text_at(8, "WEBP") || !p.text_at(12, "VP8")) return std::nullopt;
  switch (p.b[15]) {
    case ' ':
      if (p.at(23) != 0x9D || p.at(24) != 0x01 || p.at(25) != 0x2A) return std::nullopt;
      return PictureSize{(p.at(26) + 256 * p.at(27)) & 0x3FFF, (p.at(28) + 256 * p.at(29)) & 0x3FFF};
    case 'L':
      if (p.at(20) != 0x2F) return std::nullopt;
      return PictureSize{1 + (p.at(21) + 256 * (p.at(22) & 0x3F)),
                         1 + (((p.at(22) + 256 * p.at(23) + 65536 * p.at(24)) >> 6) & 0x3FFF)};
    case 'X':
      return PictureSize{1 + (p.at(24) + 256 * p.at(25) + 65536 * p.at(26)),
                         1 + (p.at(27) + 256 * p.at(28) + 65536 * p.at(29))};
    default:
      return std::nullopt;
  }
}

std::optional<PictureSize> jpeg_size(const Bytes& p) {
  std::size_t i = 2;
  while (i < p.b.size()) {
    if (p.at(i) != 0xFF || !p.has(i + 2)) return std::nullopt;
    const std::uint32_t m = p.at(i + 1);
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (!p.has(i + 9)) return std::nullopt;
      return PictureSize{p.be16(i + 7), p.be16(i + 5)};
    }
    if (!p.has(i + 4)) return std::nullopt;
    i += 2 + p.be16(i + 2);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> picture_size(std::string_view bytes) {
  const Bytes p{bytes};
  if (p.has(24) && p.text_at(0, "\x89PNG\r\n\x1A\n") && p.text_at(12, "IHDR"))
    return PictureSize{p.be32(16), p.be32(20)};
  if (p.has(30) && p.text_at(0, "RIFF")) return webp_size(p);
  if (p.has(3) && p.at(0) == 0xFF && p.at(1) == 0xD8 && !p.text_at(0, "RIFF")) return jpeg_size(p);
  return std::nullopt;
}

}  // namespace zw::page
