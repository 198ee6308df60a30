#pragma once
// An owned file descriptor, and the path text used in messages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/error.h"

namespace zw::platform {

// Closes its descriptor when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (if any) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and reports the close result (errno on failure, 0 on success).
  int close_checked();

 private:
  int fd_ = -1;
};

// A path as shown in messages: its bytes decoded lossily, so odd names never break output.
std::string path_text(const std::filesystem::path& p);

// The process's current umask, read without changing it for longer than the call.
unsigned current_umask();

// A file's device and inode (of the name itself, not a link's target): two names that are one
// file, as a disk that folds case makes them, have the same.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The whole file when it is a regular file (opened without blocking, so a FIFO never hangs);
// nothing when it cannot be opened or read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
// The same, bounded: nothing when the file holds more than `max_bytes` (at most max_bytes + 1
// bytes are read to tell).
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file opened for reading (links followed, without blocking) and its size at the
// time of opening.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
// Fails with the system's message, or "not a regular file" for a folder, FIFO or device (nothing
// is read from those).
Result<OpenedFile> open_regular_file(const std::filesystem::path& path);
// Reads from the current position until the end or until `max_bytes` bytes have been read.
Result<std::string> read_at_most(const OpenedFile& file, std::uint64_t max_bytes);

// The whole file as bytes. Opened without blocking; anything fstat does not call a regular file
// fails with "not a regular file" (so a FIFO never hangs), more than `max_bytes` with "the file
// is larger than {} bytes". A system failure keeps its errno.
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::optional<std::uint64_t> max_bytes = {});

// The same, as UTF-8 text: bytes that are not UTF-8 fail with "the file is not valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path,
                                   std::optional<std::uint64_t> max_bytes = {});

}  // namespace zw::platform
