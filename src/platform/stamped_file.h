#pragma once
// A regular file read in pieces while its stamp is watched, so that what is sent from it can be
// checked against the file that was looked at before; and what stat says of a path.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>

#include "platform/fd.h"
#include "platform/real_path.h"
#include "support/error.h"

namespace zw::platform {

// A regular file opened for reading (without blocking), with the stamp fstat gave on it.
struct StampedFile {
  UniqueFd fd;
  FileStamp stamp;
};
// Fails with the system's reason, or "not a regular file".
Result<StampedFile> open_stamped(const std::filesystem::path& path);
// The stamp fstat gives on `fd` now.
Result<FileStamp> stamp_now(int fd);
// Up to `room` bytes from the current position (an interrupted read is tried again); 0 at the end.
Result<std::size_t> read_some(int fd, char* into, std::size_t room);

// What stat(2) says of a path, its links followed; the system's errno on failure.
Result<struct stat> stat_of(const std::filesystem::path& path);
// The same of the name itself (lstat(2)): a link is not followed.
Result<struct stat> link_stat_of(const std::filesystem::path& path);

}  // namespace zw::platform
