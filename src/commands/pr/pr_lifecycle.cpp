/*
 * Runs the commands that move an existing pull request along: merge, close, diff, revert, ready,
 * reopen and review. Each first turns the typed address into the global id with resolve_pr_ref,
 * then calls a route built from that id. Diff, revert, ready, reopen and review go through
 * probe_pr_verb, which tells a registry lacking the route from a real refusal. Merge reads its
 * reply in more detail, with separate advice for fork conflicts, branch conflicts and drafts.
 */
#include "commands/pr/pr_lifecycle.h"

#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/deployment.h"
#include "commands/common/merge_conflicts.h"
#include "commands/common/post_body.h"
#include "commands/pr/pr_address.h"
#include "commands/pr/pr_args.h"
#include "commands/pr/pr_run.h"
#include "commands/pr/pr_views.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::pr {

namespace {

// The first `count` characters (UTF-8), all of the text when it is shorter.
std::string first_characters(std::string_view text, std::size_t count) {
  // Counts lead bytes and then skips the continuation bytes (10xxxxxx) after each, so a character
  // is not cut in half. For "aéb" and a count of 2, end goes to 1, then to 2 and on to 3, giving
  // "aé".
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

Json error_data(std::uint16_t status, const Json& reply) {
  return Json{{"http_status", status}, {"response", reply}};
}

// A branch pull request's conflict: the source branch and the page from the reply, else from
// one look at the pull request (whose failure is ignored).
[[nodiscard]] Error branch_conflict(const ApiClient& client, std::string_view id, std::uint16_t status,
                                    const Json& reply) {
  // An empty string is treated like a missing field, so either one triggers the lookup below.
  std::string source = json::string_field(reply, "source_branch").value_or("");
  std::string page = json::string_field(reply, "page").value_or("");
  if (source.empty() || page.empty()) {
    if (auto path = pr_route(id, "GET"))
      if (auto view = client.request("GET", *path); view && is_2xx(view->status)) {
        // Only the gaps are filled; a value the conflict reply did give is kept.
        if (source.empty())
          if (const Json* pr = json::find(view->body, "pr"))
            source = json::string_field(*pr, "source_branch").value_or("");
        if (page.empty())
          if (const Json* p = json::find(view->body, "page")) {
            auto owner = json::string_field(*p, "owner");
            auto slug = json::string_field(*p, "slug");
            // Half an address is of no use, so page stays empty unless both parts are there.
            if (owner && slug) page = *owner + "/" + *slug;
          }
      }
  }
  // A visible placeholder, so the suggested steps still read properly when the branch is unknown.
  if (source.empty()) source = "<branch>";
  if (page.empty()) page = std::string(id);
  return output::failure(error_data(status, reply), report_merge_conflicts(reply, "MERGE_CONFLICT", page, source));
}

// Common path of the verbs that need nothing beyond an address. The body is nullopt for a GET and
// an empty object for the POST verbs without fields.
Result<int> probe_id(const std::string& typed, std::string_view verb, std::string_view method, PathPart rest,
                     const std::optional<Json>& body, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_pr_ref(client, typed));
  return probe_pr_verb(verb, ZW_TRY(pr_route(id, method, rest)), body, client);
}

}  // namespace

// Has three outcomes: a 2xx reply is printed, a missing route is printed as "unavailable", and
// anything else is an HTTP failure. The first two both return 0, so a script has to read the
// envelope to tell them apart.
Result<int> probe_pr_verb(std::string_view verb, const RequestPath& route, const std::optional<Json>& body,
                          const ApiClient& client) {
  const JsonReply reply = ZW_TRY(send_request_by_method_name(client, route, body));
  const std::string& method = route.method();
  const std::string& path = route.text();
  if (is_2xx(reply.status)) {
    output::print_ok(reply.body);
    return 0;
  }
  // A 404 whose body has a "code" is taken as the route's own answer, such as for an unknown pull
  // request, and goes on to http_failure. A 404 without one, or a 405, is taken to mean that the
  // registry does not have the route.
  if (reply.status == 405 || (reply.status == 404 && json::find(reply.body, "code") == nullptr)) {
    Hint hint = hints::not_deployed_hint(
        fmt::format("`{}` ({} {}) is not live on this registry yet", verb, method, path),
        fmt::format("the whole PR lifecycle -- review, diff, revert, ready included -- is live on {}; "
                    "this registry is behind. Check which one you are pointed at",
                    deployment::kPublicWebHost),
        "zorv-wiki config show");
    output::print_envelope("unavailable", Json{{"verb", std::string(verb)}, {"endpoint", std::string(path)}},
                           {std::move(hint)}, false);
    return 0;
  }
  return output::http_failure(reply.status, reply.body);
}

// The two hints are independent: a reply without a merge_commit string can still report closed
// issues, and one with neither gives an empty list.
Hints merge_report_hints(const Json& reply) {
  Hints hints;
  if (const Json* commit = json::find(reply, "merge_commit"); commit != nullptr && commit->is_string()) {
    // get_ref throws on a value that is not a string, so the is_string test above has to stay.
    const std::string short_commit = first_characters(commit->get_ref<const std::string&>(), 12);
    std::string message;
    // A head label marks a fork pull request. Its branch is left alone, so the branch_deleted
    // wording applies only to the other case.
    if (auto label = format_pr_head(reply)) {
      message = fmt::format(
          "merged the fork's {} as merge commit {} (2 parents, history preserved); the fork is left as it was", *label,
          short_commit);
    } else {
      const std::string source = json::string_field(reply, "source_branch").value_or("?");
      const Json* deleted = json::find(reply, "branch_deleted");
      // Absent or not a boolean counts as false, so the message says "auto-deleted" only when the
      // reply states it.
      const bool was_deleted = deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
      message = fmt::format("merged '{}' as merge commit {} (2 parents, history preserved); source branch {}", source,
                            short_commit, was_deleted ? "auto-deleted" : "kept");
    }
    hints.push_back(hints::make_info_hint("MERGED_BRANCH", std::move(message)));
  }
  if (const Json* closed = json::find(reply, "closed_issues"); closed != nullptr && closed->is_array() &&
                                                               !closed->empty()) {
    std::vector<std::string> labels;
    // Each element is written out as JSON, so [12, 15] is shown as "#12, #15".
    for (const Json& issue : *closed) labels.push_back("#" + json::compact(issue));
    hints.push_back(hints::make_info_hint(
        "ISSUES_CLOSED",
        fmt::format("the merge closed issue(s) {} (the PR said closes/fixes/resolves)", join(labels, ", "))));
  }
  return hints;
}

Hint fork_conflict_hint(const Json& reply, std::string_view label) {
  // Cuts the branch off the label: "me/docs:fix" gives "me/docs". Without a colon find returns
  // npos and the whole label is kept.
  const std::string fork(label.substr(0, label.find(':')));
  std::vector<std::string> paths;
  if (const Json* conflicts = json::find(reply, "conflicts"); conflicts != nullptr && conflicts->is_array())
    for (const Json& p : *conflicts)
      if (p.is_string()) paths.push_back(p.get<std::string>());
  // Covers a reply with no conflict list as well as one whose entries are not strings.
  const std::string listed = paths.empty() ? std::string("the same lines") : join(paths, ", ");
  Hint hint = hints::make_error_hint(
      "MERGE_CONFLICT", fmt::format("the fork {} and this page both changed {}; the PR stays open", fork, listed));
  hint = hints::add_hint_action(
      std::move(hint),
      fmt::format("the fork's owner syncs {} (which settles the conflict there); the PR follows the fork's branch, so "
                  "merge again after",
                  fork));
  // The name is quoted because it lands in a command line meant to be pasted into a shell.
  return hints::add_hint_cmd_owned(std::move(hint),
                                   fmt::format("zorv-wiki repo sync {}", hints::quote_cmd_value(fork)));
}

// Success prints the merge report. A 409 with the code MERGE_CONFLICT gets its own advice, and any
// other failure gets the general hints, with one more for drafts.
Result<int> run_merge(const Merge& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  Json request = Json::object();
  if (a.keep_branch) request["keep_branch"] = true;
  const JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(pr_route(id, "POST", "/merge")), request));
  if (is_2xx(reply.status)) {
    output::print_ok(reply.body, merge_report_hints(reply.body));
    return 0;
  }
  const auto code = json::string_field(reply.body, "code");
  if (reply.status == 409 && code == "MERGE_CONFLICT") {
    // The label decides who has to act: a fork conflict is settled by syncing the fork, a branch
    // conflict on the source branch.
    if (auto label = format_pr_head(reply.body))
      return output::failure(error_data(reply.status, reply.body), {fork_conflict_hint(reply.body, *label)});
    return branch_conflict(client, id, reply.status, reply.body);
  }
  Hints hints = hints::map_error_to_hints(reply.status, reply.body);
  const std::string error = json::string_field(reply.body, "error").value_or("");
  // A draft refusal has no code to test, so it is recognised by status 400, the word "draft" in
  // the error and the absence of a code. If the server's wording changes, only this extra hint is
  // lost; the failure is still reported.
  if (reply.status == 400 && error.find("draft") != std::string::npos && json::find(reply.body, "code") == nullptr) {
    Hint draft = hints::make_hint(HintLevel::warn, "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged");
    draft = hints::add_hint_action(std::move(draft), "mark it ready, then merge");
    hints.push_back(hints::add_hint_cmd_owned(std::move(draft), fmt::format("zorv-wiki pr ready {}", hints::quote_cmd_value(id))));
  }
  return output::failure(error_data(reply.status, reply.body), std::move(hints));
}

// Does not use probe_pr_verb, so a 404 here is not reported as a missing route.
Result<int> run_close(const Close& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  const JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(pr_route(id, "POST", "/close")), Json::object()));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

// The only GET among these verbs, hence no body.
Result<int> run_diff(const Diff& a, const ApiClient& client) {
  return probe_id(a.id, "pr diff", "GET", "/diff", std::nullopt, client);
}
Result<int> run_revert(const Revert& a, const ApiClient& client) {
  return probe_id(a.id, "pr revert", "POST", "/revert", Json::object(), client);
}
Result<int> run_ready(const Ready& a, const ApiClient& client) {
  return probe_id(a.id, "pr ready", "POST", "/ready", Json::object(), client);
}
Result<int> run_reopen(const Reopen& a, const ApiClient& client) {
  return probe_id(a.id, "pr reopen", "POST", "/reopen", Json::object(), client);
}

// The body is read before the address is resolved, so an unreadable file stops the command before
// any request goes out.
Result<int> run_review(const Review& a, const ApiClient& client) {
  const std::optional<std::string> text = ZW_TRY(read_pr_body(a.body, a.body_file));
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  // The grammar lets a line without a verdict through, and this is where it ends.
  if (!a.approve && !a.request_changes) return Error("specify --approve or --request-changes");
  Json request = Json::object();
  request["action"] = a.request_changes ? "request-changes" : "approve";
  if (text) request["body"] = *text;
  // A body is optional with either verdict; when none was given the key is left out rather than
  // sent empty.
  return probe_pr_verb("pr review", ZW_TRY(pr_route(id, "POST", "/review")), request, client);
}

}  // namespace zw::pr
