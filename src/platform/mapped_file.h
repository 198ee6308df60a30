#pragma once
// A regular file mapped read-only into memory, with the size and modification time it had when
// it was opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace zw::platform {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// The size and modification time of the regular file at `path` (links followed).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Nothing when the file is missing, not a regular file, empty or cannot be mapped.
  static std::optional<MappedFile> open(const std::filesystem::path& path);

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zw::platform
