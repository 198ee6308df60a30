#pragma once
// The one reader of a text the user hands a command: a file named on the command line, or
// standard input for "-". Every caller names its kind of file, whose cap bounds the read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_reader.h"
#include "support/error.h"

namespace zw {

// The caps of the texts users hand commands, as the help and the README state them.
inline constexpr platform::ReadCap kBodyCap{"bodies", 16 * platform::kMiB};             // bodies, notes, comments
inline constexpr platform::ReadCap kListCap{"lists and CSV files", 64 * platform::kMiB};  // refs, merges, lookups
inline constexpr platform::ReadCap kJsonInputCap{"JSON inputs", 16 * platform::kMiB};    // facts, settings
inline constexpr platform::ReadCap kBomCap{"BOM files", 16 * platform::kMiB};
inline constexpr platform::ReadCap kLookupFileCap{"lookup files", 16 * platform::kMiB};
inline constexpr platform::ReadCap kPrFileCap{"PR files", 16 * platform::kMiB};
// The same as an image attachment's, which is what the wiki takes.
inline constexpr platform::ReadCap kHeroImageCap{"hero images", 10 * platform::kMiB};

struct InputTextOptions {
  // "-" reads standard input; when false, "-" is a file named "-".
  bool dash_reads_stdin = true;
  // Standard input's reader (closed input reads as empty text); defaults to the process's own.
  std::function<Result<std::string>()> read_stdin;
};

// The whole text of `arg`: standard input, a regular file, or a pipe read to its end, none of
// them past `cap` (a regular file over it is refused by its size before any byte is read, with
// the cap's text). A folder or device fails with "a folder, not a file" (or "a device"...); a
// failed open or read gives the system's error; bytes that are not UTF-8 fail with "not valid
// UTF-8 at line {n}" (lines count from 1). The caller adds the context that names the path.
Result<std::string> read_input_text(std::string_view arg, const platform::ReadCap& cap,
                                    const InputTextOptions& options = {});

}  // namespace zw
