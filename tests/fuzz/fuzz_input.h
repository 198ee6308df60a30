#pragma once
// Shared by the fuzz targets: the input as text, and split into fields at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zw::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Up to `max` fields; the last one takes the rest of the input.
inline std::vector<std::string_view> fields(std::string_view all, std::size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    auto cut = all.find('\0');
    if (cut == std::string_view::npos) break;
    out.push_back(all.substr(0, cut));
    all.remove_prefix(cut + 1);
  }
  out.push_back(all);
  while (out.size() < max) out.emplace_back();
  return out;
}

// A broken promise of the parser: abort so libFuzzer keeps the input.
inline void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace zw::fuzz
