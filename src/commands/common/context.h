#pragma once
// What a command's entry takes from the process: the client, the clock, standard input, the home
// folder (with the program's folders under it) and the working folder. The start-up makes one per
// run; a test makes its own, with a fixed clock, an input of its choosing and temporary folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "config/config.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw::commands {

// Standard input: all of it (stopping once more than `max_bytes` were read, so the caller can
// tell), or one line without its line end.
struct StandardInput {
  static constexpr std::uint64_t kNoCap = static_cast<std::uint64_t>(-1) - 1;
  std::function<Result<std::string>(std::uint64_t max_bytes)> read_all;
  std::function<Result<std::string>()> read_line;
};

struct Context {
  const ApiClient& client;
  platform::Clock& clock;
  StandardInput input;
  platform::KnownFolders folders;  // home() and the program's folders under it
  std::filesystem::path cwd;       // empty when the working folder cannot be read
  // The configuration the client was built from; null for a command that sends nothing.
  const zw::Config* config = nullptr;
  // The command line holds the root `--json` (the environment's JSON mode not counted).
  bool root_json = false;
};

// The process's own: the system clock, the real standard input, $HOME (or the password database)
// and the working folder.
Context process_context(const ApiClient& client);

// The helpers' view of the context: its clock, input line and home and working folders, with
// standard error and the output mode of the process.
HelperIo helper_io(const Context& context);

}  // namespace zw::commands
