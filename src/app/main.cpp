// The process entry: standard descriptors made safe, then the start-up sequence. The exit
// flushes both streams and skips static destructors, so nothing races the report's thread.
#include <new>

#include "app/startup.h"
#include "output/output.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  (void)zw::platform::reopen_closed_std_fds();
  // A reader that went away (`| head`) makes a failed write, reported with status 1.
  zw::process::ignore_broken_pipe_signal();
  try {
    zw::output::exit_process(zw::cli::run_main(argc, argv));
  } catch (const std::bad_alloc&) {
    // The last line: whatever ran out of memory has unwound, so the error can still be told.
    zw::output::exit_with_error(zw::Error("out of memory: the command stopped before it finished"));
  }
}
