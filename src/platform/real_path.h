#pragma once
// Where a path really is: the one test of "inside a folder, through every link" that every road
// out of the machine (push, pack, brand) and every write into a package folder asks.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw::platform {

// The real path of an existing path: every link resolved, "." and ".." gone.
std::optional<std::string> real_path(const std::filesystem::path& path);

// Whether the real path `path` lies below the real folder `folder`, or is the folder itself when
// `or_same`.
bool real_path_inside(std::string_view folder, std::string_view path, bool or_same = true);

// Whether the existing `path`, through its links, lies inside the existing folder `folder` (both
// resolved here). Nothing resolves: false.
bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The first link among the leading components of the relative `path` below `folder` (each prefix
// in turn, `path` itself last) whose real path lies outside the real folder `folder`, as that
// prefix joined to `folder`; nothing when none does. A component that cannot be looked at ends the
// search (the caller's own reading reports it).
std::optional<std::filesystem::path> link_leading_outside(const std::filesystem::path& folder,
                                                          const std::filesystem::path& path);

// What fstat says of a file that a change of its bytes always changes: its identity, size, and
// modification and change times to the nanosecond.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
};
FileStamp file_stamp(const struct stat& st);
bool same_stamp(const FileStamp& a, const FileStamp& b);

// A whole regular file read, with the stamps fstat gives on its descriptor before and after.
struct StampedRead {
  std::string bytes;
  FileStamp before;
  FileStamp after;
};
// `between` runs after the first fstat and before the read (a seam for tests).
Result<StampedRead> read_stamped(const std::filesystem::path& path, const std::function<void()>& between = {});

}  // namespace zw::platform
