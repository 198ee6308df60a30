#pragma once
// The digest and size that a local package build vouches for. A single file counts as its own
// bytes; a folder becomes a gzip-compressed tar archive with fixed metadata and a fixed member
// order, so builders that produced the same files get the same bytes. The archive is streamed
// through the digest: nothing is written and memory does not grow with the output.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

struct PackedOutput {
  std::string sha256;  // 64 lower-case hexadecimal digits, no prefix
  std::uint64_t bytes = 0;

  bool operator==(const PackedOutput&) const = default;
};

// Reads `path` (a file, or a folder followed when it is a link) and returns the digest and
// length of the file, or of the folder's gzip-compressed archive.
Result<PackedOutput> pack_build_output(const std::filesystem::path& path);

// One 512-byte member header of that archive: a regular file named `name` (at most 100 bytes,
// else "name longer than 100 bytes" with the context "tar path {name}") of `size` bytes, mode
// 0644, owners and time zero. Sizes of 2^33 and more are written in base-256.
Result<std::array<unsigned char, 512>> build_output_tar_header(std::string_view name, std::uint64_t size);

}  // namespace zw
