#pragma once
// The one reader of a file the user names or owns. Every read states its kind: the cap that
// bounds it, and the name the refusal gives it. Nothing is read from a file over its cap by its
// size, and a read never blocks on something that is not a file unless the user named a pipe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw::platform {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The bound of one kind of file and how the refusal names it ("bodies", "lists and CSV files").
struct ReadCap {
  std::string_view kind;
  std::uint64_t bytes = 0;
};

// "16 MiB", "64 KiB", "100 bytes".
std::string cap_size_text(std::uint64_t bytes);
// "{path} is {n} MB; {kind} cap at {cap}; nothing was sent" (n in MiB, one decimal, rounded up so
// a file just over the cap never reads as the cap). Both
// refusals carry EFBIG as their errno, so a caller that passes over unreadable files can tell them.
Error over_cap_error(std::string_view shown_path, std::uint64_t size, const ReadCap& cap);
// "{path} is more than {cap}; {kind} cap at {cap}; nothing was sent": a stream that went past it.
Error stream_over_cap_error(std::string_view shown_path, const ReadCap& cap);

// What stands at a path when it is no file: "a folder", "a device", "a FIFO", "a socket".
std::string_view non_file_word(unsigned mode);

// A file the program opens on its own (a record, a stamp, an index, the host file, a certificate
// bundle): a regular file only, opened without blocking, so a FIFO, device or folder is refused
// ("{path} is a FIFO, not a regular file") before any read. Nothing when it does not exist; a
// file over the cap is refused with the cap's text.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& path, const ReadCap& cap);

// A file named on the command line: a regular file, or a pipe (a FIFO, or the shell's `<(cmd)`)
// read as a stream under the same cap. A folder or device is refused naming it ("{path} is a
// folder, not a file"); a missing file gives the system's reason after the path.
Result<std::string> read_named_file(const std::filesystem::path& path, const ReadCap& cap);

}  // namespace zw::platform
