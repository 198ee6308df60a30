#pragma once
// `part`: single part requests, BOM batches, candidates, status, and batches opened, closed and
// listed, against the wiki's part factory.
#include <functional>
#include <string>

#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "commands/part/part_args.h"
#include "output/output.h"
#include "platform/folders.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::part {

// What the handler takes from the process beside the client: the printer of its results, the
// clock (in `helper`) that dates the request log, the folders the log lives in, and standard input.
struct PartIo {
  output::Printer printer;
  HelperIo helper;
  platform::KnownFolders folders;
  std::function<Result<std::string>()> read_stdin;
};

// The process's own: its printer, helper io, known folders and standard input.
PartIo part_io(const commands::Context& context);

// The handler over `io`: prints the result and returns the exit status (0, or 1 after a failed
// reply or the candidates refusal). Other failures are returned, before or after a request.
Result<int> run_part(const PartCommand& command, const ApiClient& client, PartIo& io);

// The handler on the process's streams; returns the exit status.
Result<int> run_part_command(const PartCommand& command, const commands::Context& context);

}  // namespace zw::part
