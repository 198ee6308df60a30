/*
 * Sends the requests of the `notifications` command and prints their replies. A parsed subcommand
 * is dispatched to Runner, which checks the selection, sends one request and passes the reply to
 * finish; without a subcommand, run_prefs reads or writes the default level instead. Failures take
 * two roads: refused arguments and failed requests come back as an Error, while an HTTP failure is
 * printed here and becomes exit status 1. A 404 whose body has no `code` counts as a route not yet
 * deployed and ends with status 0.
 */
#include "commands/notifications/notifications_run.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "commands/common/query_string.h"

namespace zw::notifications {

namespace {

constexpr char kPrefsPath[] = "/api/me/notify-prefs";
constexpr std::string_view kFeedPath = "/api/me/notifications";

constexpr std::string_view kReadBoth = "pass ids OR --all, not both";
constexpr std::string_view kReadNeither = "pass notification id(s) from `notifications list`, or --all";
constexpr std::string_view kExactlyOne = "pass notification id(s) from `notifications list`, or --all (exactly one)";
constexpr std::string_view kDeleteExactlyOne = "pass notification id(s), or --all, or --read (exactly one)";

// Separates the two kinds of 404: with a `code` it is reported as an HTTP failure, without one as
// "unavailable". A body that is not an object has no code, and only the key's presence matters,
// not its value.
bool has_code(const Json& body) { return body.is_object() && body.contains("code"); }

// The order is `all`, then `read`, then ids, and the callers have already made sure that exactly
// one applies. Ids stay strings: "7" and "9" give {"ids":["7","9"]}.
Json selection_body(const std::vector<std::string>& ids, bool all, bool read = false) {
  Json body = Json::object();
  if (all)
    body["all"] = true;
  else if (read)
    body["read"] = true;
  else
    body["ids"] = Json(ids);
  return body;
}

// Replies of every feed route: a code-less 404 is "unavailable", 2xx is printed with `hints`.
int finish(const JsonReply& reply, output::Printer& printer, Hints hints = {}) {
  // Tested before the general failure branch, which would also match a 404 and return 1.
  if (reply.status == 404 && !has_code(reply.body)) {
    print_notifications_unavailable(printer);
    return 0;
  }
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  // The hints are used only here, so callers may build them before they know the status.
  printer.ok(reply.body, std::move(hints));
  return 0;
}

// Reads the reply's `unread` count. A missing, negative, fractional or non-numeric value leaves it
// at 0, and then no hint is made.
Hints list_hints(const Json& reply) {
  Hints hints;
  if (!reply.is_object()) return hints;
  auto it = reply.find("unread");
  if (it == reply.end()) return hints;
  std::uint64_t unread = 0;
  // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
  // those as int64 would garble counts above its maximum.
  if (it->is_number_unsigned())
    unread = it->get<std::uint64_t>();
  else if (it->is_number_integer() && it->get<std::int64_t>() > 0)
    unread = static_cast<std::uint64_t>(it->get<std::int64_t>());
  if (unread > 0)
    hints.push_back(hints::add_hint_cmd(
        hints::make_info_hint("UNREAD_LOOP",
                              fmt::format("{} unread -- act on them, then mark them read so the next cycle is clean",
                                          unread)),
        "zorv-wiki notifications read <id...>"));
  return hints;
}

// `unread` and `restore`.
Result<int> mark_notifications_read(const std::vector<std::string>& ids, bool all, ApiPath route,
                                    const ApiClient& client, output::Printer& printer) {
  // True when both or neither are given. Ids without `--all` compare false with true and pass; ids
  // with `--all` compare false with false and are refused.
  if (ids.empty() == !all) return Error(std::string(kExactlyOne));
  JsonReply reply = ZW_TRY(client.request("POST", route, selection_body(ids, all)));
  return finish(reply, printer);
}

// The visitor needs one overload for each alternative of NotificationsCommand, so a new subcommand
// does not compile until it is handled here. It borrows the client and the printer just for the
// visit.
struct Runner {
  const ApiClient& client;
  output::Printer& printer;

  Result<int> operator()(const List& list) const {
    // The inner ZW_TRY builds the path first, so a path error returns before anything is sent.
    JsonReply reply = ZW_TRY(send_request(client, ZW_TRY(list_path(list))));
    return finish(reply, printer, list_hints(reply.body));
  }
  Result<int> operator()(const Read& read) const {
    // Unlike the other id commands, `read` tells its two mistakes apart with separate messages.
    if (!read.ids.empty() && read.all) return Error(std::string(kReadBoth));
    if (read.ids.empty() && !read.all) return Error(std::string(kReadNeither));
    JsonReply reply = ZW_TRY(client.request("POST", "/api/me/notifications/read", selection_body(read.ids, read.all)));
    return finish(reply, printer);
  }
  Result<int> operator()(const FeedUrl&) const {
    JsonReply reply = ZW_TRY(client.request("GET", "/api/me/notifications/feed-url"));
    Hints hints{hints::make_info_hint("FEED_TOKEN",
                                      "the URL embeds your personal feed token -- treat it like a credential; it is "
                                      "for feed readers (the CLI reads the inbox directly)")};
    return finish(reply, printer, std::move(hints));
  }
  Result<int> operator()(const Unread& u) const {
    return mark_notifications_read(u.ids, u.all, "/api/me/notifications/unread", client, printer);
  }
  Result<int> operator()(const Restore& r) const {
    // The command is called `restore`, but its route is `undismiss`.
    return mark_notifications_read(r.ids, r.all, "/api/me/notifications/undismiss", client, printer);
  }
  Result<int> operator()(const Delete& d) const {
    // Counts the ways of selecting, not the ids: three ids count as 1, `--all --read` as 2, and
    // nothing as 0. Only 1 goes on, which selection_body relies on, since it would otherwise drop
    // a choice silently.
    const int chosen = (d.ids.empty() ? 0 : 1) + (d.all ? 1 : 0) + (d.read ? 1 : 0);
    if (chosen != 1) return Error(std::string(kDeleteExactlyOne));
    JsonReply reply =
        ZW_TRY(client.request("POST", "/api/me/notifications/dismiss", selection_body(d.ids, d.all, d.read)));
    return finish(reply, printer);
  }
};

}  // namespace

Result<RequestPath> list_path(const List& list) {
  using O = std::optional<std::string>;
  // Options that were not given are passed as empty optionals. `--unread` is sent as "1" or not at
  // all, never as "0", and a limit of 20 becomes the text "20".
  return ZW_TRY(request_path("GET", {kFeedPath}))
      .with_query(build_query_string({{"unread", list.unread ? O("1") : O()},
                                      {"since", list.since},
                                      {"type", list.type_},
                                      {"limit", list.limit ? O(fmt::format("{}", *list.limit)) : O()},
                                      {"sort", list.sort}}));
}

// Shared by all feed routes, so the data names the verb and not the route that was called.
void print_notifications_unavailable(output::Printer& printer) {
  Json data = Json::object();
  data["verb"] = "notifications";
  Hint hint = hints::not_deployed_hint(
      "the notifications inbox (GET /api/me/notifications) is not live on this registry yet -- "
      "merged to staging, awaiting the prod promote",
      "watch state still works meanwhile: zorv-wiki watch <owner>/<slug>");
  printer.envelope("unavailable", std::move(data), {std::move(hint)}, false);
}

Result<int> run_subcommand(const NotificationsCommand& command, const ApiClient& client, output::Printer& printer) {
  return std::visit(Runner{client, printer}, command);
}

Result<int> run_prefs(const std::optional<std::string>& default_level, bool clear, const ApiClient& client,
                      output::Printer& printer) {
  JsonReply reply;
  // One request either way: a PUT when there is something to change, else a GET that shows the
  // current level.
  if (clear || default_level) {
    Json body = Json::object();
    // With both options given, `--clear` wins and null is sent. The dereference relies on the
    // condition above: when `clear` is false, a level must be present.
    body["default_watch"] = clear ? Json(nullptr) : Json(*default_level);
    reply = ZW_TRY(client.request("PUT", kPrefsPath, body));
  } else {
    reply = ZW_TRY(client.request("GET", kPrefsPath));
  }
  // The same test as in finish, written out here because this result names the preferences
  // endpoint and has its own hint.
  if (reply.status == 404 && !has_code(reply.body)) {
    Json data = Json::object();
    data["endpoint"] = kPrefsPath;
    Hint hint = hints::not_deployed_hint("notifications (GET/PUT /api/me/notify-prefs) is not live on this registry yet",
                                         "the verb is wired; retry once the server deploys notify-prefs");
    printer.envelope("unavailable", std::move(data), {std::move(hint)}, false);
    return 0;
  }
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  printer.ok(std::move(reply.body), {});
  return 0;
}

Result<int> run_notifications_command(const NotificationsCommand& command, const ApiClient& client) {
  output::Printer printer = output::process_printer();
  return run_subcommand(command, client, printer);
}

Result<int> run_notify_prefs(const std::optional<std::string>& default_level, bool clear, const ApiClient& client) {
  output::Printer printer = output::process_printer();
  return run_prefs(default_level, clear, client, printer);
}

// When a subcommand is present, `default_` and `clear` are ignored.
Result<int> run_notifications_command(const Notifications& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  if (args.command) return run_notifications_command(*args.command, client);
  return run_notify_prefs(args.default_, args.clear, client);
}

}  // namespace zw::notifications
