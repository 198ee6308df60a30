/*
 * Sends one HTTP request for a parsed breadcrumb command and prints the outcome. run_breadcrumb
 * visits the command with Runner, whose overload for the held struct builds the path, picks the
 * method and calls the client. Errors from building the path or from the client go back to the
 * caller unprinted, while a reply outside 2xx is printed and becomes exit status 1. A successful
 * post may also carry a hint, which has to be read from the reply body before that body is moved
 * into the printer.
 */
#include "commands/breadcrumb/breadcrumb_run.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "hints/hints.h"
#include "client/request_path.h"
#include "client/url.h"

namespace zw::breadcrumb {

namespace {

constexpr std::string_view kDefaultApprove = "zorv-wiki breadcrumb approve <id>";

Result<RequestPath> page_path(std::string_view reference, std::string_view method) {
  return request_path(method, {"/api/pages/", page_segments(reference), "/breadcrumbs"});
}
// Id "7" with action "pin" gives /api/breadcrumbs/7/pin.
Result<RequestPath> crumb_path(std::string_view id, PathPart action, std::string_view method) {
  return request_path(method, {"/api/breadcrumbs/", value_segment(id), "/", action});
}

// std::visit needs an overload for each alternative of BreadcrumbCommand, so a new one without an
// operator() here does not compile.
struct Runner {
  const ApiClient& client;

  Result<JsonReply> operator()(const List& l) const { return client.request("GET", ZW_TRY(page_path(l.reference, "GET"))); }
  Result<JsonReply> operator()(const Post& p) const { return client.request("POST", ZW_TRY(page_path(p.reference, "POST")), post_body(p)); }
  Result<JsonReply> operator()(const Approve& a) const {
    return client.request("PUT", ZW_TRY(crumb_path(a.id, "approve", "PUT")), Json::object());
  }
  Result<JsonReply> operator()(const Reject& r) const {
    return client.request("PUT", ZW_TRY(crumb_path(r.id, "reject", "PUT")), Json::object());
  }
  Result<JsonReply> operator()(const Follow& f) const { return toggle(f.id, "follow", f.remove); }
  Result<JsonReply> operator()(const Pin& p) const { return toggle(p.id, "pin", p.remove); }

  // Adding and removing share one path and differ by method: following id 7 is a POST to
  // /api/breadcrumbs/7/follow, and with `--remove` a DELETE on the same path, sent without a body.
  Result<JsonReply> toggle(std::string_view id, PathPart action, bool remove) const {
    if (remove) return client.request("DELETE", ZW_TRY(crumb_path(id, action, "DELETE")));
    return client.request("POST", ZW_TRY(crumb_path(id, action, "POST")), Json::object());
  }
};

}  // namespace

Json post_body(const Post& post) {
  Json body = Json::object();
  body["label"] = post.label;
  if (post.target_url) body["target_url"] = *post.target_url;
  if (post.category) body["category"] = cli::value_enum_name(*post.category);
  return body;
}

std::optional<Hint> pending_hint(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto pending = reply.find("pending");
  // The kind is checked before get<bool>, which would throw on a value of another kind. A missing
  // or non-boolean `pending` therefore reads as not pending.
  if (pending == reply.end() || !pending->is_boolean() || !pending->get<bool>()) return std::nullopt;
  auto can = reply.find("canApprove");
  const bool can_approve = can != reply.end() && can->is_boolean() && can->get<bool>();
  auto cmd = reply.find("approveCmd");
  // A command the server wrote is printed as it came.
  const std::string approve = cmd != reply.end() && cmd->is_string() ? cmd->get<std::string>()
                                                                       : std::string(kDefaultApprove);
  Hint hint = hints::make_warn_hint(
      "BREADCRUMB_PENDING",
      "breadcrumb posted, but PENDING approval -- it is not a live/clickable link yet (it shows as a 'pending "
      "approval' badge until approved).");
  // A user who can approve gets the command attached to the hint as well; others see it only
  // inside the text, as something the owner's side runs.
  if (can_approve) {
    hint = hints::add_hint_action(
        std::move(hint), fmt::format("you own/co-own the target page, so you can approve it yourself: {}", approve));
    hint = hints::add_hint_cmd_owned(std::move(hint), approve);
  } else {
    hint = hints::add_hint_action(
        std::move(hint),
        fmt::format("it stays pending until the page owner or their org approves it (they run: {})", approve));
  }
  return hint;
}

Result<int> run_breadcrumb(const BreadcrumbCommand& command, const ApiClient& client, output::Printer& printer) {
  JsonReply reply = ZW_TRY(std::visit(Runner{client}, command));
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  Hints hints;
  if (std::holds_alternative<Post>(command))
    if (auto h = pending_hint(reply.body)) hints.push_back(std::move(*h));
  printer.ok(std::move(reply.body), std::move(hints));
  return 0;
}

Result<int> run_breadcrumb_command(const Breadcrumb& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  output::Printer printer = output::process_printer();
  return run_breadcrumb(args.command, client, printer);
}

}  // namespace zw::breadcrumb
