#include "commands/api/api.h"

#include <fmt/core.h>

#include "client/raw_reply.h"
#include "hints/hints.h"
#include "support/json_util.h"

namespace zw::commands {

bool looks_msys_mangled(std::string_view path) {
  if (path.size() < 3) return false;
  const unsigned char first = static_cast<unsigned char>(path[0]);
  const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
  return letter && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

Result<int> run_api(const cli::Api& args, const ApiClient& client, output::Printer& printer) {
  // Checked before the body, so a mangled path with a bad body reports only the path.
  if (looks_msys_mangled(args.path)) {
    Hint hint = hints::add_hint_action(
        hints::make_error_hint(
            "MSYS_PATH_MANGLED",
            fmt::format("'{}' looks like a Windows filesystem path: Git Bash rewrote the leading /api/... before the "
                        "CLI saw it (MSYS path conversion); the request was not sent",
                        args.path)),
        "prefix the command with MSYS_NO_PATHCONV=1 (or export it for the shell), or write the path with a "
        "doubled leading slash: //api/...");
    printer.error(Json{{"path", args.path}}, {std::move(hint)});
    return 1;
  }

  std::optional<Json> body;
  if (args.body) {
    auto parsed = json::parse(*args.body);
    if (!parsed) return std::move(parsed).error().push_context("--body must be valid JSON");
    body = std::move(*parsed);
  }

  // The reply stays text until printing: a large one is written from its text, never built as a tree.
  RawJsonReply reply = ZW_TRY(request_text_by_method_name(client, args.method, ApiPath::typed_for_api_command(args.path), body));
  if (!is_2xx(reply.status)) {
    Json value = reply_body_value(reply.status, reply.body);
    add_captured_members(reply.status, reply.headers, value);
    printer.http_error(reply.status, std::move(value));
    return 1;
  }
  const std::uint16_t status = reply.status;
  printer.ok_reply_text(std::move(reply.body), [status](std::string_view text) { return reply_body_value(status, text); });
  return 0;
}

Result<int> run_api_command(const cli::Api& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_api(args, client, printer);
}

}  // namespace zw::commands
