#pragma once
// Builds zip archives for tests: stored and deflated entries, raw byte names, link entries,
// ZIP64 records and lying sizes on request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zw::test {

struct ZipItem {
  std::string name;  // raw bytes
  std::string content = {};
  bool deflate = false;
  bool link = false;  // a Unix symbolic link entry; `content` is the link target
  std::optional<std::uint64_t> declared_size = std::nullopt;  // overrides the uncompressed size in the directory
  std::optional<std::uint32_t> declared_crc = std::nullopt;
  std::uint16_t method_override = 0xFFFF;
  std::uint16_t flags = 0;
};

struct ZipOptions {
  bool zip64 = false;  // write ZIP64 end records and extra fields
  std::optional<std::uint64_t> declared_entries = std::nullopt;
  std::optional<std::uint64_t> declared_cd_offset = std::nullopt;
};

std::string make_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

}  // namespace zw::test
