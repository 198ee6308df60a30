/*
 * Runs each `issue` record against the wiki's HTTP API and prints the reply with hints.
 * run_issue_command dispatches to a `run` overload, which typically resolves the user's address to
 * a discussion id, builds a checked path, sends the request and prints the outcome. Errors travel
 * up through ZW_TRY, so each step runs after the earlier ones succeeded; a status outside 200-299
 * is a separate case, handled by checked, print_write_reply or a handler's own test. Input that
 * can be checked locally tends to come before uploads and writes, because those cannot be taken
 * back by a later failure.
 */
#include "commands/issue/issue_run.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/uploads/attachments.h"
#include "commands/common/post_body.h"
#include "commands/common/body_checks.h"
#include "commands/common/query_string.h"
#include "commands/issue/issue_address.h"
#include "commands/issue/issue_views.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw::issue {

namespace {

// The issue id always comes from the wiki's lookup reply.
Result<RequestPath> discussion_route(std::string_view id, std::string_view method, PathPart tail = "") {
  // The tail picks the action: id 7 with "/triage" gives /api/discussions/7/triage, and the empty
  // default addresses the discussion itself.
  return request_path(method, {"/api/discussions/", value_segment(id, SegmentSource::reply), tail});
}

// One reply of a discussion; the reply id was checked for `method` before the lookup.
Result<RequestPath> reply_path(std::string_view id, const PathSegment& reply_id, std::string_view method,
                               PathPart tail = "") {
  // For example, id 7, reply 9 and tail "/answer" give /api/discussions/7/replies/9/answer.
  return request_path(method, {"/api/discussions/", value_segment(id, SegmentSource::reply), "/replies/", reply_id, tail});
}

// Each --label value is a comma-separated list: the pieces, trimmed, without empty ones, in order.
// A flag given with nothing in it still sends the (empty) set.
std::vector<std::string> split_labels(const std::vector<std::string>& values) {
  // Traced on "bug, ,ui,": "bug" is kept, the blank piece is dropped, "ui" is kept, and the empty
  // rest after the last comma is dropped before the loop ends. Repeated labels stay repeated.
  std::vector<std::string> out;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a comma, substr(0, npos) takes the whole rest, so the last piece is handled before
      // the break below.
      const std::string_view piece = utf8::trim(rest.substr(0, comma));
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      // Valid even when the comma is the last character: the prefix is then the full length and
      // rest becomes empty.
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The id of a posted reply, when the wiki's answer gives one (text or a non-negative integer).
std::optional<std::string> posted_reply_id(const Json& body) {
  // The nested id is preferred. An empty string or an unusable type falls through to the next
  // place, so {"reply":{"id":""},"id":12} gives "12".
  for (const char* pointer : {"/reply/id", "/id"}) {
    const Json* id = json::at_pointer(body, pointer);
    if (id == nullptr) continue;
    if (id->is_string() && !id->get<std::string>().empty()) return id->get<std::string>();
    if (auto n = json::non_negative_integer(id)) return std::to_string(*n);
  }
  return std::nullopt;
}

// A status outside 200-299 is the printed error envelope.
Result<JsonReply> checked(JsonReply reply) {
  // Callers put this around the request's own ZW_TRY, so transport errors are gone by now and the
  // code after it can read the body as a success reply.
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

// The page of a comment's or an edit's attachments.
Result<PathSegment> attachment_page(const ApiClient& client, const std::optional<std::string>& page,
                                    std::string_view id) {
  // The GET route is built as an argument, so an id that cannot form a path fails here even when a
  // page was given.
  std::string resolved = ZW_TRY(resolve_attachment_page(page, client, ZW_TRY(discussion_route(id, "GET")), "discussion"));
  // The segment is made for POST because the uploads go to this page. Its source records whether
  // the user typed the page or the wiki's reply supplied it.
  return PathSegment::of_page_ref(resolved, "POST", page ? SegmentSource::typed : SegmentSource::reply);
}

// The page reference is checked and the body read before any upload, so an error in either leaves
// nothing on the wiki.
Result<int> run(const Create& a, const ApiClient& client) {
  const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(a.reference, "POST"));
  std::optional<std::string> body = ZW_TRY(read_post_body(a.body, a.body_file));
  // Filled through the pointer by upload_post_attachments, then handed to post_after_uploads with
  // the page; it stays an empty array when there is nothing to upload.
  Json uploaded = Json::array();
  body = ZW_TRY(upload_post_attachments(client, ref, a.images, a.files, a.public_ok, a.allow_secret, std::move(body),
                                        &uploaded));
  Json request = Json::object();
  request["title"] = a.title;
  // An absent body leaves the key out, unlike a comment, which sends an empty string.
  if (body) request["body"] = *body;
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  if (a.category) request["category"] = std::string(cli::value_enum_name(*a.category));
  // Reads from the inside out: with_write_check gets the raw result of the POST along with a list
  // command for this page, post_after_uploads gets that result with the uploads, and checked tests
  // the status last.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(post_after_uploads(
      with_write_check(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", ref, "/discussions"})), request),
                       fmt::format("zorv-wiki issue list {}", hints::quote_cmd_value(a.reference))),
      uploaded, ref))));
  Hints hints = hints::hints_from_response(reply.body);
  if (auto web = hints::make_web_url_hint(reply.body)) hints.push_back(std::move(*web));
  // This hint is added just for an issue created without attachments.
  if (a.images.empty() && a.files.empty())
    if (auto reveal = hints::make_affordance_hint(reply.body)) hints.push_back(std::move(*reveal));
  // Uses the body in the wiki's reply, not the text that was sent, and is skipped when the reply
  // holds no string there.
  if (const Json* posted = json::at_pointer(reply.body, "/discussion/body"); posted != nullptr && posted->is_string())
    hints.push_back(print_body_posted(posted->get<std::string>()));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<int> run(const List& a, const ApiClient& client) {
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(a.reference, "GET"));
  // A filter that was not given adds no item, so without filters the query list is empty.
  std::vector<QueryItem> query;
  if (a.status) query.push_back({"status", std::string(cli::value_enum_name(*a.status))});
  if (a.category) query.push_back({"category", std::string(cli::value_enum_name(*a.category))});
  const JsonReply reply = ZW_TRY(checked(
      ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page, "/discussions"})).with_query(build_query_string(query))))));
  // The items feed the in-progress hint alone; the reply is printed whole whatever its shape. An
  // array is looked for under "discussions", then under "issues", then as the body itself, and an
  // unknown shape leaves the list empty.
  Json items = Json::array();
  // A "discussions" key settles the choice: if its value is not an array, "issues" is not tried.
  // The contains test comes first because reply is const and the lookup cannot add a missing key.
  if (reply.body.is_object() && reply.body.contains("discussions")) {
    if (const Json& d = reply.body["discussions"]; d.is_array()) items = d;
  } else if (const Json* issues = reply.body.is_object() ? json::find(reply.body, "issues") : nullptr;
             issues != nullptr && issues->is_array()) {
    items = *issues;
  } else if (reply.body.is_array()) {
    items = reply.body;
  }
  Hints hints;
  if (auto hint = make_in_progress_hint(items)) hints.push_back(std::move(*hint));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

// Takes the clock as well because the timeline is rendered against the current time;
// run_issue_command has a separate branch for this overload.
Result<int> run(const View& a, const ApiClient& client, const platform::Clock& clock) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, a.number));
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", ZW_TRY(discussion_route(id, "GET"))))));
  // Hints are appended in a fixed order: those from the reply, the issue state, the timeline, then
  // the web link.
  Hints hints = hints::hints_from_response(reply.body);
  if (const Json* discussion = reply.body.is_object() ? json::find(reply.body, "discussion") : nullptr)
    for (Hint& h : render_issue_state(*discussion)) hints.push_back(std::move(h));
  if (auto timeline = render_issue_view(reply.body, clock.now())) hints.push_back(std::move(*timeline));
  if (auto web = hints::make_web_url_hint(reply.body)) hints.push_back(std::move(*web));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<int> run(const Attachments& a, const ApiClient& client) {
  // The flag becomes the value "1" or no value at all; false is not sent as "0".
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/pages/", page_segments(a.reference), "/attachments"}))
                               .with_query(build_query_string({{"unlinked", a.unlinked ? std::optional<std::string>("1") : std::nullopt}}));
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", path))));
  std::vector<std::string> lines;
  if (const Json* rows = reply.body.is_object() ? json::find(reply.body, "attachments") : nullptr;
      rows != nullptr && rows->is_array())
    lines = render_attachment_rows(*rows);
  // Covers a missing key, a value that is not an array and an empty array alike, so at least one
  // line is printed. fmt::runtime is needed because the format string is chosen at run time, which
  // fmt's compile-time check does not accept.
  if (lines.empty())
    lines.push_back(fmt::format(fmt::runtime(a.unlinked ? "{}: no unlinked attachments" : "{}: no attachments"), a.reference));
  output::print_ok_lines(lines, reply.body);
  return 0;
}

// The address is resolved and the body read before any upload, so a wrong id or a failed read
// uploads nothing.
Result<int> run(const Comment& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  std::optional<std::string> body = ZW_TRY(read_post_body(a.body, a.body_file));
  Json uploaded = Json::array();
  // Stays unset without attachments, which skips resolving the page; post_after_uploads accepts
  // that empty value.
  std::optional<PathSegment> page;
  if (!a.images.empty() || !a.files.empty()) {
    page = ZW_TRY(attachment_page(client, a.page, id));
    body = ZW_TRY(upload_post_attachments(client, *page, a.images, a.files, a.public_ok, a.allow_secret,
                                          std::move(body), &uploaded));
  }
  Json request = Json::object();
  // The key is present even without text, as an empty string.
  request["body"] = body.value_or("");
  if (a.parent_reply_id) request["parent_reply_id"] = *a.parent_reply_id;
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  // The status is not tested here, since print_write_reply does it. The follow-up command quotes
  // a.id as the user gave it, not the resolved id.
  const JsonReply reply = ZW_TRY(post_after_uploads(
      with_write_check(client.request("POST", ZW_TRY(discussion_route(id, "POST", "/replies")), request),
                       fmt::format("zorv-wiki issue view {}", hints::quote_cmd_value(a.id))),
      uploaded, page));
  return print_write_reply(reply.status, reply.body);
}

Result<int> run(const Edit& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  std::optional<std::string> body = ZW_TRY(read_post_body(a.body, a.body_file));
  // The PATCH below carries a body key in every case, so without this step attachments alone would
  // be sent as the entire new body.
  if (!body) {
    // Only attachments: they are appended to the body the issue has now.
    body = ZW_TRY(fetch_post_body(client, ZW_TRY(discussion_route(id, "GET")), "/discussion/body", "issue"));
  }
  if (!a.images.empty() || !a.files.empty()) {
    const PathSegment page = ZW_TRY(attachment_page(client, a.page, id));
    // The given or fetched text goes in and the text to send comes back. No upload list is
    // collected, because the PATCH does not pass through post_after_uploads.
    body = ZW_TRY(
        upload_post_attachments(client, page, a.images, a.files, a.public_ok, a.allow_secret, std::move(body)));
  }
  Json request = Json::object();
  request["body"] = body.value_or("");
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  const JsonReply reply = ZW_TRY(client.request_by_method_name("PATCH", ZW_TRY(discussion_route(id, "PATCH")), request));
  return print_write_reply(reply.status, reply.body);
}

// The body and the reply id are settled before the address is resolved, so a mistake in either
// ends the command before the issue is looked up.
Result<int> run(const EditComment& a, const ApiClient& client) {
  std::optional<std::string> body = ZW_TRY(read_post_body(a.body, a.body_file));
  const PathSegment reply_id = ZW_TRY(PathSegment::of(a.reply_id, "PATCH"));
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  Json request = Json::object();
  request["body"] = body.value_or("");
  if (a.allow_secret) request["allow_secret"] = *a.allow_secret;
  const JsonReply reply =
      ZW_TRY(send_request_by_method_name(client,ZW_TRY(reply_path(id, reply_id, "PATCH")), request));
  return print_write_reply(reply.status, reply.body);
}

Result<int> run(const Answer& a, const ApiClient& client) {
  // Checked for PUT, the method of the request below, and before the lookup.
  const PathSegment reply_id = ZW_TRY(PathSegment::of(a.reply_id, "PUT"));
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  const JsonReply reply = ZW_TRY(send_request(client,ZW_TRY(reply_path(id, reply_id, "PUT", "/answer")), Json::object()));
  return print_write_reply(reply.status, reply.body);
}

Result<int> run(const Triage& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  Json request = Json::object();
  // Tests whether the flag was given, not its value, so `--in-progress false` still sends false.
  if (a.in_progress) request["in_progress"] = *a.in_progress;
  if (a.status) request["status"] = std::string(cli::value_enum_name(*a.status));
  // One key serves both flags: --pin alone sends true, --unpin alone sends false, and with both
  // the value is a.pin, so true. The lock pair below follows the same rule.
  if (a.pin || a.unpin) request["is_pinned"] = a.pin;
  if (a.lock || a.unlock) request["is_locked"] = a.lock;
  // Tests the raw values, not the split result: a single empty --label value sends an empty array,
  // and that counts as a change for the check below.
  if (!a.labels.empty()) request["labels"] = split_labels(a.labels);
  // An empty request object means no flag was given, so the command stops before the PUT.
  if (request.empty())
    return Error(
        "nothing to triage: pass --status, --in-progress [true|false], --pin/--unpin, --lock/--unlock, or --label");
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("PUT", ZW_TRY(discussion_route(id, "PUT", "/triage")), request))));
  // State hints need a "discussion" in the reply; without one the reply is printed with no hints.
  Hints hints;
  if (const Json* discussion = reply.body.is_object() ? json::find(reply.body, "discussion") : nullptr)
    hints = render_issue_state(*discussion);
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

Result<int> run(const Subscribe& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  // Both subscription commands share one route and differ in the state text: "default" or
  // "subscribed" here, "muted" for Mute.
  return set_issue_subscription(client, id, a.default_ ? "default" : "subscribed");
}

Result<int> run(const Mute& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  return set_issue_subscription(client, id, "muted");
}

// Shared by Reopen and by Close without a comment. Close with a comment sends its own PUT, because
// a failure there has to mention the comment already posted.
Result<int> set_triage_status(const ApiClient& client, std::string_view id, std::string_view status) {
  const JsonReply reply =
      ZW_TRY(client.request("PUT", ZW_TRY(discussion_route(id, "PUT", "/triage")), Json{{"status", std::string(status)}}));
  return print_write_reply(reply.status, reply.body);
}

Result<int> run(const Close& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  // The closing comment goes first; when it is refused the issue stays open.
  if (!a.comment) return set_triage_status(client, id, "closed");
  // checked turns a refusal into a return here, before the status request is sent.
  const JsonReply posted = ZW_TRY(checked(
      ZW_TRY(client.request("POST", ZW_TRY(discussion_route(id, "POST", "/replies")), Json{{"body", *a.comment}}))));
  // From here on a failure must say the comment is already there, or a retry posts it twice.
  const std::optional<std::string> reply_id = posted_reply_id(posted.body);
  // Used by both failure branches below; reply id 42 gives "the closing comment was posted (reply
  // 42)".
  const std::string posted_words =
      reply_id ? fmt::format("the closing comment was posted (reply {})", *reply_id) : "the closing comment was posted";
  // The result is kept instead of being unwrapped with ZW_TRY, so that a failed request can be
  // given the context below.
  Result<JsonReply> closed =
      client.request("PUT", ZW_TRY(discussion_route(id, "PUT", "/triage")), Json{{"status", "closed"}});
  if (!closed) {
    // Moves the error out of the result; closed is not used again on this path.
    Error e = std::move(closed).error();
    e.push_context(fmt::format("{}, but closing the issue failed", posted_words));
    return e;
  }
  // The wiki answered but refused. The envelope is built by hand because the usual failure output
  // has no place for the comment's fate.
  if (!is_2xx(closed->status)) {
    Json data = Json::object();
    data["http_status"] = closed->status;
    data["response"] = closed->body;
    data["comment_posted"] = true;
    // The key is present either way and is null when the reply gave no usable id, so a script can
    // tell "posted, id unknown" from "not posted".
    data["reply_id"] = reply_id ? Json(*reply_id) : Json();
    Hints hints = output::collect_error_hints(closed->status, closed->body);
    // Built from the inside out: the warning, then the advice, then the command to run. That
    // command repeats the user's address and leaves out -c.
    hints.push_back(hints::add_hint_cmd_owned(
        hints::add_hint_action(
            hints::make_warn_hint("CLOSE_COMMENT_POSTED",
                                  fmt::format("{}, but the issue was not closed (HTTP {})", posted_words,
                                              closed->status)),
            "close it again without -c, so the comment is not posted twice"),
        fmt::format("zorv-wiki issue close {}", hints::quote_cmd_value(a.id))));
    return output::failure(std::move(data), std::move(hints));
  }
  return print_write_reply(closed->status, closed->body);
}

Result<int> run(const Reopen& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  return set_triage_status(client, id, "open");
}

Result<int> run(const DeleteComment& a, const ApiClient& client) {
  // Like the other reply commands, it checks the reply id for its own method before looking up the
  // issue.
  const PathSegment reply_id = ZW_TRY(PathSegment::of(a.reply_id, "DELETE"));
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  const JsonReply reply = ZW_TRY(send_request_by_method_name(client,ZW_TRY(reply_path(id, reply_id, "DELETE"))));
  return print_write_reply(reply.status, reply.body);
}

Result<int> run(const Delete& a, const ApiClient& client) {
  const std::string id = ZW_TRY(resolve_issue_address(client, a.id, std::nullopt));
  // Tested after the lookup so that the refusal can name the resolved id; the DELETE has not been
  // sent at this point.
  if (!a.confirm)
    return Error::format(
        "refusing to delete issue {}: this removes the issue and all of its replies for everyone. Re-run with "
        "--confirm.",
        id);
  const JsonReply reply = ZW_TRY(client.request_by_method_name("DELETE", ZW_TRY(discussion_route(id, "DELETE"))));
  return print_write_reply(reply.status, reply.body);
}

}  // namespace

// The common end of the write commands. It expects a reply that did arrive, so transport errors
// must be unwrapped before the call.
Result<int> print_write_reply(std::uint16_t status, const Json& reply) {
  if (!is_2xx(status)) return output::http_failure(status, reply);
  output::print_ok(reply, print_attachment_purge_report(reply));
  return 0;
}

Result<int> set_issue_subscription(const ApiClient& client, std::string_view id, std::string_view state) {
  const JsonReply reply = ZW_TRY(
      client.request("PUT", ZW_TRY(discussion_route(id, "PUT", "/subscription")), Json{{"state", std::string(state)}}));
  // A 404 whose body is not an object with a "code" key is taken as a missing route. A 404 that
  // has the key, such as {"code":"x"}, is an ordinary failure and goes to print_write_reply.
  if (reply.status == 404 && !(reply.body.is_object() && reply.body.contains("code"))) {
    Hint hint = hints::not_deployed_hint(
        "issue subscribe/mute (PUT /api/discussions/:id/subscription) is not live on this registry yet",
        "the verb is wired; retry once the server deploys the subscription endpoint");
    output::print_envelope("unavailable", Json{{"id", std::string(id)}}, {std::move(hint)}, false);
    // The missing route is reported in the envelope, and the command still returns 0 instead of an
    // error.
    return 0;
  }
  return print_write_reply(reply.status, reply.body);
}

Result<int> run_issue_command(const IssueCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  // Overload resolution picks the handler, so a record added to the variant without a matching
  // `run` does not compile.
  return std::visit(
      [&](const auto& a) {
        // Must be `if constexpr`: View has no two-argument overload and the others take no clock,
        // so with a plain `if` the branch not taken would fail to compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, View>) return run(a, client, context.clock);
        else return run(a, client);
      },
      command);
}

}  // namespace zw::issue
