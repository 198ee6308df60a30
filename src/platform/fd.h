#pragma once
// An owned file descriptor, and the path text used in messages.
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

// The whole file when it is a regular file (opened without blocking, so a FIFO never hangs);
// nothing when it cannot be opened or read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
// The same, with the reason when it fails: the system's error, or "not a regular file" (a FIFO,
// a device, a socket), which is refused without waiting on it.
Result<std::string> read_regular_file_bytes(const std::filesystem::path& path);

}  // namespace zw::platform
