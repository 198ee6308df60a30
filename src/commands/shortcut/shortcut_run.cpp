#include "commands/shortcut/shortcut_run.h"

#include "support/percent.h"

namespace zw::shortcut {

namespace {

constexpr std::string_view kShortcuts = "/api/shortcuts";

std::string one_path(std::string_view name) { return std::string(kShortcuts) + "/" + percent_encode(name); }

struct Runner {
  const ApiClient& client;

  Result<JsonReply> operator()(const Claim& claim) const {
    Json body = Json::object();
    body["shortcut"] = claim.name;
    body["target"] = claim.target;
    if (claim.note) body["note"] = *claim.note;
    return client.request("POST", kShortcuts, body);
  }
  Result<JsonReply> operator()(const Resolve& r) const { return client.request("GET", one_path(r.name)); }
  Result<JsonReply> operator()(const List&) const { return client.request("GET", kShortcuts); }
  Result<JsonReply> operator()(const Release& r) const {
    return client.request_by_method_name("DELETE", one_path(r.name));
  }
};

}  // namespace

Result<int> run_shortcut(const ShortcutCommand& command, const ApiClient& client, output::Printer& printer) {
  JsonReply reply = ZW_TRY(std::visit(Runner{client}, command));
  if (reply.status < 200 || reply.status > 299) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  printer.ok(std::move(reply.body), {});
  return 0;
}

Result<void> run_shortcut_command(const Shortcut& args, ApiClient& client) {
  output::Printer printer = output::process_printer();
  const int status = ZW_TRY(run_shortcut(args.command, client, printer));
  if (status != 0) output::exit_process(status);
  return ok();
}

}  // namespace zw::shortcut
