/*
 * Adds, retracts, removes and lists vouches for a page, and lists a page's secrets. Each command
 * builds its path, sends one request and passes the reply through a shared status check, so the
 * code after that check can assume a 2xx status. It cannot assume the shape of the body: counts
 * and booleans are read as optional values, and each use supplies its own fallback. The text for a
 * vouch listing is made by a separate function that does no I/O and works from the reply alone.
 */
#include "commands/pkg/registry/vouches.h"

#include <algorithm>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// A missing key and a value of another type, such as 1 or "true", both give nullopt, which leaves
// the default to the caller.
std::optional<bool> boolean(const Json& reply, std::string_view key) {
  const Json* v = json::find(reply, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// A status outside 200-299 ends the command with the reply; transport failures are returned.
Result<JsonReply> checked(JsonReply reply) {
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

}  // namespace

Result<int> cmd_pkg_vouch(const Vouch& vouch, const ApiClient& client) {
  const std::string name = split_package_spec(vouch.reference).name;
  // Checked once up front, for the method of the first request it can go in.
  const PathSegment name_path = ZW_TRY(PathSegment::of_page_ref(name, vouch.remove_user ? "DELETE" : "POST"));
  // Tested before the plain removal flag, so naming a user takes precedence when both are set.
  if (vouch.remove_user) {
    // Drops all leading "@" signs: "@@user" becomes "user". For "@@" the search returns npos, and
    // the min brings that down to the size, 2, so substr yields an empty handle where npos would
    // make it throw.
    const std::string handle(std::string_view(*vouch.remove_user).substr(
        std::min(vouch.remove_user->find_first_not_of('@'), vouch.remove_user->size())));
    const JsonReply reply = ZW_TRY(checked(ZW_TRY(send_request(client,
        ZW_TRY(request_path("DELETE", {"/api/pages/", page_segments(name), "/vouches/", value_segment(handle)}))))));
    const auto count = json::non_negative_integer(json::find(reply.body, "count"));
    const std::string suffix = count ? fmt::format(" ({} remaining)", *count) : std::string();
    output::print_ok(reply.body, {hints::make_info_hint(
                                     "VOUCH_REMOVED", fmt::format("removed {}'s vouch from {}{}", handle, name, suffix))});
    return 0;
  }
  const RequestPath path = ZW_TRY(request_path(vouch.remove ? "DELETE" : "POST", {"/api/packages/", name_path, "/vouch"}));
  // Adding and retracting share one route and differ by method; the POST carries an empty JSON
  // object as its body and the DELETE has none.
  const JsonReply reply = ZW_TRY(
      checked(ZW_TRY(vouch.remove ? send_request(client, path) : send_request(client, path, Json::object()))));
  // If the reply does not say, the requested action is taken as the outcome.
  const bool vouched = boolean(reply.body, "vouched").value_or(!vouch.remove);
  const auto count = json::non_negative_integer(json::find(reply.body, "count"));
  const std::string suffix = count ? fmt::format(" ({} total)", *count) : std::string();
  // The hint code is VOUCHED for both outcomes, so within the hint the wording alone tells a vouch
  // from a retraction.
  output::print_ok(reply.body,
                   {hints::make_info_hint("VOUCHED", vouched ? fmt::format("vouched for {}{}", name, suffix)
                                                             : fmt::format("retracted your vouch from {}{}", name,
                                                                           suffix))});
  return 0;
}

std::vector<std::string> show_vouches(std::string_view name, const Json& reply) {
  const Json* entries = json::find(reply, "vouches");
  std::vector<std::string> voters;
  std::size_t listed = 0;
  if (entries != nullptr && entries->is_array()) {
    listed = entries->size();
    for (const Json& e : *entries)
      if (auto who = json::string_field(e, "who")) voters.push_back(std::move(*who));
  }
  // The server's count wins over the number of entries. Entries without a text `who` still count
  // in the fallback, so the total may exceed the names collected.
  const std::uint64_t count = json::non_negative_integer(json::find(reply, "count")).value_or(listed);

  std::vector<std::string> lines;
  if (count == 0) {
    lines.push_back(fmt::format("{}: no vouches yet", name));
  } else {
    // At most five names are shown and the rest become a number: a count of 8 with six names
    // prints five and then " +3". The comparison below also guards the unsigned subtraction, which
    // would wrap if the reply's count were smaller than the names shown.
    const std::size_t n = std::min<std::size_t>(5, voters.size());
    std::string shown;
    for (std::size_t i = 0; i < n; ++i) shown += (i == 0 ? "" : ", ") + voters[i];
    const std::string more = count > n ? fmt::format(" +{}", count - n) : std::string();
    lines.push_back(fmt::format("{}: {} vouch{}, by {}{}", name, count, count == 1 ? "" : "es", shown, more));
  }
  const Json* me = json::find(reply, "me");
  // Without a boolean `me.vouched` no line about the reader's own vouch is added. `can_vouch` is
  // read from the top level of the reply, and its absence counts as false.
  const std::optional<bool> mine = me != nullptr ? boolean(*me, "vouched") : std::nullopt;
  if (mine) {
    if (*mine)
      lines.push_back(fmt::format("you vouched (retract: zorv-wiki pkg vouch {} --remove)", name));
    else if (boolean(reply, "can_vouch").value_or(false))
      lines.push_back(fmt::format("vouch: zorv-wiki pkg vouch {}", name));
    else
      lines.push_back("you cannot vouch for this page (you are its author or in its org)");
  }
  return lines;
}

Result<int> cmd_pkg_vouches(const Vouches& vouches, const ApiClient& client) {
  const std::string name = split_package_spec(vouches.reference).name;
  const JsonReply reply = ZW_TRY(
      checked(ZW_TRY(send_request(client, ZW_TRY(request_path("GET", {"/api/pages/", page_segments(name), "/vouches"}))))));
  output::print_ok_lines(show_vouches(name, reply.body), reply.body);
  return 0;
}

Result<int> cmd_pkg_secrets_list(const SecretsList& secrets, const ApiClient& client) {
  // The reference goes into the path as given; the vouch commands above split off a version first.
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(
      send_request(client, ZW_TRY(request_path("GET", {"/api/pages/", page_segments(secrets.reference), "/secrets"}))))));
  output::print_ok(reply.body);
  return 0;
}

}  // namespace zw::pkg
