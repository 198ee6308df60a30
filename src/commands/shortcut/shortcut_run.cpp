/*
 * Sends one request per shortcut command and prints the reply. Runner, visited with the command,
 * chooses method, path and body; run_shortcut then prints the body, or an HTTP error with exit
 * status 1.
 */
#include "commands/shortcut/shortcut_run.h"

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"

namespace zw::shortcut {

namespace {

constexpr char kShortcuts[] = "/api/shortcuts";

// Passes the name through value_segment so that it forms one part of the path.
Result<RequestPath> one_path(std::string_view name, std::string_view method) {
  return request_path(method, {kShortcuts, "/", value_segment(name)});
}

// Has one overload per alternative of ShortcutCommand; std::visit does not compile if one is left
// uncovered.
struct Runner {
  const ApiClient& client;

  Result<JsonReply> operator()(const Claim& claim) const {
    Json body = Json::object();
    body["shortcut"] = claim.name;
    body["target"] = claim.target;
    // Without a note the key is absent, not null.
    if (claim.note) body["note"] = *claim.note;
    return client.request("POST", kShortcuts, body);
  }
  Result<JsonReply> operator()(const Resolve& r) const { return send_request(client,ZW_TRY(one_path(r.name, "GET"))); }
  Result<JsonReply> operator()(const List&) const { return client.request("GET", kShortcuts); }
  Result<JsonReply> operator()(const Release& r) const {
    return send_request_by_method_name(client,ZW_TRY(one_path(r.name, "DELETE")));
  }
};

}  // namespace

Result<int> run_shortcut(const ShortcutCommand& command, const ApiClient& client, output::Printer& printer) {
  JsonReply reply = ZW_TRY(std::visit(Runner{client}, command));
  // Errors from building or sending the request have already returned through ZW_TRY; only an
  // answered request reaches this test.
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  printer.ok(std::move(reply.body), {});
  return 0;
}

Result<int> run_shortcut_command(const Shortcut& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_shortcut(args.command, client, printer);
}

}  // namespace zw::shortcut
