#include "commands/api/api.h"

#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "client/raw_reply.h"
#include "hints/hints.h"
#include "output/json_reindent.h"
#include "support/growing_text.h"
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

  // The reply stays text until printing: a large one is written from its text, never built as a
  // tree. It is checked on a thread of its own while it arrives, so the check costs little beyond
  // the transfer.
  GrowingText received;
  output::FollowedCheck followed;
  std::thread checker;
  try {
    checker = std::thread([&] { followed = output::check_reindentable_as_it_comes(received); });
  } catch (const std::system_error&) {
    // No thread to be had: the text is checked once it has come.
  }
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{checker};
  auto sent = request_text_by_method_name(client, args.method, ApiPath::typed_for_api_command(args.path), body, received);
  if (checker.joinable()) checker.join();  // `received` is finished: the check has ended
  RawJsonReply reply = ZW_TRY(std::move(sent));
  std::string text = received.take();
  if (!is_2xx(reply.status)) {
    Json value = reply_body_value(reply.status, text);
    add_captured_members(reply.status, reply.headers, value);
    printer.http_error(reply.status, std::move(value));
    return 1;
  }
  std::optional<output::CheckedReply> checked =
      followed.followed ? std::move(followed.checked) : output::check_reindentable(text);
  const std::uint16_t status = reply.status;
  printer.ok_reply_text(std::move(text), checked ? &*checked : nullptr,
                        [status](std::string_view text) { return reply_body_value(status, text); });
  return 0;
}

Result<int> run_api_command(const cli::Api& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_api(args, client, printer);
}

}  // namespace zw::commands
