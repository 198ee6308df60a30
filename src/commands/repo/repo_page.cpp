// The `repo` arms that act on a page as a whole: transfer, reindex, rename, fork, forks, sync.
#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/repo/clone_support.h"
#include "commands/repo/fork/fork_sync.h"
#include "commands/repo/repo_handlers.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/safe_name.h"

namespace zw::repo {

namespace {

// Keeps the status and the whole reply together as the failure data, so a caller can still read
// the server's own fields. Rename and the sync conflict use it where they supply their own hints.
Json error_data(const JsonReply& reply) {
  Json data = Json::object();
  data["http_status"] = reply.status;
  data["response"] = reply.body;
  return data;
}

// A fork name that `zorv-cli` would read as an option, or that would not stand as one argument.
bool unsafe_for_workspace(std::string_view name) { return !is_passable_argument(name); }

}  // namespace

// The organisation wins when both targets are given. With neither, the command returns before the
// reference is parsed or anything is sent.
Result<int> run_transfer(const Transfer& t, const ApiClient& client) {
  Json body = Json::object();
  if (t.to_org)
    body["org"] = *t.to_org;
  else if (t.to_user)
    body["user"] = *t.to_user;
  else
    return Error("specify --to-org <org> or --to-user <handle>");
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(t.reference, "POST"));
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/transfer"})), body));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

Result<int> run_reindex(const Reindex& r, const ApiClient& client) {
  // The reindex route takes only the last part of the reference: "owner/page" sends "page", and a
  // reference without a slash is sent whole.
  const std::size_t slash = r.reference.rfind('/');
  const std::string last = slash == std::string::npos ? r.reference : r.reference.substr(slash + 1);
  JsonReply reply =
      ZW_TRY(send_request(client,ZW_TRY(request_path("POST", {"/api/admin/reindex/", value_segment(last)})), Json::object()));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

Result<int> run_rename(const Rename& r, const ApiClient& client) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(r.from, "POST"));
  Json body = Json::object();
  body["to"] = r.to;
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/rename"})), body));
  if (is_2xx(reply.status)) {
    output::print_ok(std::move(reply.body));
    return 0;
  }
  // The `code` field tells two kinds of 404 apart. Without one, the rename route itself is taken
  // to be absent; with one, the server handled the request and reported an error of its own.
  const bool has_code = reply.body.is_object() && reply.body.contains("code");
  if (reply.status == 404 && !has_code) {
    Json data = Json::object();
    data["from"] = r.from;
    data["to"] = r.to;
    Hint h = hints::not_deployed_hint("slug rename (POST /api/pages/:owner/:slug/rename) is not live on this registry yet",
                                      "to move ownership use `zorv-wiki repo transfer`; a slug rename is "
                                      "tracked in the server backlog");
    // An absent route is reported as "unavailable" and the command returns 0, so a script must
    // read the envelope and not just the result to know that nothing was renamed.
    output::print_envelope("unavailable", std::move(data), {std::move(h)}, false);
    return 0;
  }
  Hints hs = hints::map_error_to_hints(reply.status, reply.body);
  // A 404 that gets this far has a `code`, since the other kind has already returned. The
  // suggested command looks up the new name, which shows whether an earlier rename already took
  // effect.
  if (reply.status == 404) {
    Hint h = hints::make_info_hint(
        "MAYBE_RENAMED",
        fmt::format("if {} was already renamed, the old slug only 301s on reads; rename takes the CURRENT slug", r.from));
    hs.push_back(hints::add_hint_cmd_owned(std::move(h),
                                           fmt::format("zorv-wiki page stats {}", hints::quote_cmd_value(r.to))));
  }
  return output::failure(error_data(reply), std::move(hs));
}

Result<int> run_fork(const Fork& f, const ApiClient& client) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(f.reference, "POST"));
  // Only the options the user gave enter the body; an unset owner, name or branch choice is left
  // out, not sent as null.
  Json body = Json::object();
  if (f.org) body["owner"] = *f.org;
  if (f.name) body["name"] = *f.name;
  if (f.all_branches) body["branches"] = "all";
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/fork"})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // By now the fork exists on the server, so this step does not change the command's result: a
  // name that cannot be passed on only prints a line with the command to run by hand.
  if (f.apply) {
    const std::string owner = json::string_field(reply.body, "owner").value_or("");
    const std::string slug = json::string_field(reply.body, "slug").value_or("");
    const std::string fork = owner + "/" + slug;
    // A reply with neither field gives just "/", which names no fork, so the workspace step is
    // skipped.
    if (fork != "/") {
      if (unsafe_for_workspace(fork))
        output::process_printer().line(
            fmt::format("workspace apply exited non-zero; re-run manually: zorv-cli kestane workspace apply {}",
                        hints::quote_cmd_value(fork)),
            true);
      else
        apply_kestane_workspace(fork);
    }
  }
  output::print_ok(std::move(reply.body), fork_push_note(reply.body));
  return 0;
}

Result<int> run_forks(const Forks& f, const ApiClient& client) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(f.reference, "GET"));
  JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/forks"}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // The lines and hints are built from the body before the next statement moves it into the
  // output; swapping the two would read a moved-from value.
  ForkLines shown = print_forks(reply.body);
  output::print_ok_lines(shown.lines, std::move(reply.body), std::move(shown.hints));
  return 0;
}

Result<int> run_sync(const Sync& s, const ApiClient& client) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(s.reference, "POST"));
  // Parsed before the request, so a malformed resolve argument ends the command without starting a
  // sync.
  Json resolve = ZW_TRY(parse_resolve_args(s.resolve));
  Json body = Json::object();
  // With no resolve arguments the request body stays an empty object.
  if (!resolve.empty()) body["resolve"] = std::move(resolve);
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/sync"})), body));
  if (is_2xx(reply.status)) {
    // As with the fork list, the summary must be taken from the body before it is moved.
    SyncLine shown = print_sync_result(reply.body, s.reference);
    output::print_ok_lines({shown.line}, std::move(reply.body), std::move(shown.hints));
    return 0;
  }
  // Only a 409 whose `code` is exactly SYNC_CONFLICT gets the conflict advice. A missing or
  // non-matching code compares unequal, so other 409 replies take the general failure path below.
  if (reply.status == 409 && json::string_field(reply.body, "code") == std::optional<std::string>("SYNC_CONFLICT"))
    return output::failure(error_data(reply), print_sync_conflicts(reply.body, s.reference));
  return output::http_failure_for_ref(reply.status, reply.body, s.reference);
}

}  // namespace zw::repo
