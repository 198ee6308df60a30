// `page verify` (sign a record, or retire one with --retire) and `page verification` (the log).
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/page_ref.h"
#include "commands/page/page_inspect.h"
#include "commands/page/verification_log.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

namespace {

// Adds the list under `key` only when it holds something: an empty list never goes out.
void put_list(Json& body, std::string_view key, const std::vector<std::string>& items) {
  if (!items.empty()) body[std::string(key)] = items;
}

// Must run before the reply body is moved into the output, since it reads the log from it. The
// printed lines are moved out of a temporary list that lives until the loop ends.
void append_log(std::vector<std::string>& lines, const Json& reply, std::string_view reference) {
  for (std::string& l : print_verification_log(json::find(reply, "verification"), reference))
    lines.push_back(std::move(l));
}

// Requires args.retire to be set, as it is dereferenced unchecked; run_page_verify calls this only
// in that case. The encoded reference must have been made for PATCH.
Result<int> retire(const Verify& args, const ApiClient& client, const PathSegment& encoded) {
  Json body = Json::object();
  body["status"] = "superseded";
  // Without a note the member is left out rather than sent empty.
  if (args.note) body["note"] = *args.note;
  // The record number is a path segment of its own, so retiring record 3 patches
  // ".../verification/3".
  JsonReply reply =
      ZW_TRY(client.request("PATCH", ZW_TRY(request_path("PATCH", {"/api/pages/", encoded, "/verification/", value_segment(std::to_string(*args.retire))})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // The commit text and the log are both read from the body here, ahead of the move in the final
  // print call.
  std::vector<std::string> lines{
      fmt::format("retired record #{} on {} (commit {})", *args.retire, args.reference, commit_text(reply.body))};
  append_log(lines, reply.body, args.reference);
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

Result<int> sign(const Verify& args, const ApiClient& client, const PathSegment& encoded) {
  Json body = Json::object();
  // The title is sent even when none was given, then as an empty string; the status and the lists
  // below are left out when unused.
  body["title"] = args.title.value_or(std::string());
  if (args.open) body["status"] = "open";
  put_list(body, "scope", args.scope);
  put_list(body, "variants", args.variant);
  put_list(body, "checks", args.check);
  put_list(body, "evidence", args.evidence);
  put_list(body, "files", args.file);
  JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", encoded, "/verification"})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  const Json* entry = json::find(reply.body, "entry");
  const Json* files = entry != nullptr ? json::find(*entry, "files") : nullptr;
  // Pinned files are counted as the members of an object, so an object with two paths gives 2. A
  // missing entry, missing files or any other JSON type gives 0.
  const std::size_t pinned = files != nullptr && files->is_object() ? files->size() : 0;
  // The optional keeps a real index of 0, printed as "#0", apart from a missing or unusable one,
  // printed as "#?".
  const std::optional<std::uint64_t> index = json::non_negative_integer(json::find(reply.body, "index"));
  const std::string title = entry != nullptr ? json::string_field(*entry, "title").value_or(std::string()) : std::string();
  std::vector<std::string> lines{fmt::format("signed {} #{} on {} (commit {}): {}, {} file(s) pinned",
                                             args.open ? "open item" : "verification",
                                             index ? std::to_string(*index) : std::string("?"), args.reference,
                                             commit_text(reply.body), title, pinned)};
  append_log(lines, reply.body, args.reference);
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

}  // namespace

Result<int> run_page_verify(const Verify& args, const ApiClient& client) {
  // The reference is encoded once, before any request, for the method that the chosen branch will
  // send. A bad reference therefore ends the run with nothing changed, and the condition here must
  // stay in step with the branch below.
  const PathSegment encoded = ZW_TRY(PathSegment::of_page_ref(args.reference, args.retire ? "PATCH" : "POST"));
  // With --retire every option but --note is ignored.
  if (args.retire) return retire(args, client, encoded);
  return sign(args, client, encoded);
}

Result<int> run_page_verification(const Verification& args, const ApiClient& client) {
  JsonReply reply = ZW_TRY(
      client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(args.reference), "/verification"}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  std::vector<std::string> lines;
  append_log(lines, reply.body, args.reference);
  // Only a JSON true opens this part; a missing member, a number or a string counts as no
  // permission, and then just the log is printed.
  if (const Json* can = json::find(reply.body, "can_verify"); can != nullptr && can->is_boolean() && can->get<bool>()) {
    const std::vector<std::string> pins = default_pin_paths(json::find(reply.body, "files"));
    if (!pins.empty()) {
      std::string joined;
      // The separator goes in front of each path but the first, so "a.step" and "b.step" become
      // "a.step, b.step".
      for (const std::string& p : pins) joined += (joined.empty() ? "" : ", ") + p;
      lines.push_back(fmt::format("a new record pins by default: {}", joined));
    }
    // This stands outside the pin check, so whoever may sign sees the command even when nothing
    // would be pinned by default.
    lines.push_back(fmt::format(
        "sign one: zorv-wiki page verify {} --title \"...\" --scope footprint --check \"...\"", args.reference));
  }
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

}  // namespace zw::page
