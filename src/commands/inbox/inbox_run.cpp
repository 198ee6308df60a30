/*
 * Fetches the notification feed and prints it as text or JSON, or posts which notifications to
 * mark read. run_inbox takes the marking path when a subcommand was given and the listing path
 * otherwise. A listing passes the reply through inbox_rows, which filters and orders it; both
 * output forms work from those rows and take the unread count from the reply. Marking read turns
 * the typed ids into numbers first, so a bad id ends the command before a request is sent.
 */
#include "commands/inbox/inbox_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "core/timestamp_age.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/numbers.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw::inbox {

namespace {

constexpr std::string_view kFeedPath = "/api/me/notifications";
constexpr char kReadPath[] = "/api/me/notifications/read";

// Formatted at run time with the bad piece as its one argument, so the text must keep a single {}
// and double any other brace.
constexpr std::string_view kBadId =
    "'{}' is not a notification id. Pass ids space- or comma-separated: `--ids 1189 1187 1185` or "
    "`--ids 1189,1187,1185` (ids are in the listing: zorv-wiki inbox)";
constexpr std::string_view kNothingToMark = "say what to mark: --all, or --ids <id>... (ids are in the listing)";

// Goes out as a hint with the JSON listing. inbox_listing_lines words the same advice in its own
// closing lines, so a change here needs one there.
constexpr std::string_view kLoopMessage =
    "after acting: comment on each issue with what you did (`zorv-wiki issue comment <owner>/<slug>#<n> --body-file "
    "<file>`), close what is resolved (the server nudges with ISSUE_MAYBE_RESOLVED), then mark read. Full doctrine: "
    "the zorv/wiki-issue-loop skill";

using hints::detail::member;

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  return hints::detail::text(member(object, key));
}

// Callers choose the fallback: 0 for an id or the unread count, the number of rows for `total`.
std::optional<std::uint64_t> count_member(const Json& object, std::string_view key) {
  return hints::detail::unsigned_int(member(object, key));
}

// Exactly false: unread. A missing or non-boolean `read` counts as read.
bool is_unread(const Json& row) {
  const Json* v = member(row, "read");
  return v != nullptr && v->is_boolean() && !v->get<bool>();
}

// Any other sort text means unread first.
bool newest_order(const Inbox& args) { return args.sort == "newest"; }

std::vector<std::string> row_block(const Json& row) {
  std::vector<std::string> lines;
  const std::string ref = text_member(row, "ref").value_or("?");
  const std::string type = text_member(row, "type").value_or("event");
  const std::string actor = text_member(row, "actor").value_or("someone");
  const auto created = text_member(row, "created_at");
  const std::string age = created ? core::parse_iso_datetime(*created) : std::string();
  std::string reason;
  // The reason `watcher` is shown as "watching"; others appear as received.
  if (auto r = text_member(row, "reason"); r && !r->empty()) reason = fmt::format("  [{}]", *r == "watcher" ? "watching" : *r);
  const std::uint64_t id = count_member(row, "id").value_or(0);
  // "read" is padded to the six characters of "unread", so the refs of all rows start in the same
  // column.
  lines.push_back(fmt::format("[{}] {}  {}{}  by {}  {}{}  (id {})", is_unread(row) ? "unread" : "read  ", ref, type,
                              issue_status_suffix(row), actor, age, reason, id));

  const auto status = text_member(row, "status");
  const auto last_error = text_member(row, "last_error");
  // Compares just the first 14 characters, the length of "muted (ignore)", so an error text that
  // goes on after these words matches too. A row without a status never does.
  if (status == "skipped" && last_error && utf8::take_chars(*last_error, 14) == "muted (ignore)")
    lines.emplace_back("  [no email: ignore] (page muted; this reached the inbox because it is about you)");
  if (auto title = text_member(row, "title"); title && !title->empty())
    lines.push_back(fmt::format("  \"{}\"", truncate_chars(*title, 90)));
  // The ref is quoted and its own quotes escaped, so the command can be pasted into a shell with
  // the ref as one argument.
  lines.push_back(fmt::format("  -> zorv-wiki issue view '{}'", hints::escape_in_single_quotes(ref)));
  return lines;
}

Result<int> run_listing(const Inbox& args, const ApiClient& client, bool json_output, output::Sink& out,
                        output::Sink& err, bool json_mode) {
  using O = std::optional<std::string>;
  // `unread` gets a value only with --unread, while `limit` is given every time. The type filter
  // and the sort order are not sent; inbox_rows applies them to the reply.
  const RequestPath path = ZW_TRY(request_path("GET", {kFeedPath}))
                               .with_query(build_query_string(
                                   {{"unread", args.unread ? O("1") : O()}, {"limit", fmt::format("{}", args.limit)}}));
  JsonReply reply = ZW_TRY(send_request(client, path));
  if (!is_2xx(reply.status)) {
    // A failure follows the process's output mode, whichever form of listing was asked for.
    output::Printer(out, err, json_mode).http_error(reply.status, reply.body);
    return 1;
  }
  std::vector<Json> rows = inbox_rows(reply.body, args);
  // Counted after the type filter, so unread rows that were filtered out do not bring up the hint
  // below.
  const std::size_t unread_on_page = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), is_unread));

  if (json_output) {
    Json result = Json::object();
    result["unread"] = count_member(reply.body, "unread").value_or(0);
    result["shown"] = count_member(reply.body, "total").value_or(rows.size());
    result["sort"] = newest_order(args) ? "newest" : "unread-first";
    result["notifications"] = Json(rows);
    Hints hints;
    if (unread_on_page > 0)
      hints.push_back(hints::add_hint_cmd(hints::make_info_hint("INBOX_LOOP", std::string(kLoopMessage)),
                                          "zorv-wiki inbox read --all"));
    // JSON is forced here because this listing was asked for as JSON, even when the process's mode
    // is text.
    output::Printer(out, err, true).ok(std::move(result), std::move(hints));
    return 0;
  }
  output::Printer(out, err, false).ok_lines(inbox_listing_lines(rows, reply.body, args), Json(), {});
  return 0;
}

Result<int> run_read(const Read& read, const ApiClient& client, output::Sink& out, output::Sink& err,
                     bool json_mode) {
  std::vector<std::uint64_t> ids = ZW_TRY(split_notification_ids(read.ids));
  Json body = Json::object();
  if (read.all) {
    body["all"] = true;
  } else {
    // Reached with neither option, and also when --ids held nothing but commas and spaces, since
    // empty pieces are dropped.
    if (ids.empty()) return Error(std::string(kNothingToMark));
    body["ids"] = Json(ids);
  }
  JsonReply reply = ZW_TRY(client.request("POST", kReadPath, body));
  output::Printer printer(out, err, json_mode);
  if (!is_2xx(reply.status)) {
    printer.http_error(reply.status, reply.body);
    return 1;
  }
  printer.ok(std::move(reply.body), {});
  return 0;
}

}  // namespace

// A value such as "1189, 1187," gives 1189 and 1187: the second piece is trimmed and the empty
// last one skipped. Duplicates are kept, and one bad piece fails the whole call.
Result<std::vector<std::uint64_t>> split_notification_ids(const std::vector<std::string>& values) {
  std::vector<std::uint64_t> ids;
  for (const std::string& value : values) {
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a comma the count is npos and substr takes all that is left, so the last piece
      // needs no case of its own.
      const std::string_view piece = utf8::trim(rest.substr(0, comma));
      if (!piece.empty()) {
        auto id = numbers::parse_whole(piece);
        if (!id) return Error(fmt::format(fmt::runtime(kBadId), piece));
        ids.push_back(*id);
      }
      // Must be tested before the prefix is removed: npos + 1 wraps to 0, which would remove
      // nothing and loop forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return ids;
}

// An issue that is `open` and being worked on by `bob` gives " (open, in progress by bob)". The
// leading space is part of the suffix, so an empty one leaves no gap. The name is looked at only
// when `in_progress` is true.
std::string issue_status_suffix(const Json& notification) {
  const std::string status = text_member(notification, "issue_status").value_or("");
  std::string progress;
  const Json* in_progress = member(notification, "in_progress");
  if (in_progress != nullptr && in_progress->is_boolean() && in_progress->get<bool>()) {
    const auto by = text_member(notification, "in_progress_by");
    progress = by && !by->empty() ? fmt::format("in progress by {}", *by) : std::string("in progress");
  }
  if (!status.empty() && !progress.empty()) return fmt::format(" ({}, {})", status, progress);
  if (!status.empty()) return fmt::format(" ({})", status);
  if (!progress.empty()) return fmt::format(" ({})", progress);
  return {};
}

std::string truncate_chars(std::string_view text, std::size_t max) {
  if (utf8::char_count(text) <= max) return std::string(text);
  // With max 90, a text of 100 characters keeps 87 and the dots bring it to 90. The test keeps the
  // unsigned max - 3 from wrapping; a max below 3 gives the dots alone.
  std::string out(max >= 3 ? utf8::take_chars(text, max - 3) : std::string_view());
  out += "...";
  return out;
}

std::vector<Json> inbox_rows(const Json& reply, const Inbox& args) {
  std::vector<Json> rows;
  // A reply without a `notifications` array gives no rows, and a row without a type never passes a
  // type filter.
  if (const Json* list = member(reply, "notifications"); list != nullptr && list->is_array())
    for (const Json& row : *list)
      if (!args.type_filter || text_member(row, "type") == *args.type_filter) rows.push_back(row);
  // The sort is stable, so rows keep the reply's order within the unread and read groups: read A,
  // unread B, read C, unread D becomes B, D, A, C. For "newest" the reply's order is left as it
  // came.
  if (!newest_order(args))
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Json& a, const Json& b) { return is_unread(a) && !is_unread(b); });
  return rows;
}

std::vector<std::string> inbox_listing_lines(const std::vector<Json>& rows, const Json& reply, const Inbox& args) {
  std::vector<std::string> lines;
  if (rows.empty()) {
    lines.push_back(fmt::format("inbox empty{}", args.unread ? " (no unread)" : ""));
    return lines;
  }
  const std::uint64_t unread = count_member(reply, "unread").value_or(0);
  const std::uint64_t shown = count_member(reply, "total").value_or(rows.size());
  const bool all_unread = std::all_of(rows.begin(), rows.end(), is_unread);
  // The order is not mentioned when all rows are unread, whichever sort was chosen.
  const std::string_view note = all_unread ? "" : newest_order(args) ? ", newest first" : ", unread first";
  lines.push_back(fmt::format("{} unread account-wide ({} shown on this page{})", unread, shown, note));
  lines.emplace_back();
  for (const Json& row : rows)
    for (std::string& line : row_block(row)) lines.push_back(std::move(line));
  // The closing advice ends in marking things read, so it is printed only when a shown row is
  // unread.
  if (std::any_of(rows.begin(), rows.end(), is_unread)) {
    lines.emplace_back();
    lines.emplace_back("After acting: comment on each issue with what you did");
    lines.emplace_back("(zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>), close what is");
    lines.emplace_back("resolved (the server nudges with ISSUE_MAYBE_RESOLVED), then: zorv-wiki inbox read --all");
    lines.emplace_back("The full watch-and-close doctrine is the zorv/wiki-issue-loop skill.");
  }
  return lines;
}

Result<int> run_inbox(const Inbox& args, const ApiClient& client, bool json_output, output::Sink& out,
                      output::Sink& err, bool json_mode) {
  // std::get cannot fail while Read is the only alternative of InboxCommand; a second one would
  // need a real choice here. json_output is not passed on, as marking read follows json_mode.
  if (args.command) return run_read(std::get<Read>(*args.command), client, out, err, json_mode);
  return run_listing(args, client, json_output, out, err, json_mode);
}

Result<int> run_inbox_command(const Inbox& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  return run_inbox(args, client, args.json || context.root_json, output::stdout_sink(), output::stderr_sink(),
                   settings::json_mode());
}

}  // namespace zw::inbox
