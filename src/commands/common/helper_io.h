#pragma once
// What the shared command helpers take from the process beside the client (the clock, standard
// error, one line of input, the output mode and the folders), so that tests hand in their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "output/output.h"
#include "platform/clock.h"
#include "support/error.h"

namespace zw {

// What the helpers take from the process beside the client: the sleeper of the retries,
// standard error for wait notes and prompts, one line of standard input, the output mode, and
// the folders a body path is judged against. Tests hand in their own.
struct HelperIo {
  platform::Clock* clock = nullptr;
  output::Sink* err = nullptr;
  // One line of standard input without its line end; empty at end of input.
  std::function<Result<std::string>()> read_line;
  bool json_mode = false;
  std::optional<std::filesystem::path> home;  // nothing when the home folder is unknown
  std::filesystem::path cwd;                  // relative paths are taken from here
};

// The real clock, standard error and input, JSON_MODE, $HOME (or the password database) and the
// working folder.
HelperIo process_helper_io();

}  // namespace zw
