#pragma once
// Zip archives (the wiki's repository archives): the program's own walk of the central directory
// (end record and ZIP64 end record), stored and deflated entries streamed through zlib. Every
// count, size and offset an archive declares is checked against the archive's length before
// anything is allocated or read.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace zw::zip {

// Random access to the archive's bytes: a file or a buffer in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `n` bytes at `offset`; the caller has checked the range against size().
  virtual Result<void> read_at(std::uint64_t offset, char* out, std::size_t n) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(std::uint64_t offset, char* out, std::size_t n) const override;

 private:
  std::string_view bytes_;
};

class FileSource final : public Source {
 public:
  FileSource(FileSource&& o) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;
  static Result<FileSource> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  Result<void> read_at(std::uint64_t offset, char* out, std::size_t n) const override;

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct Entry {
  std::string name;  // the stored name, raw bytes
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  // Stored names ending in "/" or "\" are folders.
  bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The central directory, in its order.
Result<std::vector<Entry>> read_central_directory(const Source& source);

// Streams an entry's content to `sink` in pieces of at most 64 KiB; inflation stops at the
// declared size, and size and CRC-32 must match. When `open_failed` is given it tells whether a
// failure came from opening the entry (local header out of range, encryption, an unknown method)
// rather than from its content or the sink.
Result<void> stream_entry(const Source& source, const Entry& entry,
                          const std::function<Result<void>(std::string_view)>& sink, bool* open_failed = nullptr);

// The path under the target that a stored name stands for, as "/"-joined components: "/" and
// "\" both separate; a leading drive ("C:") or root is dropped; "." goes; ".." removes the last
// kept component. Nothing when ".." would climb above the target, or when the name would not come
// back the same (is_round_trip_name: a NUL or other control character, a double quote, bytes that
// are not UTF-8).
std::optional<std::string> enclosed_name(std::string_view stored);

// True when the file starts with "PK", has at least 22 bytes and holds the end-record signature
// in its last 67,584 bytes. Reads only those bytes.
bool is_complete_zip(const std::filesystem::path& path);
// The same verdict over bytes in memory.
bool is_complete_zip_bytes(std::string_view bytes);

// The most an extraction may write: `ratio` times the archive's own size, and never less than
// `floor_bytes`. An honest repository compresses far less than a hundredfold; a small archive of
// zeros that would fill the disk does not get past the floor.
struct ExtractLimit {
  std::uint64_t floor_bytes = std::uint64_t{1} << 30;
  std::uint64_t ratio = 100;
  std::uint64_t bytes_for(std::uint64_t archive_bytes) const;
};

struct ExtractOptions {
  ExtractLimit limit{};
  // For the command that owns the target (clone): the temporaries of these suffixes that a
  // killed run left are removed from each folder the extraction writes.
  std::vector<std::string> sweep_suffixes{};
};

// Extracts every entry of the archive into `target` (created with its parents): folders and
// plain files only, no modes, times or links. An archive whose files together declare more than
// the limit is refused before anything is written. No folder on the way and no file name is
// followed when it is a symbolic link: such an entry stops the extraction. Each file is written
// beside its destination and renamed over it only once whole and matching its size and CRC-32.
// Stops at the first error; files written before stay. Returns the number of files written.
Result<std::uint64_t> extract_zip_archive(const std::filesystem::path& zip, const std::filesystem::path& target,
                                          const ExtractOptions& options = {});
// The same over bytes in memory (the fuzzing entry point).
Result<std::uint64_t> extract_zip_bytes(std::string_view bytes, const std::filesystem::path& target,
                                        const ExtractOptions& options = {});
Result<std::uint64_t> extract_zip_source(const Source& source, const std::filesystem::path& target,
                                         const ExtractOptions& options = {});

// The suffix of the extraction's temporary files.
inline constexpr std::string_view kExtractSuffix = "part";

}  // namespace zw::zip
