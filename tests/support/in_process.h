#pragma once
// Runs a handler in-process with the process's printers on memory sinks, and gives what a parent
// process would see of it: the exit status the start-up would end with and both streams.
#include <string>
#include <type_traits>
#include <utility>

#include "output/output.h"
#include "support/error.h"
#include "support/process_settings.h"

namespace zw::test {

struct InProcessResult {
  int status = -1;
  std::string out, err;
};

// `handler` gives Result<int>, or Result<void> for a handler with no status of its own (0 when it
// returns).
template <class Handler>
InProcessResult run_in_process(bool json_mode, Handler&& handler) {
  output::MemorySink out, err;
  const bool saved_mode = settings::json_mode();
  settings::set_json_mode(json_mode);
  InProcessResult r;
  {
    output::StreamCapture capture(out, err);
    auto result = handler();
    if constexpr (std::is_same_v<decltype(result), Result<void>>) {
      r.status = output::finish(result ? Result<int>(0) : Result<int>(std::move(result).error()));
    } else {
      r.status = output::finish(result);
    }
  }
  settings::set_json_mode(saved_mode);
  r.out = std::move(out.text);
  r.err = std::move(err.text);
  return r;
}

}  // namespace zw::test
