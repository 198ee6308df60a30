/*
 * Reads the text named on a command line from a file or standard input. Both routes are held to
 * the caller's size cap and then meet in one UTF-8 check. That check hands the text back unchanged
 * or names the line of the first bad byte.
 */
#include "commands/common/input_text.h"

#include <filesystem>

#include <fmt/core.h>

#include "platform/stdin.h"
#include "support/utf8.h"

namespace zw {

namespace {

// The line (from 1) that holds the first byte where `text` stops being UTF-8; none when it is valid.
std::optional<std::size_t> first_invalid_line(std::string_view text) {
  if (utf8::is_valid(text)) return std::nullopt;
  std::size_t line = 1;
  // For "a\nb\xff" the newline raises line to 2, then the decode of \xff fails and 2 is returned.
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

}  // namespace

Result<std::string> read_input_text(std::string_view arg, const platform::ReadCap& cap,
                                    const InputTextOptions& options) {
  if (arg == "-" && options.dash_reads_stdin) {
    std::string text = options.read_stdin ? ZW_TRY(options.read_stdin()) : ZW_TRY(platform::read_all_stdin_capped(cap.bytes));
    // An injected reader is never told the cap, so the size is checked here too; text of exactly
    // cap.bytes passes.
    if (text.size() > cap.bytes) return platform::stream_over_cap_error("standard input", cap);
    return check_utf8(std::move(text));
  }
  std::string text = ZW_TRY(platform::read_named_file(std::filesystem::path(std::string(arg)), cap));
  return check_utf8(std::move(text));
}

}  // namespace zw
