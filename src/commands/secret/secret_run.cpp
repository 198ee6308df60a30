/*
 * Carries out a parsed secret command: each alternative of the variant builds a path under the
 * page's secrets, sends one request and prints the reply. Failures before a reply come back as
 * errors, while a reply with a bad status is printed and becomes exit status 1. Only `set` reads
 * standard input, and only when no value was given as an argument.
 */
#include "commands/secret/secret_run.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "hints/hints.h"
#include "platform/stdin.h"
#include "support/utf8.h"

namespace zw::secret {

namespace {

// The method passed here must match the one the request is then sent with.
Result<RequestPath> secrets_path(std::string_view reference, std::string_view method) {
  return request_path(method, {"/api/pages/", page_segments(reference), "/secrets"});
}

// A 2xx reply goes to `print`; any other status is printed as the HTTP failure.
template <class Print>
int finish(const JsonReply& reply, output::Printer& printer, Print print) {
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  // Runs only after a 2xx status, so the callbacks need not look at the status again.
  print();
  return 0;
}

// The visitor for SecretCommand. It holds references only, so it must not outlive the run_secret
// call that creates it.
struct Runner {
  const ApiClient& client;
  output::Printer& printer;
  const StdinReader& read_stdin;

  Result<int> operator()(const Set& set) const {
    // The path is built before standard input is read, so a reference that cannot form a path
    // fails without waiting for input.
    const RequestPath path = ZW_TRY(secrets_path(set.reference, "POST"));
    std::string value = set.value ? *set.value : ZW_TRY(value_from_stdin(read_stdin));
    Json body = Json::object();
    body["name"] = set.name;
    body["value"] = std::move(value);
    JsonReply reply = ZW_TRY(client.request("POST", path, body));
    body = Json();  // the value is not kept past the request
    return finish(reply, printer, [&] {
      // A missing or non-boolean `updated` counts as false, and the hint then says "set" rather
      // than "updated".
      const Json* updated = reply.body.is_object() && reply.body.contains("updated") ? &reply.body["updated"] : nullptr;
      const bool was_updated = updated != nullptr && updated->is_boolean() && updated->get<bool>();
      Json data = Json::object();
      data["ok"] = true;
      data["name"] = set.name;
      data["updated"] = was_updated;
      // The count is passed through as the server sent it, or null when it is missing.
      data["count"] = reply.body.is_object() && reply.body.contains("count") ? reply.body["count"] : Json(nullptr);
      Hints hints{hints::make_info_hint(
          "SECRET_SET", fmt::format("secret '{}' {} (value not echoed)", set.name, was_updated ? "updated" : "set"))};
      printer.ok(std::move(data), std::move(hints));
    });
  }
  Result<int> operator()(const List& list) const {
    JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(secrets_path(list.reference, "GET"))));
    return finish(reply, printer, [&] { printer.ok(reply.body, {}); });
  }
  Result<int> operator()(const Rm& rm) const {
    const RequestPath path = ZW_TRY(
        request_path("DELETE", {"/api/pages/", page_segments(rm.reference), "/secrets/", value_segment(rm.name)}));
    // No method is given here, unlike the calls above; the path was built with DELETE.
    JsonReply reply = ZW_TRY(send_request(client, path));
    return finish(reply, printer, [&] { printer.ok(reply.body, {}); });
  }
};

}  // namespace

Result<std::string> value_from_stdin(const StdinReader& read_stdin) {
  Result<std::string> read = read_stdin();
  // Bad UTF-8 is turned into a failed read so that both kinds of failure get the same context. The
  // value later goes into a JSON string, which has to be UTF-8.
  if (read && !utf8::is_valid(*read)) read = Error(std::string("standard input is not valid UTF-8"));
  if (!read) return std::move(read).context("reading secret value from stdin");
  std::string value = std::move(*read);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

Result<int> run_secret(const SecretCommand& command, const ApiClient& client, output::Printer& printer,
                       const StdinReader& read_stdin) {
  return std::visit(Runner{client, printer, read_stdin}, command);
}

Result<int> run_secret_command(const Secret& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  // The lambda delays the read until `set` asks for it, so `list` and `rm` do not wait on standard
  // input.
  return run_secret(args.command, client, printer, [&] { return context.input.read_all(commands::StandardInput::kNoCap); });
}

}  // namespace zw::secret
