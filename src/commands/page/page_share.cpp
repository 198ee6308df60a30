// `page share` (grant, change or remove access) and `page shares` (list the grants).
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/common/partial_run.h"
#include "commands/common/query_string.h"
#include "commands/page/page_access.h"
#include "commands/page/page_grants.h"
#include "commands/page/page_printers.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// Compares code and message only, so a hint repeated by several folder replies is shown once even
// if its action or command differs.
bool same_hint(const Hint& a, const Hint& b) { return a.code == b.code && a.message == b.message; }

// A folder grant whose request failed after others went through: those stand, so their rows are
// printed with the failure.
[[nodiscard]] Error failed_share_end(const Share& args, std::string_view ref, std::string_view handle,
                                          Json rows, std::size_t failed_at, Error error) {
  PartialRun run;
  run.code = "SHARE_PARTIAL";
  run.done_key = "results";
  // Rows also hold refused folders, so the finished ones are counted by their "ok" flag, not by
  // the array's size. This must come before `rows` is moved.
  for (const Json& row : rows)
    if (json::is_true(json::find(row, "ok"))) ++run.done_count;
  run.done = std::move(rows);
  run.total = args.path.size();
  run.noun = "folder(s)";
  run.item_key = "path";
  const std::string failed(trim_outer_slashes(args.path[failed_at]));
  run.item = failed;
  run.item_text = failed;
  std::string cmd = fmt::format("zorv-wiki page share {} --user {}", hints::quote_cmd_value(ref),
                                hints::quote_cmd_value(handle));
  // With four folders and failed_at 2, the third is the failed item, the fourth is listed as not
  // tried, and the command repeats --path for both. Folders before failed_at are left out, refused
  // ones included.
  for (std::size_t i = failed_at; i < args.path.size(); ++i) {
    if (i > failed_at) run.not_tried.push_back(std::string(trim_outer_slashes(args.path[i])));
    cmd += " --path " + hints::quote_cmd_value(trim_outer_slashes(args.path[i]));
  }
  // Repeats the expiry and removal options, so the re-run treats the remaining folders as this run
  // did.
  if (args.expires) cmd += " --expires " + hints::quote_cmd_value(*args.expires);
  if (args.no_expiry) cmd += " --no-expiry";
  if (args.remove) cmd += " --remove";
  run.rerun = fmt::format("re-run for {} and the folders after it", failed);
  run.rerun_cmd = std::move(cmd);
  return partial_run_end(std::move(run), FailedWrite::failed(std::move(error)));
}

}  // namespace

// The role of the user's live whole-page grant; every failure of the lookup is silent.
std::optional<std::string> find_live_grant_role(const ApiClient& client, const PathSegment& page,
                                                std::string_view handle) {
  Result<JsonReply> reply = client.request("GET", request_path("GET", {"/api/pages/", page, "/grants"}).value());
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json* grants = json::find(reply->body, "grants");
  if (grants == nullptr || !grants->is_array()) return std::nullopt;
  // Both sides are lowered, so "Ana" finds the grant of "ana".
  const std::string wanted = ascii_lower(handle);
  for (const Json& g : *grants) {
    const std::optional<std::string> user = json::string_field(g, "user_name");
    if (!user || ascii_lower(*user) != wanted) continue;
    // An expired grant does not count as live, so its role is not reused; a grant without a
    // boolean "expired" flag does count.
    if (const Json* expired = json::find(g, "expired"); expired != nullptr && expired->is_boolean() && expired->get<bool>())
      continue;
    // A matching grant that names no role does not end the search.
    if (std::optional<std::string> role = json::string_field(g, "role")) return role;
  }
  return std::nullopt;
}

// Works in two modes. Without --path it sends one request for the whole page and words the reply
// as hints. With --path it sends one request per folder and gathers rows, lines and hints into a
// single result.
Result<int> run_page_share(const Share& args, const ApiClient& client) {
  // Three states, so that giving no option stays distinct from --no-expiry. If both options are
  // set, --expires is tested first and wins.
  GrantExpiry expiry = ExpiryKeep{};
  if (args.expires)
    expiry = ZW_TRY(parse_expiry_days(*args.expires));
  else if (args.no_expiry)
    expiry = ExpiryClear{};

  // Handles may be typed as "@ana"; the bare "ana" goes into the request, and the messages put the
  // @ back.
  std::string_view user = args.user;
  while (!user.empty() && user.front() == '@') user.remove_prefix(1);
  const std::string handle(utf8::trim(user));
  const std::string& ref = args.reference;
  const PathSegment encoded = ZW_TRY(PathSegment::of_page_ref(ref, args.remove ? "DELETE" : "POST"));
  const RequestPath grants_path = ZW_TRY(request_path("POST", {"/api/pages/", encoded, "/grants"}));

  if (args.path.empty()) {
    JsonReply reply;
    if (args.remove) {
      reply = ZW_TRY(send_request(client,
          ZW_TRY(request_path("DELETE", {"/api/pages/", page_segments(ref), "/grants/", value_segment(handle)}))));
    } else {
      Json body = Json::object();
      body["user"] = handle;
      // Without --role, the user's live role is looked up and sent again, so sharing once more
      // just to change the end date names the role already held. If the lookup finds none, the key
      // is left out.
      if (args.role)
        body["role"] = *args.role;
      else if (std::optional<std::string> role = find_live_grant_role(client, encoded, handle))
        body["role"] = *role;
      set_grant_expiry(expiry, body);
      reply = ZW_TRY(client.request("POST", grants_path, body));
    }
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    Hints hints = page_reply_hints(reply.body);
    if (!args.remove) {
      // The role for the messages comes from the reply if it names one, else from --role, else
      // "read".
      std::string role_text = args.role.value_or("read");
      if (const Json* r = json::at_pointer(reply.body, "/grant/role"); r != nullptr && r->is_string())
        role_text = r->get<std::string>();
      const std::string suffix = until_clause(json::find(reply.body, "grant"));
      // An empty clause means there is no end date to tell about, so the hint is skipped.
      if (!suffix.empty())
        hints.push_back(hints::make_hint_owned(
            HintLevel::info, "GRANT_ENDS",
            fmt::format("@{}'s access to {} lasts{}; --no-expiry clears the end date", handle, ref, suffix)));
      const Json* changed = json::find(reply.body, "changed");
      const Json* granted = json::find(reply.body, "granted");
      // A changed role is tested first and takes precedence over "already had". When neither flag
      // says so, no hint is added, as for a plain new grant.
      if (changed != nullptr && changed->is_boolean() && changed->get<bool>())
        hints.push_back(hints::make_hint_owned(HintLevel::info, "GRANT_ROLE_CHANGED",
                                               fmt::format("@{} now has {} access on {}", handle, role_text, ref)));
      else if (granted != nullptr && granted->is_boolean() && !granted->get<bool>())
        hints.push_back(hints::make_hint_owned(
            HintLevel::info, "GRANT_EXISTS", fmt::format("@{} already had {} access; nothing changed", handle, role_text)));
      if (role_text == "write") {
        // The owner is the part before the slash, "ana" in "ana/board"; the publish command needs
        // it because the new writer publishes under someone else's name.
        const std::string owner = ref.substr(0, ref.find('/'));
        hints.push_back(hints::add_hint_cmd_owned(
            hints::make_hint_owned(HintLevel::info, "WRITE_GRANT",
                                   fmt::format("@{} can push files to {} and publish new versions of it; visibility, "
                                               "grants, transfer, rename and delete stay with the owner",
                                               handle, ref)),
            fmt::format("zorv-wiki pkg publish --owner {}   # run by @{}, from the package directory",
                        hints::quote_cmd_value(owner), hints::quote_cmd_value(handle))));
      }
    }
    output::print_ok(std::move(reply.body), std::move(hints));
    return 0;
  }

  std::vector<std::string> lines;
  Hints hints;
  Json rows = Json::array();
  std::size_t refused = 0;
  // The reply of the latest accepted folder; its grant lists go into the final data, since they
  // are the most recent.
  std::optional<Json> last;
  // Only removal needs this path. Building it once before the loop means that a handle which
  // cannot be encoded ends the command before any folder request is sent; the folder itself is
  // added per request as a query.
  std::optional<RequestPath> handle_path;
  if (args.remove)
    handle_path = ZW_TRY(request_path("DELETE", {"/api/pages/", page_segments(ref), "/grants/", value_segment(handle)}));
  for (std::size_t i = 0; i < args.path.size(); ++i) {
    const std::string folder(trim_outer_slashes(args.path[i]));
    // A placeholder: both branches below assign `sent` before it is read.
    Result<JsonReply> sent = Error("");
    if (args.remove) {
      sent = send_request(client, handle_path->with_query(build_query_string({{"path", folder}})));
    } else {
      // No role is sent for a folder, as these grants are described to the user as read access.
      Json body = Json::object();
      body["user"] = handle;
      body["path"] = folder;
      set_grant_expiry(expiry, body);
      sent = client.request("POST", grants_path, body);
    }
    // A request that fails outright stops the loop. On the first folder nothing has been done yet,
    // so the bare error is enough; later, the rows so far are reported with it.
    if (!sent) {
      if (i == 0) return std::move(sent).error();
      return failed_share_end(args, ref, handle, std::move(rows), i, std::move(sent).error());
    }
    JsonReply reply = std::move(*sent);
    Json row = Json::object();
    row["path"] = folder;
    // A refusal from the server concerns this folder only, so it is recorded and the loop goes on
    // to the next.
    if (!is_2xx(reply.status)) {
      ++refused;
      lines.push_back(
          fmt::format("FAILED {}: {}", folder, json::string_field(reply.body, "error").value_or("refused")));
      for (Hint& h : output::collect_error_hints_for_ref(reply.status, reply.body, ref)) hints.push_back(std::move(h));
      row["ok"] = false;
      row["http_status"] = reply.status;
      row["response"] = std::move(reply.body);
      rows.push_back(std::move(row));
      continue;
    }
    if (args.remove) {
      lines.push_back(fmt::format("removed @{}'s grant on {}", handle, folder));
    } else {
      const Json* granted = json::find(reply.body, "granted");
      // An explicit false for "granted" means the grant existed already; a missing flag reads as a
      // new grant.
      const bool renewed = granted != nullptr && granted->is_boolean() && !granted->get<bool>();
      lines.push_back(fmt::format("{} @{} read access to {}{}", renewed ? "renewed" : "granted", handle, folder,
                                  until_clause(json::find(reply.body, "grant"))));
      if (const Json* url = json::at_pointer(reply.body, "/grant/url");
          url != nullptr && url->is_string() && !url->get<std::string>().empty())
        lines.push_back(fmt::format("  send them: {}", url->get<std::string>()));
    }
    for (Hint& h : page_reply_hints(reply.body)) {
      // Folders often bring the same hint, so each one is compared with all those collected so
      // far.
      bool seen = false;
      for (const Hint& k : hints) seen = seen || same_hint(k, h);
      if (!seen) hints.push_back(std::move(h));
    }
    row["ok"] = true;
    // Copied here, because the same body is moved into `last` just below.
    row["response"] = reply.body;
    rows.push_back(std::move(row));
    last = std::move(reply.body);
  }
  // Needs at least one accepted folder; if all were refused there is no access to describe.
  if (!args.remove && refused < args.path.size())
    hints.push_back(hints::add_hint_cmd_owned(
        hints::make_hint_owned(HintLevel::info, "FOLDER_GRANT",
                               fmt::format("@{} can read only the granted folder(s) of {}, at the latest version; the "
                                           "overview, other folders, releases, issues and install stay hidden from them",
                                           handle, ref)),
        fmt::format("zorv-wiki page shares {}", hints::quote_cmd_value(ref))));
  Json data = Json::object();
  data["results"] = std::move(rows);
  const auto copied = [&](std::string_view key) -> Json {
    // Stays empty when every folder was refused; both keys are then present with null values.
    if (!last) return nullptr;
    const Json* v = json::find(*last, key);
    return v != nullptr ? *v : Json(nullptr);
  };
  data["grants"] = copied("grants");
  data["path_grants"] = copied("path_grants");
  // One refused folder makes the whole run end as an error, with the lines and rows of the
  // accepted folders still passed along.
  if (refused != 0) return output::finish_outcome(lines, std::move(data), std::move(hints), 1).error();
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  return 0;
}

Result<int> run_page_shares(const Shares& args, const ApiClient& client) {
  JsonReply reply =
      ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(args.reference), "/grants"}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // `body`, and the grant lists taken from it, refer into `reply`, so the lines and hints must be
  // finished before the last step moves the body out.
  const Json& body = reply.body;
  Hints hints = page_reply_hints(body);
  // A named, lasting array lets both references below bind without a copy when a list is missing.
  static const Json kEmpty = Json::array();
  const Json* g = json::find(body, "grants");
  const Json& grants = g != nullptr && g->is_array() ? *g : kEmpty;
  const Json* pg = json::find(body, "path_grants");
  const Json& path_grants = pg != nullptr && pg->is_array() ? *pg : kEmpty;
  const std::string v = json::string_field(body, "page_visibility").value_or("?");
  const std::size_t n = grants.size();
  // One of three summaries is chosen. No page grants with 2 folder grants gives NO_PAGE_GRANTS,
  // any page grant gives GRANTS with its count of writers, and nothing at all gives NO_GRANTS with
  // the command to add one.
  if (!path_grants.empty() && n == 0) {
    hints.push_back(hints::make_hint_owned(
        HintLevel::info, "NO_PAGE_GRANTS",
        fmt::format("no whole-page grants on this {} page, only the folder grants shown", v)));
  } else if (n > 0) {
    std::size_t writes = 0;
    for (const Json& x : grants)
      if (json::string_field(x, "role") == std::optional<std::string>("write")) ++writes;
    hints.push_back(hints::make_hint_owned(
        HintLevel::info, "GRANTS",
        fmt::format("{} grant(s) on this {} page, {} with write (read: files, releases, install; write: also push and "
                    "publish; never managers)",
                    n, v, writes)));
  } else {
    hints.push_back(hints::make_hint_owned(
        HintLevel::info, "NO_GRANTS",
        fmt::format("no grants on this {} page; add one with `zorv-wiki page share {} --user <handle> [--role write]`",
                    v, args.reference)));
  }
  std::vector<std::string> lines = print_page_grants(grants);
  if (!path_grants.empty()) {
    // The blank line separates the two listings, so it is added only when the first one printed
    // something.
    if (!lines.empty()) lines.emplace_back();
    for (std::string& l : print_folder_grants(path_grants)) lines.push_back(std::move(l));
    hints.push_back(hints::make_hint_owned(
        HintLevel::info, "FOLDER_GRANTS",
        fmt::format("{} folder grant(s): each reads one folder only; remove one with `zorv-wiki page share {} --user "
                    "<handle> --path <folder> --remove`",
                    path_grants.size(), args.reference)));
  }
  output::print_ok_lines(lines, std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::page
