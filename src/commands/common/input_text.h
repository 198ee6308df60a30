#pragma once
// The one reader of a text the user hands a command: a file named on the command line, or
// standard input for "-".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace zw {

struct InputTextOptions {
  // "-" reads standard input; when false, "-" is a file named "-".
  bool dash_reads_stdin = true;
  // Standard input's reader (closed input reads as empty text); defaults to the process's own.
  std::function<Result<std::string>()> read_stdin;
  // A file that gives more bytes than this fails with `too_large` as its whole message.
  std::optional<std::uint64_t> max_bytes;
  std::string too_large;
};

// The whole text of `arg`: standard input, a regular file or a FIFO read to its end. Anything
// else fails with "not a regular file or FIFO"; a failed open or read gives the system's error;
// bytes that are not UTF-8 fail with "not valid UTF-8 at line {n}" (lines count from 1).
// The caller adds the context that names the path.
Result<std::string> read_input_text(std::string_view arg, const InputTextOptions& options = {});

}  // namespace zw
