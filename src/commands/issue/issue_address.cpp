/*
 * Turns what a user typed for an issue into the global id behind it. resolve_issue_address uses a
 * separate number as given, otherwise parses the text as an address, and otherwise refuses it with
 * a hint. The first two ways end in lookup_issue_id, which asks the page for that number and takes
 * the id from the reply.
 */
#include "commands/issue/issue_address.h"

#include <array>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/common/thread_address.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw::issue {

namespace {

[[nodiscard]] Error refuse(std::string_view id, bool bare_number) {
  Hint hint;
  if (bare_number) {
    hint = hints::make_error_hint(
        "BARE_ISSUE_NUMBER",
        fmt::format("'{}' is a bare number, and issue numbers are per-page ordinals: the global-id route would "
                    "answer 200 with a DIFFERENT page's thread whenever that id exists, so the CLI refuses to guess",
                    id));
    hint = hints::add_hint_action(std::move(hint),
                                  "say which page the issue is on (<owner>/<slug>#<number>), or paste the issue URL");
    // Only the suggested command uses the trimmed number; the message above and `given` below keep
    // the text as typed.
    hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki issue view <owner>/<slug>#{}", utf8::trim(id)));
  } else {
    hint = hints::make_error_hint("UNRECOGNIZED_ISSUE_REF",
                                  fmt::format("'{}' is not a recognizable issue reference", id));
    hint = hints::add_hint_action(std::move(hint),
                                  "use <owner>/<slug>#<number> or <owner>/<slug>/issues/<number>, or paste the issue "
                                  "URL; for a page's whole list, use issue list");
    // The refused text is offered as a page for `issue list`, quoted so that it stays one
    // argument.
    hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki issue list {}", hints::quote_cmd_value(id)));
  }
  Json data = Json::object();
  data["given"] = std::string(id);
  return output::failure(std::move(data), {std::move(hint)});
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_issue_address(std::string_view address) {
  static constexpr std::array<std::string_view, 1> kKinds = {"issues"};
  // Tried first, so an issue's web address is accepted before the test below turns away all other
  // web addresses.
  if (auto thread = parse_thread_url(address, kKinds)) return std::pair{thread->page, thread->number};
  std::string_view text = utf8::trim(address);
  // A web address that is not an issue's is never read as "<page>#<n>".
  if (text.starts_with("https://") || text.starts_with("http://")) return std::nullopt;
  auto split = split_hash_address(text);
  if (!split) return std::nullopt;
  return std::pair{std::move(split->page), std::move(split->number)};
}

Result<std::string> resolve_issue_address(const ApiClient& client, std::string_view id,
                                          const std::optional<std::string>& number) {
  // With a separate number the id is not parsed at all and goes to the lookup as the page.
  if (number) return lookup_issue_id(client, id, *number);
  if (auto parsed = parse_issue_address(id)) return lookup_issue_id(client, parsed->first, parsed->second);
  // Trimmed before the digit test, so " 42 " is still refused as a bare number and not as an
  // unknown reference.
  return refuse(id, is_ascii_digits(utf8::trim(id)));
}

std::optional<std::string> issue_id_of(const Json& reply) {
  const Json* holder = &reply;
  if (reply.is_object())
    if (const Json* discussion = json::find(reply, "discussion")) holder = discussion;
  // Once `discussion` is there it is the only place looked at: if it is no object or has no id,
  // the reply's own id is not used instead.
  if (!holder->is_object()) return std::nullopt;
  const Json* id = json::find(*holder, "id");
  if (id == nullptr) return std::nullopt;
  return id->is_string() ? id->get<std::string>() : json::compact(*id);
}

Result<std::string> lookup_issue_id(const ApiClient& client, std::string_view page, std::string_view number) {
  const RequestPath path =
      ZW_TRY(request_path("GET", {"/api/pages/", page_segments(page), "/issues/", value_segment(number)}));
  JsonReply reply = ZW_TRY(send_request(client, path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  if (auto id = issue_id_of(reply.body)) return *id;
  // A 2xx reply can still lack an id, and that is an error too.
  return Error::format("could not resolve {}#{}: the page issue lookup returned no id", page, number);
}

}  // namespace zw::issue
