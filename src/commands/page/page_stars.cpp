// `page star`, `stars`, `shared-with-me`, `stargazers` and `trending`.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/page/page_access.h"
#include "commands/page/page_grants.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

namespace {


// The calendar date of an ISO timestamp: its first 10 bytes, unless that would cut a character.
std::string starred_date(const std::string& at) {
  // A text of fewer than 10 bytes holds no full date, so it is returned whole, empty included.
  if (at.size() < 10) return at;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting in front of it would split
  // that character and the whole text is kept. In "2024-05-01T09:30:00Z" the byte after the cut is
  // "T" and the result is "2024-05-01".
  if (at.size() > 10 && (static_cast<unsigned char>(at[10]) & 0xC0) == 0x80) return at;
  return at.substr(0, 10);
}

}  // namespace

Result<int> run_page_star(const Star& args, const ApiClient& client) {
  // Both directions share one path and differ only in the method, so the path must be built with
  // the same method that is then sent.
  const RequestPath path =
      ZW_TRY(request_path(args.remove ? "DELETE" : "POST", {"/api/pages/", page_segments(args.reference), "/star"}));
  // The DELETE goes out without a body, while the POST carries an empty JSON object.
  const JsonReply reply = args.remove ? ZW_TRY(send_request(client, path))
                                      : ZW_TRY(send_request(client, path, Json::object()));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

Result<int> run_page_stars(const Stars&, const ApiClient& client) {
  const JsonReply reply = ZW_TRY(client.request("GET", "/api/me/stars"));
  ZW_TRY_VOID(output::print_reply(reply.status, reply.body));
  return 0;
}

Result<int> run_page_shared_with_me(const SharedWithMe&, const ApiClient& client) {
  JsonReply reply = ZW_TRY(client.request("GET", "/api/me/shared"));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // The lines and hints have to be built here, because the next call moves the body away.
  auto [lines, hints] = print_shared_with_me(reply.body);
  output::print_ok_lines(lines, std::move(reply.body), std::move(hints));
  return 0;
}

Result<int> run_page_stargazers(const Stargazers& args, const ApiClient& client) {
  JsonReply reply = ZW_TRY(
      client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(args.reference), "/stargazers"}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // This refers into the reply and is valid only until the move in the final print call, so each
  // line is built as its own string before that.
  const Json& body = reply.body;
  std::vector<std::string> lines;
  // The number comes from the reply's count, not from the length of the list below, and a missing
  // or negative count prints as 0.
  lines.push_back(fmt::format("{} star(s) on {}/{}", json::non_negative_integer(json::find(body, "count")).value_or(0),
                              json::string_or(body, "owner"), json::string_or(body, "slug")));
  // A missing or non-array list leaves the heading as the only line.
  if (const Json* gazers = json::find(body, "stargazers"); gazers != nullptr && gazers->is_array())
    for (const Json& g : *gazers) {
      const std::string display = json::string_or(g, "display_name");
      // A row reads like "  ana (Ana B)  starred 2024-05-01"; with no display name the brackets
      // are left out as well.
      lines.push_back(fmt::format("  {}{}  starred {}", json::string_or(g, "handle"),
                                  display.empty() ? std::string() : fmt::format(" ({})", display),
                                  starred_date(json::string_or(g, "starred_at"))));
    }
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

Result<int> run_page_trending(const Trending& args, const ApiClient& client) {
  std::vector<QueryItem> items;
  if (args.limit) items.push_back({"limit", std::to_string(*args.limit)});
  if (args.type_filter) items.push_back({"type", display_page_kind(*args.type_filter)});
  JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/trending"})).with_query(build_query_string(items))));
  if (is_2xx(reply.status)) {
    output::print_ok(std::move(reply.body));
    return 0;
  }
  // A 404 whose body is no object, or has no "code" member, is taken to mean that the route itself
  // does not exist. One with a code is an ordinary API error and falls through to the failure
  // below.
  if (reply.status == 404 && !(reply.body.is_object() && reply.body.contains("code"))) {
    Hint hint = hints::not_deployed_hint("/api/trending is not live on this registry yet",
                                         "use `zorv-wiki discover popular` for now", "zorv-wiki discover popular");
    // The missing route is reported as an "unavailable" envelope with a substitute command, and
    // the run still returns 0.
    output::print_envelope("unavailable", Json{{"endpoint", "/api/trending"}}, Hints{std::move(hint)}, false);
    return 0;
  }
  return output::http_failure(reply.status, reply.body);
}

}  // namespace zw::page
