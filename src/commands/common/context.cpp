/*
 * Builds the process's own context from the system clock, standard input, folders and working
 * directory, and turns a context into the narrower view the helpers take.
 */
#include "commands/common/context.h"

#include <system_error>
#include <utility>

#include "platform/stdin.h"

namespace zw::commands {

Context process_context(const ApiClient& client) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  return Context{
      .client = client,
      .clock = platform::system_clock(),
      .input = {.read_all = [](std::uint64_t max_bytes) { return platform::read_all_stdin_capped(max_bytes); },
                .read_line = [] { return platform::read_line_stdin(); }},
      .folders = platform::KnownFolders(),
      .cwd = std::move(cwd),
  };
}

HelperIo helper_io(const Context& context) {
  HelperIo io = process_helper_io();
  io.clock = &context.clock;
  io.read_line = context.input.read_line;
  // Emptied first, so a failed lookup leaves no home instead of the process's own, which may
  // differ from the context's.
  io.home.reset();
  if (Result<std::filesystem::path> home = context.folders.home()) io.home = std::move(*home);
  return io;
}

}  // namespace zw::commands
