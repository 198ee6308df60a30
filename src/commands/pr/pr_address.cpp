/*
 * Turns what a user types for a pull request into the global id the wiki's routes take, and finds
 * the page a fork came from. Parsing is separate from the network: it yields either a global id,
 * which is returned without a request, or a page with a per-page number, which is looked up in
 * that page's listing. When the listing lacks the number, it is tried as a global id, but accepted
 * just when the reply shows the same page. The refusal helpers build the errors for each way this
 * can fail.
 */
#include "commands/pr/pr_address.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/common/thread_address.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::pr {

namespace {

[[nodiscard]] Error refuse_unrecognized(std::string_view given) {
  Hint hint = hints::make_error_hint(
      "UNRECOGNIZED_PR_REF", fmt::format("'{}' is not a recognizable pull request reference", given));
  hint = hints::add_hint_action(std::move(hint),
                                "give the PR as <owner>/<slug>#<n> or <owner>/<slug>/prs/<n> (the per-page number "
                                "shown on the page), a bare global id, or paste its URL");
  return output::failure(Json{{"given", std::string(given)}}, {std::move(hint)});
}

// `number` plays two roles in these messages: the per-page number that was not found on `named`,
// and the global id that turned out to belong to `pr_page`.
[[nodiscard]] Error refuse_mismatch(std::string_view given, std::string_view named, std::string_view number,
                                    std::string_view pr_page) {
  Hint hint = hints::make_error_hint(
      "PR_PAGE_MISMATCH",
      fmt::format("no PR number {} on {}, and global id {} belongs to {}; refusing to act on it under the wrong page",
                  number, named, number, pr_page));
  hint = hints::add_hint_action(
      std::move(hint),
      fmt::format("use the per-page number from `pr list {}`, or the bare global id {} (which is on {})", named,
                  number, pr_page));
  return output::failure(
      Json{{"given", std::string(given)}, {"pr_page", std::string(pr_page)}, {"pr_id", std::string(number)}},
      {std::move(hint)});
}

// Shares its code with the refusal above; a null `pr_page` in the details marks the case where the
// reply named no page.
[[nodiscard]] Error refuse_unknown_page(std::string_view given, std::string_view named, std::string_view number) {
  Hint hint = hints::make_error_hint(
      "PR_PAGE_MISMATCH",
      fmt::format("no PR number {} on {}, and the wiki's reply for global id {} names no page; refusing to act on "
                  "it under a page it may not belong to",
                  number, named, number));
  hint = hints::add_hint_action(
      std::move(hint), fmt::format("use the per-page number from `pr list {}`, or the bare global id {} if you mean "
                                   "that pull request",
                                   named, number));
  return output::failure(Json{{"given", std::string(given)}, {"pr_page", nullptr}, {"pr_id", std::string(number)}},
                         {std::move(hint)});
}

[[nodiscard]] Error refuse_not_a_fork(std::string_view fork) {
  Hint hint = hints::make_error_hint(
      "NOT_A_FORK",
      fmt::format("{} is not a fork (or you cannot open its source), so --to-source has nowhere to go", fork));
  hint = hints::add_hint_action(std::move(hint), "name the receiving page and the fork explicitly");
  // The fork is user input placed in a command line meant for copying, hence the quoting.
  hint = hints::add_hint_cmd_owned(
      std::move(hint), fmt::format("zorv-wiki pr create <owner>/<slug> --head {} --title \"<what changed>\"", hints::quote_cmd_value(fork)));
  return output::failure(Json{{"reference", std::string(fork)}, {"forked_from", nullptr}}, {std::move(hint)});
}

// The page named by an address: trimmed, without its trailing "/".
std::string_view named_page(std::string_view page) {
  // Trimming comes first so that a slash followed by spaces is still found at the end: "a/b/ "
  // becomes "a/b". Text made only of slashes becomes empty. The result points into the argument
  // and must not outlive it.
  page = utf8::trim(page);
  while (!page.empty() && page.back() == '/') page.remove_suffix(1);
  return page;
}

// "{owner}/{slug}" of a view reply's page, when both are text.
std::optional<std::pair<std::string, std::string>> reply_page(const Json& reply) {
  const Json* page = json::find(reply, "page");
  if (page == nullptr) return std::nullopt;
  auto owner = json::string_field(*page, "owner");
  auto slug = json::string_field(*page, "slug");
  if (!owner || !slug) return std::nullopt;
  return std::pair{std::move(*owner), std::move(*slug)};
}

}  // namespace

// The forms are tried from most to least specific, and the order matters: bare digits are a global
// id, then come page URLs, then API URLs, and only text without a scheme is split at "#". Nullopt
// means that no form matched.
std::optional<PrAddress> parse_pr_ref(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (is_ascii_digits(trimmed)) return GlobalId{std::string(trimmed)};
  if (auto thread = parse_thread_url(trimmed, kPrUrlKinds)) return PerPage{thread->page, thread->number};
  // The number is the length of the scheme prefix to skip; 0 means the text is not an http or
  // https URL.
  const std::size_t scheme = trimmed.starts_with("https://") ? 8 : trimmed.starts_with("http://") ? 7 : 0;
  if (scheme != 0) {
    std::string_view rest = trimmed.substr(scheme);
    // An API route: "{host}/api/prs/{id}[/...]". A URL is never read as "<page>#<n>".
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
    std::vector<std::string_view> segments;
    while (true) {
      const auto next = rest.find('/');
      segments.push_back(rest.substr(0, next));
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
    }
    if (segments.size() >= 3 && segments[0] == "api" && segments[1] == "prs" && is_ascii_digits(segments[2]))
      return GlobalId{std::string(segments[2])};
    return std::nullopt;
  }
  if (auto split = split_hash_address(trimmed)) return PerPage{std::move(split->page), std::move(split->number)};
  return std::nullopt;
}

// Maps a per-page number to a global id using a page's listing. The list is taken from `prs`, and
// `pull_requests` is consulted only if that member is absent, not if it has the wrong type.
std::optional<std::string> pr_id_from_list(const Json& reply, std::string_view number) {
  const Json* list = json::find(reply, "prs");
  if (list == nullptr) list = json::find(reply, "pull_requests");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::uint64_t wanted = 0;
  // Comparing as integers lets "007" match number 7. The end check rejects text with a tail, such
  // as "7x", which from_chars would otherwise accept as 7.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), wanted);
  // A number too large for 64 bits names no element.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  for (const Json& element : *list) {
    const auto n = json::non_negative_integer(json::find(element, "number"));
    if (!n || *n != wanted) continue;
    // The first element with the wanted number settles the search; if it has no usable id the
    // result is nothing, even if a later element repeats the number.
    if (auto id = json::non_negative_integer(json::find(element, "id"))) return std::to_string(*id);
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns a global id as text. For "a/b#7", a listing that holds number 7 with id 310 gives "310".
// If 7 is not listed, pull request 7 is fetched by global id, and "7" is returned only if it
// belongs to a/b.
Result<std::string> resolve_pr_ref(const ApiClient& client, std::string_view text) {
  const auto address = parse_pr_ref(text);
  if (!address) return refuse_unrecognized(text);
  if (const auto* global = std::get_if<GlobalId>(&*address)) return global->id;
  const auto& per_page = std::get<PerPage>(*address);
  const std::string named(named_page(per_page.page));
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/pages/", page_segments(named), "/prs"}));
  // A page-qualified number is resolved only through that page: when its listing cannot be read,
  // the global route could name another page's pull request, so nothing goes on.
  Result<JsonReply> listed = client.request("GET", path);
  if (!listed) {
    Error e = std::move(listed).error();
    e.push_context(fmt::format("listing the pull requests of {} to find #{}", named, per_page.number));
    return e;
  }
  if (!is_2xx(listed->status)) return output::http_failure(listed->status, listed->body);
  if (auto id = pr_id_from_list(listed->body, per_page.number)) return *id;
  // Reached only after the listing was read and lacks the number, so here the same digits are
  // tried as a global id.
  const JsonReply reply =
      ZW_TRY(send_request(client,ZW_TRY(request_path("GET", {"/api/prs/", value_segment(per_page.number)}))));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  auto page = reply_page(reply.body);
  // A reply that names no page cannot show the number belongs to the page named.
  if (!page) return refuse_unknown_page(text, named, per_page.number);
  const std::string full = page->first + "/" + page->second;
  const std::string lower = ascii_lower(named);
  // A name without a slash is compared with the slug alone, so "Tools" matches "kit/tools"; with a
  // slash the owner must match too. Case is ignored for ASCII letters.
  const bool same = named.find('/') == std::string::npos ? lower == ascii_lower(page->second)
                                                         : lower == ascii_lower(full);
  if (!same) return refuse_mismatch(text, named, per_page.number, full);
  // The number typed has now proved to be the global id, so it is returned unchanged.
  return per_page.number;
}

Result<std::string> resolve_fork_source(const ApiClient& client, std::string_view fork) {
  const JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(fork)}))));
  if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, fork);
  // A missing or null `forked_from`, one that is not an object, and one lacking a text owner or
  // slug all fall through to the same refusal.
  if (const Json* from = json::find(reply.body, "forked_from"); from != nullptr && from->is_object()) {
    auto owner = json::string_field(*from, "owner");
    auto slug = json::string_field(*from, "slug");
    if (owner && slug) return *owner + "/" + *slug;
  }
  return refuse_not_a_fork(fork);
}

}  // namespace zw::pr
