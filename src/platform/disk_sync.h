#pragma once
// Every flush to disk goes through here: records and settings are flushed before their rename,
// working-copy files and downloads are not, and the count lets a test see which is which.
#include <cstdint>

namespace zw::platform {

// fsync of `fd`, again when interrupted: 0, or the errno of the failure.
int sync_to_disk(int fd);

// The flushes this process has asked for so far.
std::uint64_t disk_sync_count();

}  // namespace zw::platform
