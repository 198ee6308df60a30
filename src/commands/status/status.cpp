/*
 * Fetches the wiki's rollup or health report with one GET and prints the reply body as it came.
 * The command entries take the client from the context, get the process printer and pass both to
 * the run functions, whose value is the exit status: 0 for a printed report, 1 for a refused
 * reply. A request that gets no reply leaves through ZW_TRY as an error.
 */
#include "commands/status/status.h"

#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "support/json_util.h"

namespace zw::commands {

Result<int> run_status(const ApiClient& client, output::Printer& printer) {
  JsonReply reply = ZW_TRY(client.request("GET", "/api/status"));
  if (is_2xx(reply.status)) {
    printer.ok(std::move(reply.body), {});
    return 0;
  }
  // A 404 without an error code: the route is not deployed on this wiki yet.
  if (reply.status == 404 && json::find(reply.body, "code") == nullptr) {
    Hint hint = hints::not_deployed_hint("the /api/status rollup is not live on this registry yet",
                                         "use `zorv-wiki discover popular` or per-page `zorv-wiki pr list <slug>` for now");
    // Returns 0, so a script run against a wiki without the route sees no failure.
    printer.envelope("unavailable", Json{{"endpoint", "/api/status"}}, {std::move(hint)}, false);
    return 0;
  }
  // A 404 that does carry a `code` ends here too.
  printer.http_error(reply.status, reply.body);
  return 1;
}

Result<int> run_health(const ApiClient& client, output::Printer& printer) {
  JsonReply reply = ZW_TRY(client.request("GET", "/health"));
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  printer.ok(std::move(reply.body), {});
  return 0;
}

Result<int> run_status_command(const cli::Status&, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_status(client, printer);
}

Result<int> run_health_command(const cli::Health&, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_health(client, printer);
}

}  // namespace zw::commands
