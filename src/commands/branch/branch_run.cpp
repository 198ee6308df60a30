/*
 * Carries out each branch subcommand as a single request to the wiki and prints the reply.
 * run_branch_command visits the record, and the matching Runner overload builds the path and body,
 * sends them, and passes the reply through check_reply before anything is printed as a success.
 * Rebase alone looks at one status first, to report merge conflicts in their own form. Hints are
 * added where the reply needs explaining.
 */
#include "commands/branch/branch_run.h"

#include <string>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/common/merge_conflicts.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"

namespace zw::branch {

namespace {

// Shared by listing and creating, which use the same address and differ only in the method.
Result<RequestPath> branches_path(std::string_view reference, std::string_view method) {
  return request_path(method, {"/api/pages/", page_segments(reference), "/branches"});
}

bool failed(const JsonReply& reply) { return !is_2xx(reply.status); }

// The general road: a failure status ends the run with the mapped advice.
Result<void> check_reply(const JsonReply& reply) {
  if (failed(reply)) return output::http_failure(reply.status, reply.body);
  return ok();
}

// Works on replies of an unexpected shape too: without a branches array the count stays 0, and
// without a non-empty default name the text points to the `default` member.
Hint branch_model_hint(const Json& reply) {
  std::size_t count = 0;
  std::string default_name = "see `default`";
  if (reply.is_object()) {
    if (auto it = reply.find("branches"); it != reply.end() && it->is_array()) count = it->size();
    if (auto it = reply.find("default"); it != reply.end() && it->is_string() && !it->get<std::string>().empty())
      default_name = it->get<std::string>();
  }
  return hints::make_info_hint(
      "BRANCH_MODEL",
      fmt::format("{} branch(es); the live page and every renderer track the default branch ({}). A commit on any "
                  "other branch changes nothing user-facing until a branch PR merges it",
                  count, default_name));
}

struct Runner {
  const ApiClient& client;

  Result<int> operator()(const List& c) const {
    JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(branches_path(c.reference, "GET"))));
    ZW_TRY_VOID(check_reply(reply));
    output::print_ok(reply.body, {branch_model_hint(reply.body)});
    return 0;
  }

  Result<int> operator()(const Create& c) const {
    Json body = Json::object();
    body["name"] = c.name;
    // Sent only when given, so that leaving it out leaves the starting point to the wiki.
    if (c.from) body["from"] = *c.from;
    JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(branches_path(c.reference, "POST")), body));
    ZW_TRY_VOID(check_reply(reply));
    Hint hint = hints::make_info_hint(
        "BRANCH_CREATED",
        fmt::format("branch '{0}' exists; nothing is live on the page yet. Commit to it with `repo push --branch {0}`, "
                    "then open a PR from it",
                    c.name));
    hint.cmd = fmt::format("zorv-wiki repo push {} --branch {} --files <paths> -m \"...\"", c.reference, c.name);
    output::print_ok(reply.body, {std::move(hint)});
    return 0;
  }

  Result<int> operator()(const Delete& c) const {
    // The branch name becomes a path segment of its own before the path is built, and a refused
    // name ends the run without a request.
    const PathSegment name = ZW_TRY(PathSegment::of(c.name, "DELETE"));
    JsonReply reply = ZW_TRY(
        send_request(client,ZW_TRY(request_path("DELETE", {"/api/pages/", page_segments(c.reference), "/branches/", name}))));
    ZW_TRY_VOID(check_reply(reply));
    output::print_ok(reply.body, {});
    return 0;
  }

  Result<int> operator()(const Rebase& c) const {
    const PathSegment name = ZW_TRY(PathSegment::of(c.name, "POST"));
    Json body = Json::object();
    // With no target given, the body is sent as an empty object.
    if (c.onto) body["onto"] = *c.onto;
    JsonReply reply =
        ZW_TRY(send_request(client,
            ZW_TRY(request_path("POST", {"/api/pages/", page_segments(c.reference), "/branches/", name, "/rebase"})),
            body));
    // Must come before check_reply: 409 is also a failure status and would otherwise get the
    // general advice in place of the conflict report.
    if (reply.status == 409) {
      Json data = Json::object();
      data["http_status"] = 409;
      data["response"] = reply.body;
      return output::failure(std::move(data),
                             report_merge_conflicts(reply.body, "REBASE_CONFLICT", c.reference, c.name));
    }
    ZW_TRY_VOID(check_reply(reply));
    output::print_ok(reply.body, {});
    return 0;
  }

  Result<int> operator()(const Compare& c) const {
    const RequestPath path = ZW_TRY(request_path("GET", {"/api/pages/", page_segments(c.reference), "/compare"}))
                                 .with_query(build_query_string({{"head", c.head}, {"base", c.base}}));
    JsonReply reply = ZW_TRY(send_request(client, path));
    ZW_TRY_VOID(check_reply(reply));
    Hints hints;
    if (reply.body.is_object())
      if (auto it = reply.body.find("truncated"); it != reply.body.end() && it->is_boolean() && it->get<bool>())
        hints.push_back(hints::make_warn_hint("DIFF_TRUNCATED",
                                              "the server truncated this diff; the stat is complete, the patch is not"));
    // The patch is dropped from the reply only after it has arrived, so asking for the stat alone
    // does not change the request. The truncation warning is kept either way.
    if (c.stat && reply.body.is_object()) json::swap_remove(reply.body, "diff");
    output::print_ok(std::move(reply.body), std::move(hints));
    return 0;
  }
};

}  // namespace

Result<int> run_branch_command(const BranchCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  // The variant's type selects the overload, so a new subcommand record does not compile until
  // Runner can take it.
  return std::visit(Runner{client}, command);
}

}  // namespace zw::branch
