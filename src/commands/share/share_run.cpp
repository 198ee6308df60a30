/*
 * Runs one parsed share command as one HTTP request and prints the outcome. run_share_command
 * hands the variant to the matching run_ function, which builds a path, sends it and composes text
 * lines or a hint from the reply. A status outside 2xx goes to output::http_failure inside send,
 * so the code after it handles only accepted replies. Reply fields are read through small helpers
 * with fallbacks, so a missing field shows as a placeholder instead of failing the command. The
 * reply body is moved into the printer as the last step, because links and arrays are read by
 * reference from inside it.
 */
#include "commands/share/share_run.h"

#include <optional>
#include <vector>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::share {

namespace {

// " · ": the middle dot with one blank on each side.
constexpr std::string_view kDot = " \xC2\xB7 ";
// Stands in for a missing label, both in label_of and in the message of run_revoke.
constexpr std::string_view kAnyone = "Anyone with the link";
// The order is a priority: share_time_text shows the first of these keys that holds a string and
// leaves the others out of its key=value parts.
constexpr std::string_view kTimeKeys[] = {"at", "viewed_at", "first_seen_at", "first_viewed_at", "created_at"};

// An absent key and a value that is not a string both give nullopt, so one value_or at the caller
// covers both. An empty string is still a value and suppresses that fallback.
std::optional<std::string> text(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Falls back to 0 when json::non_negative_integer yields nothing; for `max_devices`,
// share_devices_text then reads that 0 as no limit.
std::uint64_t count(const Json& object, std::string_view key) {
  return json::non_negative_integer(json::find(object, key)).value_or(0);
}

// Folds absent, not an array and empty into one null result, so callers need a single test before
// looping. The pointer leads into `object` and must not be used once the reply body has been
// moved.
const Json* nonempty_array(const Json& object, std::string_view key) {
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_array() && !v->empty() ? v : nullptr;
}

// The reply's `share`, or an empty object so that every field takes its fallback.
const Json& link_of(const Json& reply) {
  // Static, because the function returns a reference that has to outlive the call; the other
  // result refers into `reply` itself.
  static const Json kEmpty = Json::object();
  const Json* v = json::find(reply, "share");
  return v != nullptr ? *v : kEmpty;
}

std::string label_of(const Json& link) { return text(link, "label").value_or(std::string(kAnyone)); }

// The path of a page's whole set of links, for creating and listing. The method travels inside the
// RequestPath, which is why send takes no method of its own.
Result<RequestPath> pages_path(std::string_view reference, std::string_view method) {
  return request_path(method, {"/api/pages/", page_segments(reference), "/shares"});
}

// Callers unwrap this with ZW_TRY, so past that point they hold a 2xx reply and need no status
// check.
Result<JsonReply> send(const ApiClient& client, const RequestPath& path, const std::optional<Json>& body = {}) {
  JsonReply reply = ZW_TRY(send_request_by_method_name(client, path, body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

// Prefers the reply's own wording and builds a sentence only when there is none. The result is a
// copy, so it stays valid after the body is moved.
std::string created_message(const Json& reply, const Json& link, std::string_view reference) {
  if (const Json* hints = json::find(reply, "hints"); hints != nullptr && hints->is_array()) {
    for (const Json& h : *hints) {
      // A hint without a string `code` compares unequal as nullopt and is skipped. The first hint
      // with this code settles the search: if its message is not a string, the loop ends and the
      // built sentence is used.
      if (text(h, "code") != "SHARE_LINK_CREATED") continue;
      if (auto m = text(h, "message")) return *m;
      break;
    }
  }
  const std::string expires = text(link, "expires_at").value_or("?");
  const std::optional<std::string> path = text(link, "path");
  // The folder wording needs both the scope and a path to name; otherwise the general sentence
  // below is used.
  if (path && text(link, "scope") == "folder")
    return fmt::format(
        "anyone with this link can read the {} folder of {} (and nothing else on it) until {} UTC, with no Zorv "
        "account",
        *path, reference, expires);
  return fmt::format("anyone with this link can read {} until {} UTC, with no Zorv account", reference, expires);
}

Result<void> run_create(const ApiClient& client, const Create& c) {
  JsonReply reply = ZW_TRY(send(client, ZW_TRY(pages_path(c.reference, "POST")), share_create_body(c)));
  const Json& link = link_of(reply.body);
  std::string url;
  // A top-level `url` wins by being present: if it is not a string the line is empty, and the
  // link's own `url` is read only when the top-level key is absent.
  if (const Json* top = json::find(reply.body, "url"))
    url = top->is_string() ? top->get<std::string>() : "";
  else
    url = text(link, "url").value_or("");
  // The URL stands alone on the first line. For label "Ann", a whole page, expiry T and 0 of 3
  // browsers, the second reads "  Ann · whole page · expires T UTC · 0/3 browser(s)".
  std::vector<std::string> lines{
      url, fmt::format("  {}{}{}{}expires {} UTC{}{}", label_of(link), kDot, share_scope_text(link), kDot,
                       text(link, "expires_at").value_or("?"), kDot, share_devices_text(link))};
  const std::string id = field_text_or_unknown(link, "id");
  // The placeholder for an unknown id stays unquoted; a real id is quoted because it becomes an
  // argument in the commands shown by the hint.
  const std::string id_cmd = id == "?" ? id : hints::quote_cmd_value(id);
  Hint hint = hints::make_info_hint("SHARE_LINK_CREATED", created_message(reply.body, link, c.reference));
  hint = hints::add_hint_action(std::move(hint), fmt::format("see who opened it: zorv-wiki share log {0} {1}; revoke "
                                                             "it: zorv-wiki share revoke {0} {1}",
                                                             c.reference, id_cmd));
  // Moving the body comes last: `link` refers into it, and the lines, the id and the hint were all
  // built from it before.
  output::print_ok_lines(lines, std::move(reply.body), {std::move(hint)});
  return ok();
}

Result<void> run_list(const ApiClient& client, const List& l) {
  JsonReply reply = ZW_TRY(send(client, ZW_TRY(pages_path(l.reference, "GET"))));
  std::vector<std::string> lines;
  // A reply without `shares` and one with an empty list get the same message, which offers the
  // create command.
  const Json* shares = nonempty_array(reply.body, "shares");
  if (shares == nullptr) {
    lines.push_back(fmt::format("{0}: no share links (create one: zorv-wiki share create {0} --note \"<who it's for>\")",
                                l.reference));
  } else {
    for (const Json& link : *shares) {
      // Id and status are padded to 6 and 9 so that the labels line up: id 7 with status "active"
      // starts "7      active    ". A link without a view time reads "last never".
      lines.push_back(fmt::format("{} {} {}{}{}{}{}{}{} view(s), last {}{}expires {}",
                                  utf8::pad_right(field_text_or_unknown(link, "id"), 6),
                                  utf8::pad_right(text(link, "status").value_or("?"), 9), label_of(link), kDot,
                                  share_scope_text(link), kDot, share_devices_text(link), kDot,
                                  count(link, "view_count"), text(link, "last_viewed_at").value_or("never"), kDot,
                                  text(link, "expires_at").value_or("?")));
      // Seven blanks are the id column of 6 plus its separator, so the URL starts under the
      // status.
      if (auto url = text(link, "url")) lines.push_back("       " + *url);
    }
  }
  output::print_ok_lines(lines, std::move(reply.body), {});
  return ok();
}

// The path of one link, shared by log and revoke, which differ only in the method.
Result<RequestPath> link_path(std::string_view reference, std::string_view id, std::string_view method) {
  return request_path(method, {"/api/pages/", page_segments(reference), "/shares/", value_segment(id)});
}

// Prints a heading, then one section per list in the link. Empty accounts and devices lose their
// heading too, while empty views get a line of their own.
Result<void> run_log(const ApiClient& client, const Log& l) {
  JsonReply reply = ZW_TRY(send(client, ZW_TRY(link_path(l.reference, l.id, "GET"))));
  const Json& link = link_of(reply.body);
  std::vector<std::string> lines{fmt::format("{} ({}){}{}{}{}{}{} view(s)", label_of(link),
                                             text(link, "status").value_or("?"), kDot, share_scope_text(link), kDot,
                                             share_devices_text(link), kDot, count(link, "view_count"))};
  if (const Json* accounts = nonempty_array(link, "accounts")) {
    lines.emplace_back("signed-in accounts that opened it:");
    for (const Json& a : *accounts)
      lines.push_back(fmt::format("  @{}  first {}  last {}", text(a, "user_name").value_or("?"),
                                  text(a, "first_at").value_or("?"), text(a, "last_at").value_or("?")));
  }
  if (const Json* devices = nonempty_array(link, "devices")) {
    lines.emplace_back("browsers:");
    for (const Json& d : *devices) lines.push_back("  " + share_time_text(d));
  }
  if (const Json* views = nonempty_array(link, "views")) {
    lines.emplace_back("views (UTC):");
    for (const Json& v : *views) lines.push_back("  " + share_time_text(v));
  } else {
    // Depends on the `views` list alone, not on the `view_count` shown in the heading.
    lines.emplace_back("not opened yet");
  }
  output::print_ok_lines(lines, std::move(reply.body), {});
  return ok();
}

Result<void> run_revoke(const ApiClient& client, const Revoke& r) {
  JsonReply reply = ZW_TRY(send(client, ZW_TRY(link_path(r.reference, r.id, "DELETE"))));
  // The reply may carry no label, or one that is not a string; the general wording then stays in
  // the message.
  std::string label(kAnyone);
  if (const Json* v = json::at_pointer(reply.body, "/share/label"); v != nullptr && v->is_string())
    label = v->get<std::string>();
  // Names the id the user gave, not one from the reply. The label was copied out above, before the
  // body is moved into the printer.
  Hint hint = hints::make_info_hint("SHARE_REVOKED",
                                    fmt::format("revoked share link {} ({}); it stops working at once", r.id, label));
  output::print_ok(std::move(reply.body), {std::move(hint)});
  return ok();
}

}  // namespace

// Presence decides, not the value: an empty note or an expiry of 0 is still sent, while an option
// not given leaves its key out instead of sending null.
Json share_create_body(const Create& c) {
  Json body = Json::object();
  if (c.note) body["label"] = *c.note;
  if (c.expires) body["expires_days"] = *c.expires;
  if (c.browsers) body["max_devices"] = *c.browsers;
  if (c.overview) body["scope"] = "overview";
  // Comes after the overview step and overwrites its scope, so a command holding both is sent with
  // scope "folder".
  if (c.path) {
    body["scope"] = "folder";
    body["path"] = std::string(trim_outer_slashes(*c.path));
  }
  return body;
}

// The whole page is the fallback, so a missing or unfamiliar scope also reads as "whole page".
std::string share_scope_text(const Json& link) {
  const std::optional<std::string> scope = text(link, "scope");
  if (scope == "folder") return "folder " + text(link, "path").value_or("?");
  if (scope == "overview") return "overview only";
  return "whole page";
}

// A maximum of 0 means no limit: used 1 and max 3 give "1/3 browser(s)", used 1 and max 0 give "1
// browser(s), no limit".
std::string share_devices_text(const Json& link) {
  const std::uint64_t used = count(link, "devices_used");
  const std::uint64_t max = count(link, "max_devices");
  if (max != 0) return fmt::format("{}/{} browser(s)", used, max);
  return fmt::format("{} browser(s), no limit", used);
}

// Puts the time first and the other plain fields after it, two blanks apart: viewed_at "T1",
// created_at "T0" and os "x" give "T1  os=x".
std::string share_time_text(const Json& entry) {
  if (!entry.is_object()) return json::compact(entry);
  std::vector<std::string> parts;
  for (std::string_view key : kTimeKeys) {
    if (auto t = text(entry, key)) {
      parts.push_back(*t);
      break;
    }
  }
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const std::string& key = it.key();
    bool is_time_key = false;
    for (std::string_view k : kTimeKeys) is_time_key = is_time_key || key == k;
    // Skips every time key, including those not shown, so a second time such as created_at does
    // not reappear as key=value.
    if (is_time_key) continue;
    const Json& v = it.value();
    // Nulls, arrays, objects and empty strings are left out, but false and 0 are kept because they
    // carry information.
    if (v.is_boolean() || v.is_number() || (v.is_string() && !v.get<std::string>().empty()))
      parts.push_back(fmt::format("{}={}", key, v.is_string() ? v.get<std::string>() : json::compact(v)));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "  ") + parts[i];
  return out;
}

// Ids are read through here and not through text, so a numeric id 12 shows as 12 instead of the
// placeholder.
std::string field_text_or_unknown(const Json& value, std::string_view key) {
  const Json* v = json::find(value, key);
  if (v == nullptr) return "?";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return json::compact(*v);
  return "?";
}

Result<int> run_share_command(ShareCommand command, const commands::Context& context) {
  const ApiClient& client = context.client;
  ZW_TRY_VOID(std::visit(
      [&](const auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        // The final else takes Revoke. A further alternative in ShareCommand would land there too
        // and fail to compile unless it converts to Revoke.
        if constexpr (std::is_same_v<T, Create>) return run_create(client, c);
        else if constexpr (std::is_same_v<T, List>) return run_list(client, c);
        else if constexpr (std::is_same_v<T, Log>) return run_log(client, c);
        else return run_revoke(client, c);
      },
      command));
  return 0;
}

}  // namespace zw::share
