/*
 * Flushes descriptors with fsync and counts the requests; relaxed ordering is enough because no
 * other data depends on the counter.
 */
#include "platform/disk_sync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zw::platform {

namespace {
std::atomic<std::uint64_t> g_syncs{0};
}  // namespace

int sync_to_disk(int fd) {
  // Counted before the loop, so retries after EINTR still add up to one flush.
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

std::uint64_t disk_sync_count() { return g_syncs.load(std::memory_order_relaxed); }

}  // namespace zw::platform
