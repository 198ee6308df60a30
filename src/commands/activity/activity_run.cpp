/*
 * Runs the activity feed or one chosen subcommand. A handler settles its path, passes it to `send`
 * for one request, derives hints and, for the feed and the overview, readable lines, and then
 * hands the reply to the output layer. The builders of paths, lines and hints do no I/O, which
 * leaves the handlers to order the steps. Whatever reads the reply has to run before its body is
 * moved into `print_ok`. With --md the feed takes another way out: it writes the Markdown alone
 * and returns without hints.
 */
#include "commands/activity/activity_run.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/url.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"
#include "support/process_settings.h"

namespace zw::activity {
namespace {

// One address for three operations: GET lists the claimed emails, POST claims one and DELETE
// removes one.
constexpr char kIdentities[] = "/api/users/me/activity/identities";
constexpr std::string_view kClaimCommand = "zorv-wiki activity claim --email <addr>";

// A whole number the wiki sent as a JSON number; a digit text is not one.
std::optional<std::uint64_t> whole(const Json* value) {
  // Null is accepted so that the result of a lookup can be passed straight in.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return json::as_u64(*value);
}

std::optional<std::uint64_t> whole_field(const Json& object, std::string_view key) {
  return whole(json::find(object, key));
}

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// A missing key and a value that is not an array both count as 0. A result above 0 therefore
// proves that the key holds an array, which `feed_lines` relies on.
std::size_t entry_count(const Json& reply, std::string_view key) {
  const Json* v = json::find(reply, key);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

// Human lines on standard error, through the output layer (controls stripped on a terminal).
void print_lines(const std::string& text) {
  // `back()` on an empty view is undefined, and `overview_lines` can return an empty text.
  if (text.empty()) return;
  std::string_view body(text);
  // Only one line feed is dropped: "a\nb\n" is handed on as "a\nb".
  if (body.back() == '\n') body.remove_suffix(1);
  output::process_printer().line(body, /*to_stderr=*/true);
}

// The body for both claim and unclaim; the method alone tells the two requests apart.
Json identity_body(const std::string& email) {
  Json body = Json::object();
  body["kind"] = "email";
  body["value"] = email;
  return body;
}

// The frame every operation shares: one request, a failed reply to the error end, then the
// reply printed with the hints built from it.
Result<JsonReply> send(const ApiClient& client, std::string_view method, ApiPath path,
                       const std::optional<Json>& body = {}) {
  // Two kinds of failure end here: a request that returned an error, and a reply that arrived with
  // a status outside 2xx. The handlers therefore read 2xx bodies only.
  JsonReply reply = ZW_TRY(client.request_by_method_name(method, path, body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

}  // namespace

std::string date_part(std::string_view text) {
  // A byte 0b10xxxxxx continues a character: cutting before it would split one.
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) return std::string(text.substr(0, 10));
  return std::string(text);
}

PathQuery feed_query(const std::string& range, const std::optional<std::string>& since,
                     const std::optional<std::string>& until, const std::optional<std::string>& page, bool md) {
  using O = std::optional<std::string>;
  // One date is enough to switch the range off: with `since` set and `until` absent, `range`
  // becomes nullopt although the caller passed a text.
  return build_query_string({{"since", since},
                             {"until", until},
                             {"range", !since && !until ? O(range) : O()},
                             {"page", page},
                             {"format", md ? O("md") : O()}});
}

Result<RequestPath> feed_path(const std::optional<std::string>& user, const PathQuery& query) {
  // A path that cannot be built returns its error here, before `show_activity_feed` has sent
  // anything.
  const RequestPath path = ZW_TRY(request_path(
      "GET", {"/api/users/", value_segment(user ? std::string_view(*user) : std::string_view("me")), "/activity"}));
  return path.with_query(query);
}

std::string feed_lines(const Json& reply) {
  // Stands in for a missing "range". It is a named local because `r` is a reference and must not
  // outlive what it is bound to.
  const Json empty = Json::object();
  const Json* range = json::find(reply, "range");
  const Json& r = range != nullptr ? *range : empty;
  const std::uint64_t total = whole_field(reply, "total").value_or(0);
  const std::size_t page_count = entry_count(reply, "pages");
  // The total is the reply's own number while the page count is the length of its array, so
  // neither is computed from the other. A total of 1 over 2 pages reads "1 commit across 2 pages".
  std::string out = fmt::format("commit activity: {} ({} to {}): {} commit{} across {} page{}\n",
                                json::string_or(reply, "handle", "?"), date_part(json::string_or(r, "since", "")),
                                date_part(json::string_or(r, "until", "")), total, plural(total), page_count,
                                plural(page_count));
  // Past this point "pages" is known to be a non-empty array, which is what allows the unchecked
  // dereference in the loop below.
  if (page_count == 0) return out;
  // The commits grouped by page once, each group in the reply's order: a page then prints its own.
  std::unordered_map<std::string_view, std::vector<const Json*>> by_page;
  // The map's keys are views into the strings of `reply` and its values point at the commits
  // there, so both hold only while `reply` is alive and unchanged. A commit without a text "page"
  // joins no group.
  if (const Json* commits = json::find(reply, "commits"); commits != nullptr && commits->is_array())
    for (const Json& c : *commits)
      if (const Json* on = json::find(c, "page"); on != nullptr && on->is_string())
        by_page[on->get_ref<const std::string&>()].push_back(&c);
  for (const Json& p : *json::find(reply, "pages")) {
    const std::optional<std::string> name = json::string_field(p, "page");
    out += fmt::format("\n{} ({})  {}\n", name ? *name : std::string("?"), whole_field(p, "count").value_or(0),
                       json::string_or(p, "title", ""));
    // A page without a name keeps its heading, shown as "?", but has nothing to match commits by.
    if (!name) continue;
    const auto group = by_page.find(*name);
    // The heading shows the page's own "count" even when the reply carries no commits for it.
    // Groups whose page is not listed in "pages" are not printed.
    if (group == by_page.end()) continue;
    for (const Json* c : group->second)
      out += fmt::format("  {}  {}  {}\n", date_part(json::string_or(*c, "committed_at", "")),
                         json::string_or(*c, "short", "?"), json::string_or(*c, "title", ""));
  }
  return out;
}

std::string feed_markdown(const Json& reply) {
  // A "raw" text wins even when it is empty. The move is spelled out because `*raw` is not a plain
  // local name, so returning it would copy.
  if (std::optional<std::string> raw = json::string_field(reply, "raw")) return std::move(*raw);
  return json::string_or(reply, "markdown", "");
}

Hints feed_hints(const Json& reply) {
  Hints hints;
  // The server's own hint comes first when there is one. The report hint follows in any case, so
  // the list is never empty.
  if (std::optional<std::string> hint = json::string_field(reply, "hint"))
    hints.push_back(hints::make_info_hint("ACTIVITY", std::move(*hint)));
  Hint report = hints::make_info_hint(
      "ACTIVITY_REPORT", "the weekly Markdown report is this feed with --md (server-rendered, paste-ready)");
  report.cmd = "zorv-wiki activity --range last-week --md";
  hints.push_back(std::move(report));
  return hints;
}

std::string overview_lines(const Json& reply) {
  std::string out;
  if (const Json* totals = json::find(reply, "totals")) {
    // A total that is missing or not a number is shown as 0.
    auto n = [&](std::string_view key) { return whole_field(*totals, key).value_or(0); };
    out += fmt::format("activity: {} commits, {} authors, {} pages, {} unattributed author emails\n", n("commits"),
                       n("authors"), n("pages"), n("unattributed"));
  }
  const Json* unresolved = json::find(reply, "unresolved");
  // Without unattributed authors the result is the totals line alone, or an empty text when the
  // totals are missing too.
  if (unresolved == nullptr || !unresolved->is_array() || unresolved->empty()) return out;
  out += "\nunattributed author emails (claim yours):\n";
  for (const Json& u : *unresolved) {
    // A count of 1 prints "(1 commit, last ...)"; a missing one prints "(0 commits, last ...)".
    const std::optional<std::uint64_t> commits = whole_field(u, "commits");
    out += fmt::format("  {}  {}  ({} commit{}, last {})\n", json::string_or(u, "email", "?"),
                       json::string_or(u, "name", ""), commits.value_or(0), commits ? plural(*commits) : "s",
                       date_part(json::string_or(u, "last_at", "?")));
  }
  return out;
}

Hints overview_hints(const Json& reply) {
  // A missing count is treated as 0, and 0 gives no hint at all.
  const std::uint64_t n = whole(json::at_pointer(reply, "/totals/unattributed")).value_or(0);
  if (n == 0) return {};
  // The verb changes along with the plural: "1 author email is not attributed", "3 author emails
  // are not attributed".
  Hint h = hints::make_info_hint(
      "ACTIVITY_UNRESOLVED_AUTHORS",
      fmt::format("{} author email{} not attributed to any account; whoever owns one claims it", n,
                  n == 1 ? " is" : "s are"));
  h.cmd = std::string(kClaimCommand);
  return {std::move(h)};
}

Hints identities_hints(const Json& reply) {
  // Gives one hint even when the count is 0. The command stands inside the message here, whereas
  // `overview_hints` puts it in `cmd`.
  const std::size_t count = entry_count(reply, "identities");
  return {hints::make_info_hint(
      "IDENTITIES", fmt::format("{} claimed email{} beyond the account email {}; claim another with `{}`", count,
                                plural(count), json::string_or(reply, "account_email", "(unknown)"), kClaimCommand))};
}

Hints claim_hints(const Json& reply, std::string_view email) {
  Hints hints{hints::make_info_hint("IDENTITY_CLAIMED",
                                    fmt::format("commits authored as {} now attribute to your account", email))};
  // Presence decides, not the value: a "backfilled" of 0 still produces the hint, reading "0
  // existing commits".
  if (std::optional<std::uint64_t> n = whole_field(reply, "backfilled"))
    hints.push_back(hints::make_info_hint(
        "IDENTITY_BACKFILLED", fmt::format("{} existing commit{} re-attributed immediately", *n, plural(*n))));
  return hints;
}

Result<void> show_activity_feed(const ApiClient& client, const std::string& range, const std::optional<std::string>& since,
                                const std::optional<std::string>& until, const std::optional<std::string>& page,
                                const std::optional<std::string>& user, bool md) {
  const RequestPath path = ZW_TRY(feed_path(user, feed_query(range, since, until, page, md)));
  JsonReply reply = ZW_TRY(send(client, "GET", path));
  if (md) {
    // The Markdown is the whole output, under --json as well. It is left to the exit's flush,
    // which reports a failed write with the system's own reason.
    const std::string text = feed_markdown(reply.body) + "\n";
    // A file or pipe gets the text unchanged; controls are stripped only for a terminal in human
    // mode. The added line feed means that an empty report still writes one line.
    output::Sink& out = output::stdout_sink();
    out.write(!settings::json_mode() && out.is_terminal() ? output::strip_terminal_controls(text) : text);
    return {};
  }
  if (!settings::json_mode()) print_lines(feed_lines(reply.body));
  // Built in a statement of its own because the order in which arguments are initialised is not
  // fixed: inside the call below, the body could already have been moved from when the hints read
  // it.
  Hints hints = feed_hints(reply.body);
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

Result<void> list_claimed_emails(const ApiClient& client) {
  JsonReply reply = ZW_TRY(send(client, "GET", kIdentities));
  Hints hints = identities_hints(reply.body);
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

Result<void> claim_author_email(const ApiClient& client, const std::string& email) {
  JsonReply reply = ZW_TRY(send(client, "POST", kIdentities, identity_body(email)));
  Hints hints = claim_hints(reply.body, email);
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

Result<void> unclaim_author_email(const ApiClient& client, const std::string& email) {
  JsonReply reply = ZW_TRY(send(client, "DELETE", kIdentities, identity_body(email)));
  // This hint uses `email` and not the reply, so it can be built in the same call that moves the
  // body.
  output::print_ok(std::move(reply.body),
                   {hints::make_info_hint(
                       "IDENTITY_REMOVED",
                       fmt::format("{} no longer attributes NEW commits to your account (already-attributed ones "
                                   "stay, per the server)",
                                   email))});
  return {};
}

Result<void> run_attribution_sweep(const ApiClient& client) {
  // Sends an empty JSON object as the body; leaving the argument out would pass no body instead.
  JsonReply reply = ZW_TRY(send(client, "POST", "/api/admin/activity/sweep", Json::object()));
  output::print_ok(std::move(reply.body),
                   {hints::make_info_hint("ACTIVITY_SWEEP",
                                          "sweep ran (scanned/inserted above); it reads page repos that moved and "
                                          "attributes history by author email, and also runs every 10 minutes on its "
                                          "own")});
  return {};
}

Result<void> show_activity_overview(const ApiClient& client) {
  JsonReply reply = ZW_TRY(send(client, "GET", "/api/admin/activity"));
  // The lines are printed ahead of the reply and left out under --json. An overview without any
  // lines prints nothing here.
  if (!settings::json_mode()) print_lines(overview_lines(reply.body));
  Hints hints = overview_hints(reply.body);
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

Result<int> run_activity_command(const cli::Activity& activity, const commands::Context& context) {
  const ApiClient& client = context.client;
  // No subcommand means the feed, and only then are the range, dates, page, user and --md read.
  if (!activity.command) {
    ZW_TRY_VOID(show_activity_feed(client, activity.range, activity.since, activity.until, activity.page,
                                   activity.user, activity.md));
    return 0;
  }
  ZW_TRY_VOID(std::visit(
      [&](const auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        // `c` is a const reference, so its type has to be decayed before it can equal a plain
        // record type. The last branch takes whatever is left, today only `Overview`; a new
        // alternative needs its own branch ahead of it, or it would compile and show the overview.
        if constexpr (std::is_same_v<T, Claim>) return claim_author_email(client, c.email);
        else if constexpr (std::is_same_v<T, Identities>) return list_claimed_emails(client);
        else if constexpr (std::is_same_v<T, Unclaim>) return unclaim_author_email(client, c.email);
        else if constexpr (std::is_same_v<T, Sweep>) return run_attribution_sweep(client);
        else return show_activity_overview(client);
      },
      *activity.command));
  // Success is always 0; a failed handler has already returned its error through the macro above.
  return 0;
}

}  // namespace zw::activity
