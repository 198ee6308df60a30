#include "commands/common/input_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "platform/fd.h"
#include "platform/stdin.h"
#include "support/utf8.h"

namespace zw {

namespace {

Error system_error_now() { return Error::from_errno(errno); }

// The line (from 1) that holds the first byte where `text` stops being UTF-8; none when it is valid.
std::optional<std::size_t> first_invalid_line(std::string_view text) {
  if (utf8::is_valid(text)) return std::nullopt;
  std::size_t line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    const std::optional<char32_t> c = utf8::next_scalar(text, pos);
    if (!c) return line;
    if (*c == U'\n') ++line;
    if (pos == before) return line;
  }
  return line;
}

Result<std::string> check_utf8(std::string text) {
  if (auto line = first_invalid_line(text)) return Error(fmt::format("not valid UTF-8 at line {}", *line));
  return text;
}

Result<std::string> read_capped(int fd, const InputTextOptions& options) {
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_now();
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (options.max_bytes && text.size() > *options.max_bytes) return Error(options.too_large);
  }
}

}  // namespace

Result<std::string> read_input_text(std::string_view arg, const InputTextOptions& options) {
  if (arg == "-" && options.dash_reads_stdin) {
    std::string text = options.read_stdin ? ZW_TRY(options.read_stdin()) : ZW_TRY(platform::read_all_stdin());
    if (options.max_bytes && text.size() > *options.max_bytes) return Error(options.too_large);
    return check_utf8(std::move(text));
  }
  const std::string path(arg);
  // Judge the type before opening, so a device or folder is never opened (or waited on).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return system_error_now();
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Error("not a regular file or FIFO");
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return system_error_now();
  if (::fstat(fd.get(), &st) != 0) return system_error_now();
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return Error("not a regular file or FIFO");
  std::string text = ZW_TRY(read_capped(fd.get(), options));
  return check_utf8(std::move(text));
}

}  // namespace zw
