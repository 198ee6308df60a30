// The entry of the error-code map: the order of decisions, the firewall page, the generic hint
// for codes no table knows, the fallbacks by status and the closing hints.
#include <algorithm>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/deployment.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::hints {

using detail::member;
using detail::text;

namespace {

// Tests presence, not content, so callers can tell a reply without a code from one that carries
// it.
bool has_key(const Json& body, std::string_view key) { return member(body, key) != nullptr; }

// The floor of 8 characters keeps out short ordinary words made of hex letters, such as "add" or
// "dead". One other character, even a dot or a bracket, rules the word out.
bool is_hex_word(std::string_view w) {
  if (w.size() < 8) return false;
  for (char c : w)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Looks in the text of the block page first and falls back to the cf_ray member. From the label
// on, the first whitespace-separated word that passes is_hex_word wins. For " 8c1f2a3b4d5e6f70
// more" after the label, the word starts at 1, the space at 17 closes it, and the 16 characters
// between are returned.
std::optional<std::string> firewall_ray(const Json& body) {
  std::string raw = text(member(body, "raw")).value_or("");
  if (auto at = raw.find("Ray ID:"); at != std::string::npos) {
    // Skips the 7 characters of "Ray ID:". rest is a view into raw, so the result is copied into a
    // string before raw goes away.
    std::string_view rest = std::string_view(raw).substr(at + 7);
    std::size_t pos = 0, word_start = 0;
    bool in_word = false;
    // Runs one pass beyond the last character, with space left true, so that an ID at the very end
    // of the text is closed and tested as well.
    while (pos <= rest.size()) {
      std::size_t here = pos;
      bool space = true;
      if (pos < rest.size()) {
        // next_scalar moves pos forward, which is why the start was saved in here. If it yields no
        // character, space is false and the bytes count as part of a word.
        auto c = utf8::next_scalar(rest, pos);
        space = c && utf8::is_white_space(*c);
      } else {
        ++pos;  // the end closes the last word
      }
      if (space) {
        if (in_word && is_hex_word(rest.substr(word_start, here - word_start)))
          return std::string(rest.substr(word_start, here - word_start));
        // A word that failed the hex test is dropped and the scan goes on, so words between the
        // label and the ID do no harm.
        in_word = false;
      } else if (!in_word) {
        in_word = true;
        word_start = here;
      }
    }
  }
  if (auto ray = text(member(body, "cf_ray"))) {
    // Cuts at the first dash: "8c1f2a3b4d5e6f70-FRA" gives "8c1f2a3b4d5e6f70". Without a dash,
    // find returns npos and substr keeps the whole text.
    std::string id = ray->substr(0, ray->find('-'));
    // An empty id names nothing the admins could look up.
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

// The suffix brings its own leading space, so the sentence reads the same with and without a Ray
// ID.
Hint firewall_hint(const Json& body) {
  auto ray = firewall_ray(body);
  std::string suffix = ray ? fmt::format(" (Cloudflare Ray ID {})", *ray) : std::string();
  Hint h = make_error_hint(
      "BLOCKED_BY_FIREWALL",
      fmt::format("Cloudflare's firewall in front of the wiki blocked this request{} before it reached the wiki. "
                  "This is not a permission problem: the page, your token and your access were never checked. Its "
                  "rules match attack-like text in a request body, such as a <script> tag",
                  suffix));
  return add_hint_action(
      std::move(h),
      "repo push resends blocked files on its own, so a push that still lands here holds one file too big for that "
      "(about 3 MB of text in one request): ship that file in a release or a pkg publish. Anything else: send the "
      "same content as a file, or tell an Zorv admin the Ray ID so they can see which rule fired");
}

// Builds a hint for a code that neither table knows. The action comes from the first detail
// present, in the order allowed, accepts, field with expected, field alone, and last the server's
// free-text hint. For example, field "role" with expected "read or write" gives "role expects read
// or write", even if the body has a hint too.
Hint generic_hint(std::string_view code, const Json& body, const std::optional<std::string>& error) {
  const Json* data = member(body, "data");
  Hint h = make_error_hint(code, error.value_or("the registry rejected the request"));
  auto field = text(member(data, "field"));
  auto expected = text(member(data, "expected"));
  if (auto allowed = join_string_array(member(data, "allowed")))
    h.action = fmt::format("use one of: {}", *allowed);
  else if (auto accepts = join_string_array(member(data, "accepts")))
    h.action = fmt::format("send at least one of: {}", *accepts);
  else if (field && expected)
    h.action = fmt::format("{} expects {}", *field, *expected);
  else if (field)
    h.action = fmt::format("check the value of {}", *field);
  else if (auto hint = text(member(body, "hint")); hint && !utf8::trim(*hint).empty())
    h.action = std::string(utf8::trim(*hint));
  return h;
}

// Handles a 409 in two ways: a list of owners means a bare slug matched several pages, and
// anything else is a plain conflict. existing_owners is read when owners is absent.
std::optional<Hint> conflict_hint(const Json& body, const std::optional<std::string>& error) {
  const Json* owners = member(body, "owners");
  if (owners == nullptr) owners = member(body, "existing_owners");
  if (owners != nullptr && owners->is_array()) {
    std::vector<std::string> names;
    // An entry may be a string or an object with an owner, and others are skipped: "ann",
    // {"owner": "bo"} and {"id": 7} give "ann, bo".
    for (const Json& o : *owners) {
      if (o.is_string())
        names.push_back(o.get<std::string>());
      else if (auto n = text(member(o, "owner")))
        names.push_back(*n);
    }
    Hint h = make_error_hint("AMBIGUOUS_BARE_SLUG",
                             fmt::format("the bare slug is owned by multiple owners: {}", join(names, ", ")));
    h = add_hint_action(std::move(h), "re-run with the owner-qualified form <owner>/<slug>");
    // The names also go along as data, so a program can read them without parsing the message.
    return add_hint_data(std::move(h), Json{{"owners", names}});
  }
  return make_error_hint("CONFLICT", error.value_or("the request conflicts with current state"));
}

// Chooses a hint from the status alone. error is empty when the caller has already shown that
// text, and the built-in wording then takes its place. The 401 and 429 cases use their own wording
// regardless.
std::optional<Hint> status_fallback(std::uint16_t status, const Json& body, const std::optional<std::string>& error) {
  switch (status) {
    case 401: {
      Hint h = make_error_hint("NOT_AUTHENTICATED", "the registry rejected the request: no valid token");
      h = add_hint_action(std::move(h),
                          "inside an Zorv container the token is read from /var/run/zorv/api-key automatically; "
                          "otherwise set one explicitly");
      return add_hint_cmd(std::move(h), "zorv-wiki auth token --set <TOKEN>");
    }
    case 403:
      return add_hint_action(make_error_hint("FORBIDDEN", error.value_or("you do not have permission for this resource")),
                             "check that your token's user owns or can manage the target, or is an org member");
    case 404: {
      Hint h = make_warn_hint("NOT_FOUND", error.value_or("the resource was not found"));
      h = add_hint_action(std::move(h), "verify the owner/slug, or search for it");
      return add_hint_cmd(std::move(h), "zorv-wiki discover search -q <term>");
    }
    case 409:
      return conflict_hint(body, error);
    case 413:
      return add_hint_action(
          make_error_hint("PAYLOAD_TOO_LARGE", error.value_or("the upload exceeds the server size limit")),
          "the request as a whole was too large: Cloudflare caps one request at 100 MB (send fewer or smaller files "
          "per command), and issue/PR image attachments cap at 10 MB each");
    case 429:
      return add_hint_action(make_warn_hint("RATE_LIMITED", "rate limit exceeded"), "slow down and retry shortly");
    default:
      break;
  }
  // Ranges do not fit the switch, so server errors are tested after it. Statuses without a case,
  // such as 400 or 422, return nothing and leave the caller to report the error text.
  if (status >= 500 && status <= 599)
    return add_hint_action(
        make_error_hint("REGISTRY_UNAVAILABLE", fmt::format("registry returned {}; it may be down or restarting", status)),
        "retry in a moment");
  return std::nullopt;
}

// Lets map_error_to_hints add the server's hints without repeating a code that is already in the
// list.
bool has_code(const Hints& list, std::string_view code) {
  for (const Hint& h : list)
    if (h.code == code) return true;
  return false;
}

}  // namespace

// Goes from the most specific reading to the least: firewall page, known code, generic hint with
// the server's own hints, then status. A known code returns at once, so its hint stands alone. The
// result can be empty, for instance for a 400 with neither error, code nor hint.
Hints map_error_to_hints(std::uint16_t status, const Json& body) {
  Hints list;
  const auto error = text(member(body, "error"));

  // Has to come first: a firewall block arrives as a 403 or 406, and the status fallback would
  // call the 403 a missing permission.
  if (is_firewall_block(status, body)) {
    list.push_back(firewall_hint(body));
    return list;
  }
  // This conflict is known by its exact error text because the reply has no code. If the table has
  // no hint for it, control falls through to the 409 case of status_fallback.
  if (status == 409 && !has_key(body, "code") && error == "namespace conflict") {
    if (auto h = map_body_code("NAMESPACE_CONFLICT", body)) {
      list.push_back(std::move(*h));
      return list;
    }
  }
  if (auto code = text(member(body, "code"))) {
    if (auto h = map_body_code(*code, body)) {
      list.push_back(std::move(*h));
      return list;
    }
    if (auto h = map_data_code(*code, member(body, "data"), status)) {
      list.push_back(std::move(*h));
      return list;
    }
    // When the server's own hints already explain this code, the generic hint would be a weaker
    // duplicate, so it is left out and the loop below adds the server's version.
    bool server_lists_code = false;
    if (const Json* hs = member(body, "hints"); hs != nullptr && hs->is_array())
      for (const Json& e : *hs)
        if (text(member(e, "code")) == *code) server_lists_code = true;
    if (!server_lists_code) {
      list.push_back(generic_hint(*code, body, error));
      if (status >= 500) list.push_back(make_report_bug_hint(status));
    }
    // The check runs against the growing list, so earlier hints win and two server hints with the
    // same code collapse into one.
    for (Hint& h : server_hints(body))
      if (!has_code(list, h.code)) list.push_back(std::move(h));
    // For a new page the suggested command is removed, while the message and action of the hint
    // remain.
    if (json::is_true(detail::at_path(body, {"data", "new_page"})))
      for (Hint& h : list)
        if (h.code == "LUMA_FORGE_REQUIRED") h.cmd.reset();
    // For 401, 403 and 429 the advice by status is still useful beside the code, so these go on.
    // Other statuses stop here, which also keeps the bug report hint from being added twice for a
    // 5xx.
    if (status != 401 && status != 403 && status != 429) return list;
  }
  // After a code's hints, one of which already says the error text, the status hint keeps to its
  // own words rather than print the same line a second time.
  const bool error_said = error && std::any_of(list.begin(), list.end(), [&](const Hint& h) { return h.message == *error; });
  // With a coded 403 whose error is "no", the generic hint already says "no", so the fallback gets
  // nullopt and uses its own permission sentence.
  if (auto h = status_fallback(status, body, error_said ? std::nullopt : error)) list.push_back(std::move(*h));
  if (status >= 500) list.push_back(make_report_bug_hint(status));
  // generic_hint may already have used this text as its action, so it is added as a separate hint
  // only if no action equals it.
  if (auto hint = text(member(body, "hint"))) {
    bool repeated = false;
    for (const Hint& h : list)
      if (h.action == *hint) repeated = true;
    if (!repeated) list.push_back(make_info_hint("SERVER_HINT", *hint));
  }
  // Last resort for statuses the fallback does not cover: a 400 with just an error text becomes
  // REQUEST_REJECTED.
  if (list.empty() && error) list.push_back(make_error_hint("REQUEST_REJECTED", *error));
  return list;
}

// Added after the hint that explains the failure, so it is informational and does not replace the
// advice to retry.
Hint make_report_bug_hint(std::uint16_t status) {
  Hint h = make_info_hint("REPORT_WIKI_BUG",
                          fmt::format("if this {} keeps happening, it is a problem with the wiki itself: report it on "
                                      "zorv/wiki (https://{}/zorv/wiki/issues), not on the page you were working on",
                                      status, deployment::kPublicWebHost));
  h = add_hint_action(std::move(h),
                      "check `zorv-wiki issue list zorv/wiki` for an open one first; include the command you ran, the "
                      "time, and the exact error text");
  return add_hint_cmd(std::move(h), "zorv-wiki issue create zorv/wiki --title \"<what failed>\" --body-file <file>");
}

// Both the status and the page text must fit, so an ordinary 403 from the wiki is not mistaken for
// a block. A full page has to name cloudflare and hold one of two phrases; a short plain reply has
// to begin with one of two error codes.
bool is_firewall_block(std::uint16_t status, const Json& body) {
  if (status != 403 && status != 406) return false;
  auto raw = text(member(body, "raw"));
  if (!raw) return false;
  // Works on a lowercased copy, so the phrases searched for below must be written in lowercase.
  // Just A to Z are changed, which leaves multi-byte characters intact.
  std::string lower = *raw;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("cloudflare") != std::string::npos &&
      (lower.find("you have been blocked") != std::string::npos ||
       lower.find("attention required") != std::string::npos))
    return true;
  std::string_view start = utf8::trim_start(lower);
  return start.starts_with("error code: 1020") || start.starts_with("error code: 1010");
}

namespace {

// The command that shows whether a write that may have landed did: the one the command named,
// else the view of the page the request went to.
std::optional<std::string> write_check_in(std::string_view text) {
  if (auto at = text.find(kWriteCheckLead); at != std::string_view::npos) {
    std::string_view cmd = text.substr(at + kWriteCheckLead.size());
    // The command ends at the first colon followed by a space, or at the end of the text if there
    // is none; a colon without a space stays part of it.
    return std::string(cmd.substr(0, std::min(cmd.find(": "), cmd.size())));
  }
  constexpr std::string_view kPages = "/api/pages/";
  const auto at = text.find(kPages);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kPages.size());
  // Both an owner and a slug are needed to name a page, so a path that ends after the owner or has
  // an empty owner gives no command.
  const auto owner_end = rest.find('/');
  if (owner_end == std::string_view::npos || owner_end == 0) return std::nullopt;
  // The slug ends at the first separator. For "/api/pages/ann/notes/files?x=1" the owner ends at 3
  // and the slug at 9, so the command is "zorv-wiki page view ann/notes". If slug_end equals
  // owner_end + 1, the slug is empty.
  const auto slug_end = std::min(rest.find_first_of("/?# ():", owner_end + 1), rest.size());
  if (slug_end == owner_end + 1) return std::nullopt;
  return fmt::format("zorv-wiki page view {}", rest.substr(0, slug_end));
}

}  // namespace

// Sorts a failure by phrases in its text, with case taken into account. The first match wins, so
// the order matters: the note that a write was sent is tested before the dropped-connection
// phrases, whose advice is to run the command again. Text that matches nothing gives an empty
// list.
Hints classify_transport_error(std::string_view text) {
  auto has = [&](std::string_view needle) { return text.find(needle) != std::string_view::npos; };
  Hints out;
  if (has("returned 401")) {
    out.push_back(add_hint_cmd(make_error_hint("NOT_AUTHENTICATED", "no valid token for the registry"),
                               "zorv-wiki auth token --set <TOKEN>"));
  } else if (has("returned 429")) {
    out.push_back(make_warn_hint("RATE_LIMITED", "rate limit exceeded; retry shortly"));
  } else if (has(kWriteSentNote)) {
    // Sending it again could do it twice.
    Hint h = make_error_hint("CONNECTION_LOST",
                             "the connection to the registry dropped after the write was sent, so it may have landed");
    // The check command is optional. Without one the action sends the user to the wiki itself, and
    // the hint carries no command.
    const std::optional<std::string> check = write_check_in(text);
    h = add_hint_action(std::move(h), check ? "check whether it landed before running the command again"
                                            : "check on the wiki whether it landed before running the command again");
    out.push_back(check ? add_hint_cmd(std::move(h), *check) : std::move(h));
  } else if (has("error writing a body") || has("Broken pipe") || has("Connection reset") ||
             has("connection closed before message completed") || has("IncompleteMessage")) {
    // A read: its request line, or its reply being read (a write's would carry the note above).
    const bool read = text.starts_with("GET ") || text.starts_with("HEAD ") || has(": GET ") || has(": HEAD ") ||
                      has("reading response from ");
    // A read can simply be repeated. The advice about uploading in chunks is for requests not
    // recognised as reads.
    out.push_back(add_hint_action(
        make_error_hint("CONNECTION_LOST", "the connection to the registry dropped in the middle of the request"),
        read ? "run the same command again; `zorv-wiki doctor` checks the line"
             : "run the same command again; on a slow or lossy line a large upload goes in chunks (release upload "
               "does that on its own), and `zorv-wiki doctor` checks the line"));
  } else if (has("DNS") || has("connect") || has("timed out") || has("reach")) {
    // This branch must stay after the dropped-connection one: "connect" also matches inside
    // "connection closed before message completed", which would then be reported as an unreachable
    // registry.
    Hint h = add_hint_action(make_error_hint("NETWORK", "could not reach the registry"),
                             "check connectivity and the ZORV_WIKI_REGISTRY value");
    out.push_back(add_hint_cmd(std::move(h), "zorv-wiki doctor"));
  }
  return out;
}

// Tells an unknown API route from a missing page, as both can answer 404. The reply must have no
// code and its hint must hold the exact phrase, so a change in the server's wording would make
// this return false.
bool is_missing_endpoint(std::uint16_t status, const Json& body) {
  if (status != 404 && status != 405) return false;
  if (has_key(body, "code")) return false;
  auto hint = text(member(body, "hint"));
  return hint && hint->find("No such API endpoint") != std::string::npos;
}

}  // namespace zw::hints
