/*
 * Reads or changes one page's watch level with a single request: a level flag turns the GET into a
 * PUT carrying that level, and the reply is sorted into endpoint absent, success or HTTP error,
 * which also settles the exit status.
 */
#include "commands/watch/watch.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/page_ref.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "support/json_util.h"

namespace zw::commands {

// The flags are tested in a fixed order, so when several are set the first one wins: all and
// ignore together give "all".
std::optional<std::string_view> watch_level(const cli::Watch& args) {
  if (args.all) return "all";
  if (args.ignore) return "ignore";
  if (args.default_) return "participating";
  return std::nullopt;
}

Result<int> run_watch(const cli::Watch& args, const ApiClient& client, output::Printer& printer) {
  const std::optional<std::string_view> level = watch_level(args);
  const RequestPath path = ZW_TRY(request_path(level ? "PUT" : "GET", {"/api/pages/", page_segments(args.reference), "/watch"}));
  JsonReply reply = level ? ZW_TRY(client.request("PUT", path, Json{{"state", std::string(*level)}}))
                          : ZW_TRY(client.request("GET", path));
  // A 404 without a "code" member is taken to mean that the route itself is absent, and ends with
  // status 0; a 404 that has one falls through to the HTTP error below and ends with 1.
  if (reply.status == 404 && json::find(reply.body, "code") == nullptr) {
    Hint hint = hints::not_deployed_hint("watch (GET/PUT /api/pages/:owner/:slug/watch) is not live on this registry yet",
                                         "the verb is wired; retry once the server deploys the watch endpoint");
    printer.envelope("unavailable", Json{{"reference", args.reference}}, {std::move(hint)}, false);
    return 0;
  }
  if (is_2xx(reply.status)) {
    printer.ok(std::move(reply.body), {});
    return 0;
  }
  printer.http_error(reply.status, reply.body);
  return 1;
}

Result<int> run_watch_command(const cli::Watch& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_watch(args, client, printer);
}

}  // namespace zw::commands
