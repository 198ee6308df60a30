/*
 * Answers where a path really leads and reads files together with evidence of whether they
 * changed. Containment is decided on resolved paths, as text, one whole component at a time. Files
 * are opened once and then examined through that descriptor, so the type check, the stamps and the
 * bytes concern the same file even if the path is replaced meanwhile. A caller compares two stamps
 * with same_stamp to detect a change.
 */
#include "platform/real_path.h"

#include "platform/stamped_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/fd.h"

namespace zw::platform {

// realpath allocates the result with malloc, so it is copied into a string and released with free.
std::optional<std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool real_path_inside(std::string_view folder, std::string_view path, bool or_same) {
  if (path == folder) return or_same;
  if (folder == "/") return path.starts_with('/');
  // The slash check stops at a component border: for folder "/a/b", "/a/b/c" has '/' at index 4
  // and is inside, while "/a/bc" has 'c' there and is not. The root is handled above because it
  // already ends in a slash.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool resolves_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto root = real_path(folder);
  auto real = real_path(path);
  return root && real && real_path_inside(*root, *real);
}

// Walks `path` one component at a time: for "x/y" it looks at folder/x, then folder/x/y. A link
// that stays inside is accepted and the walk goes on through it.
std::optional<std::filesystem::path> link_leading_outside(const std::filesystem::path& folder,
                                                          const std::filesystem::path& path) {
  std::optional<std::string> root;
  std::filesystem::path at = folder;
  for (const auto& part : path) {
    at /= part;
    if (part == "." || part == ".." || part.empty()) continue;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) continue;
    // The folder is resolved at the first link met and reused for later ones, so a path without
    // links needs no resolving.
    if (!root) root = real_path(folder);
    auto real = real_path(at);
    // A dangling link, or one that cannot be resolved, leads nowhere the caller may read.
    if (!root || !real || !real_path_inside(*root, *real)) return at;
  }
  return std::nullopt;
}

FileStamp file_stamp(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// The times are compared in seconds and nanoseconds, so two writes within the same second can
// still differ.
bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

Result<StampedRead> read_stamped(const std::filesystem::path& path, const std::function<void()>& between) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type check below then rejects both.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  StampedRead out;
  out.before = file_stamp(st);
  if (between) between();
  // The size is only a hint for the allocation. The loop reads to end of file, so a file that
  // grows or shrinks meanwhile is taken as found.
  out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  out.after = file_stamp(st);
  return out;
}

Result<StampedFile> open_stamped(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return StampedFile{std::move(fd), file_stamp(st)};
}

Result<FileStamp> stamp_now(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::from_errno(errno);
  return file_stamp(st);
}

// Returns after one successful read, which may be shorter than `room`; with a non-zero `room`, 0
// means end of file.
Result<std::size_t> read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Result<struct stat> stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
  return st;
}

// Describes a link itself, where stat_of describes what it points to.
Result<struct stat> link_stat_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::from_errno(errno);
  return st;
}

}  // namespace zw::platform
