/*
 * Carries out a parsed pull request command against the wiki and prints its result. run_pr_command
 * visits the variant and overload resolution picks the matching run; some overloads do the work
 * here, the others hand over to run_create, run_merge and their siblings. The usual path is to
 * resolve the typed reference to an id, build the route with pr_route, send, test the status with
 * checked, collect hints and print. ZW_TRY leaves at the first failure, so the order of steps
 * decides what has already been sent by then. Comment and Edit upload attachments first, because
 * the posted text has to include them.
 */
#include "commands/pr/pr_run.h"

#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/uploads/attachments.h"
#include "commands/common/post_body.h"
#include "commands/common/body_checks.h"
#include "commands/common/query_string.h"
#include "commands/pr/pr_address.h"
#include "commands/pr/pr_views.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"

namespace zw::pr {

namespace {

Result<int> run(const Create& a, const ApiClient& client) { return run_create(a, client); }

Result<int> run(const List& a, const ApiClient& client) {
  const RequestPath path =
      ZW_TRY(request_path("GET", {"/api/pages/", page_segments(a.reference), "/prs"})).with_query(pr_list_query(a.status));
  // The inner ZW_TRY leaves when the request itself failed, the outer one when the reply's status
  // is outside 200-299, so print_ok is reached with a successful reply only.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", path))));
  output::print_ok(reply.body);
  return 0;
}

Result<int> run(const View& a, const ApiClient& client) {
  // a.id is the reference as typed. The routes below need the resolved id, while messages that
  // repeat a command use a.id.
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", ZW_TRY(pr_route(id, "GET"))))));
  Hints hints;
  // The hints are optional extras: a reply without `pr`, `head` or a label still prints, with
  // fewer of them. They appear in the order they are pushed here.
  if (const Json* pr = json::find(reply.body, "pr")) {
    if (auto issues = render_pr_issue_links(*pr)) hints.push_back(std::move(*issues));
    if (const Json* head = json::find(*pr, "head"))
      if (auto label = json::string_field(*head, "label"))
        hints.push_back(hints::make_info_hint(
            "FORK_PR_HEAD", fmt::format("from the fork {}; while open the PR follows that branch", *label)));
  }
  // The suggested commands use the owner/slug#number address when the reply holds all its parts,
  // else the resolved id.
  if (auto comments = make_pr_comments_hint(reply.body, format_pr_address(reply.body, id)))
    hints.push_back(std::move(*comments));
  if (auto web = hints::make_web_url_hint(reply.body)) hints.push_back(std::move(*web));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

// The attachment page: the override, else the page the pull request's view names.
Result<PathSegment> attachment_page(const ApiClient& client, const std::optional<std::string>& page,
                                    std::string_view id) {
  // The view route is built even when a page was typed, because resolve_attachment_page takes it
  // either way.
  const RequestPath view = ZW_TRY(pr_route(id, "GET"));
  const std::string resolved = ZW_TRY(resolve_attachment_page(page, client, view, "PR"));
  // The segment records where the page came from: typed on the command line, or read from the
  // wiki's reply.
  return PathSegment::of_page_ref(resolved, "POST", page ? SegmentSource::typed : SegmentSource::reply);
}

Result<int> run(const Comment& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  std::optional<std::string> text = ZW_TRY(read_pr_body(a.body, a.body_file));
  // Only an absent text is refused here; one that is present but empty passes this test.
  if (!text) return Error("a comment needs --body or --body-file");
  // `uploaded` and `page` live outside the block because post_after_uploads needs them after the
  // post. Without attachments they stay an empty array and no page.
  Json uploaded = Json::array();
  std::optional<PathSegment> page;
  if (!a.images.empty() || !a.files.empty()) {
    page = ZW_TRY(attachment_page(client, a.page, id));
    // The text is replaced by the one with the attachments appended, so the request and the PR
    // body hint below both use the final text.
    text = ZW_TRY(upload_pr_attachments(client, *text, *page, a.images, a.files, a.allow_secret, a.public_ok, &uploaded));
  }
  Json request = Json::object();
  request["body"] = *text;
  // The key is left out unless the option was given, so the wiki can tell absence from a value.
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  // Read this from the inside out: with_write_check gets the raw result of the POST and a view
  // command for looking at the PR, post_after_uploads then gets that result with the finished
  // uploads, and checked tests the status last. Calling checked earlier would turn a refusal into
  // an error before post_after_uploads received the reply.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(post_after_uploads(
      with_write_check(client.request("POST", ZW_TRY(pr_route(id, "POST", "/comments")), request),
                       fmt::format("zorv-wiki pr view {}", hints::quote_cmd_value(a.id))),
      uploaded, page))));
  output::print_ok(reply.body, {print_body_posted(*text)});
  return 0;
}

Result<int> run(const Edit& a, const ApiClient& client) {
  // The text is read and the options are tested before the reference is resolved, so that the
  // "Nothing was sent" message below holds: no call has been given the client yet.
  std::optional<std::string> text = ZW_TRY(read_pr_body(a.body, a.body_file));
  const bool attaches = !a.images.empty() || !a.attach_files.empty();
  if (!attaches && !a.title && !text)
    return Error("nothing to edit: pass --title, --body, --body-file, --image or --file. Nothing was sent.");
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  Json uploaded = Json::array();
  std::optional<PathSegment> page;
  if (attaches) {
    // Attachments go after the current body unless a new one is given.
    if (!text) text = ZW_TRY(fetch_post_body(client, ZW_TRY(pr_route(id, "GET")), "/pr/body", "pull request"));
    // Edit passes no page override, so the page is the one the pull request's view names.
    page = ZW_TRY(attachment_page(client, std::nullopt, id));
    text = ZW_TRY(
        upload_pr_attachments(client, *text, *page, a.images, a.attach_files, a.allow_secret, a.public_ok, &uploaded));
  }
  Json request = Json::object();
  if (a.title) request["title"] = *a.title;
  // A title-only edit has no text here, so the request carries no `body` key. With attachments
  // `text` is set, from the options or from the current body.
  if (text) request["body"] = *text;
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  // The nesting is the same as for a new comment: write check, then uploads, then status.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(post_after_uploads(
      with_write_check(client.request_by_method_name("PATCH", ZW_TRY(pr_route(id, "PATCH")), request),
                       fmt::format("zorv-wiki pr view {}", hints::quote_cmd_value(a.id))),
      uploaded, page))));
  Hints hints;
  hints.push_back(hints::make_info_hint(
      "PR_EDITED",
      "the PR now shows the new text, marked (edited); notification emails not yet sent carry the new text"));
  if (text) hints.push_back(print_body_posted(*text));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<RequestPath> comment_path(std::string_view id, std::string_view comment_id, std::string_view method) {
  // Both ids go through value_segment, so each stays one segment of the path whatever was typed.
  return request_path(method, {"/api/prs/", value_segment(id), "/comments/", value_segment(comment_id)});
}

Result<int> run(const EditComment& a, const ApiClient& client) {
  const std::optional<std::string> text = ZW_TRY(read_pr_body(a.body, a.body_file));
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  Json request = Json::object();
  // An absent text is not refused here, unlike for a new comment: the request carries an empty
  // body and the wiki's reply decides.
  request["body"] = text.value_or("");
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  const JsonReply reply =
      ZW_TRY(client.request_by_method_name("PATCH", ZW_TRY(comment_path(id, a.comment_id, "PATCH")), request));
  // print_reply takes the status along with the body, so the reply does not go through checked
  // first. A failure it returns is passed on instead of status 0.
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

Result<int> run(const DeleteComment& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_pr_ref(client, a.id));
  const JsonReply reply =
      ZW_TRY(checked(ZW_TRY(client.request_by_method_name("DELETE", ZW_TRY(comment_path(id, a.comment_id, "DELETE"))))));
  // Only a JSON true selects the "already deleted" wording; a missing key, null or a string counts
  // as a fresh deletion. Both cases end with status 0.
  const Json* already = json::find(reply.body, "already_deleted");
  Hint hint = already != nullptr && already->is_boolean() && already->get<bool>()
                  ? hints::make_info_hint("PR_COMMENT_ALREADY_DELETED",
                                          fmt::format("comment {} was already deleted; nothing changed", a.comment_id))
                  : hints::make_info_hint(
                        "PR_COMMENT_DELETED",
                        fmt::format("comment {} is now a tombstone (\"This comment was deleted by ...\"); its text is "
                                    "gone from the page and from notification emails already sent",
                                    a.comment_id));
  output::print_ok(reply.body, {std::move(hint)});
  return 0;
}

Result<int> run(const Merge& a, const ApiClient& client) { return run_merge(a, client); }
Result<int> run(const Close& a, const ApiClient& client) { return run_close(a, client); }
Result<int> run(const Diff& a, const ApiClient& client) { return run_diff(a, client); }
Result<int> run(const Review& a, const ApiClient& client) { return run_review(a, client); }
Result<int> run(const Revert& a, const ApiClient& client) { return run_revert(a, client); }
Result<int> run(const Ready& a, const ApiClient& client) { return run_ready(a, client); }
Result<int> run(const Reopen& a, const ApiClient& client) { return run_reopen(a, client); }

}  // namespace

Result<std::optional<std::string>> read_pr_body(const std::optional<std::string>& body,
                                                const std::optional<std::string>& body_file) {
  return read_post_body(body, body_file);
}

Result<std::string> upload_pr_attachments(const ApiClient& client, std::string_view body, const PathSegment& page,
                                          std::span<const std::string> images,
                                          std::span<const std::string> attach_files,
                                          const std::optional<std::string>& allow_secret, bool public_ok,
                                          Json* uploaded) {
  std::optional<std::string> out = ZW_TRY(
      upload_post_attachments(client, page, images, attach_files, public_ok, allow_secret, std::string(body), uploaded));
  // The shared helper returns an optional text; none becomes the empty string, so callers get a
  // plain text back.
  return out.value_or(std::string());
}

PathQuery pr_list_query(std::optional<PrListStatus> status) {
  if (!status) return build_query_string({});
  // The word sent is the enum's command-line name, so renaming a value there changes the request
  // too.
  return build_query_string({{"status", std::string(cli::value_enum_name(*status))}});
}

Result<RequestPath> pr_route(std::string_view id, std::string_view method, PathPart rest) {
  // Id 12 with the rest "/comments" gives /api/prs/12/comments; with the default empty rest it is
  // the route of the pull request itself.
  return request_path(method, {"/api/prs/", value_segment(id), rest});
}

Result<std::string> pr_path(std::string_view id, std::string_view method) { return ZW_TRY(pr_route(id, method)).text(); }

Result<JsonReply> checked(JsonReply reply) {
  // Redirect statuses are refused as well, since anything outside 200-299 becomes an error. A
  // successful reply is handed back unchanged, which lets callers wrap a request in this call.
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

Result<int> run_pr_command(const PrCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  // The generic lambda is instantiated for every alternative of PrCommand, so an alternative
  // without a matching run overload fails to compile instead of being ignored at run time.
  return std::visit([&](const auto& a) { return run(a, client); }, command);
}

}  // namespace zw::pr
