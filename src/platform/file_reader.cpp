/*
 * Reads whole files into memory under a caller's size cap and words the refusals. Both readers
 * compare the size from fstat with the cap before reading, then read up to one byte past the cap
 * and compare again, since a file can grow in between. read_own_file opens first and judges the
 * descriptor, while read_named_file judges the path first because it may have to block on a pipe.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <fmt/core.h>

#include "platform/fd.h"
#include "support/numbers.h"

namespace zw::platform {

namespace {

// Reads until the end or one byte past the cap, so a file that grew past it is told apart.
Result<std::string> read_past_cap(const OpenedFile& file, std::uint64_t cap) {
  // With a cap of 100, a result of 100 bytes is complete and one of 101 proves there was more. The
  // cap must be below the largest 64-bit value, or the sum wraps to 0.
  return read_at_most(file, cap + 1);
}

}  // namespace

// A larger unit is used only when it divides evenly, so no digits are lost: 1572864 gives "1536
// KiB" and 1500 gives "1500 bytes". The lower bounds keep 0 as "0 bytes".
std::string cap_size_text(std::uint64_t bytes) {
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

Error over_cap_error(std::string_view shown_path, std::uint64_t size, const ReadCap& cap) {
  // Rounds up in tenths of a MiB: 16777217 bytes, one over 16 MiB, is just above 160 tenths,
  // becomes 161 and shows as 16.1.
  Error error = Error::format("{} is {} MB; {} cap at {}; nothing was sent", shown_path,
                              numbers::fixed(std::ceil(static_cast<double>(size) * 10 / static_cast<double>(kMiB)) / 10, 1), cap.kind,
                              cap_size_text(cap.bytes));
  error.set_sys_errno(EFBIG);
  return error;
}

// A pipe has no total size to report and reading stops one byte past the cap, so the text can only
// say "more than".
Error stream_over_cap_error(std::string_view shown_path, const ReadCap& cap) {
  Error error = Error::format("{} is more than {}; {} cap at {}; nothing was sent", shown_path,
                              cap_size_text(cap.bytes), cap.kind, cap_size_text(cap.bytes));
  error.set_sys_errno(EFBIG);
  return error;
}

std::string_view non_file_word(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, const ReadCap& cap) {
  const std::string shown = path_text(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    // Only ENOENT counts as absent; a file that exists but may not be opened stays an error.
    if (err == ENOENT) return std::optional<std::string>();
    return Error::from_errno(err, shown);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno, shown);
  if (!S_ISREG(st.st_mode)) return Error::format("{} is {}, not a regular file", shown, non_file_word(st.st_mode));
  OpenedFile file{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
  if (file.size > cap.bytes) return over_cap_error(shown, file.size, cap);
  std::string bytes = ZW_TRY(read_past_cap(file, cap.bytes).context("reading {}", shown));
  if (bytes.size() > cap.bytes) return over_cap_error(shown, bytes.size(), cap);
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_named_file(const std::filesystem::path& path, const ReadCap& cap) {
  const std::string shown = path_text(path);
  // The type is judged before the open, so a device or folder is never opened and only a pipe the
  // user named is waited on (its writer may not have opened it yet).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error::from_errno(errno);
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!pipe && !S_ISREG(st.st_mode)) return Error::format("{}, not a file", non_file_word(st.st_mode));
  if (!pipe && static_cast<std::uint64_t>(st.st_size) > cap.bytes)
    return over_cap_error(shown, static_cast<std::uint64_t>(st.st_size), cap);
  // A pipe is opened blocking, because a non-blocking read with no writer yet would look like an
  // empty file. Otherwise O_NONBLOCK stays, so a FIFO put at the path after the stat cannot hang
  // the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (pipe ? 0 : O_NONBLOCK)));
  if (!fd) return Error::from_errno(errno);
  // Overwrites `st`, so the checks from here on describe the opened file and not what the path
  // named earlier.
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Error::format("{}, not a file", non_file_word(st.st_mode));
  // A pipe gets size 0 and passes the next check; only the bounded read limits it.
  OpenedFile file{std::move(fd), static_cast<std::uint64_t>(S_ISREG(st.st_mode) ? st.st_size : 0)};
  if (file.size > cap.bytes) return over_cap_error(shown, file.size, cap);
  std::string bytes = ZW_TRY(read_past_cap(file, cap.bytes));
  if (bytes.size() > cap.bytes)
    return S_ISREG(st.st_mode) ? over_cap_error(shown, bytes.size(), cap) : stream_over_cap_error(shown, cap);
  return bytes;
}

}  // namespace zw::platform
