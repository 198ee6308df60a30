/*
 * Turns the list options into a query and into a matching command line for hints, then picks one
 * of several ways to fetch. A cursor, an allowed offset or a limit of up to 200 costs one listing
 * request, and an offset past 999 without the popular sort is refused without a listing request. A
 * larger limit starts a walk that gathers rows page by page, drops repeats and prints one combined
 * result. The walk advances by offset for the popular sort and by next_cursor for other orders.
 */
#include "commands/discover/discover_list.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::discover {

namespace {

// The largest page size asked for in the walk and in cursor requests; larger totals are built from
// several pages.
constexpr std::uint64_t kPageCap = 200;
// Bounds the walk even if the server keeps announcing more rows.
constexpr std::uint32_t kMaxRequests = 1000;

// Builds the follow-up command from the one given, so command must already hold the filters. The
// cursor is a reply value and is quoted before it goes into a shell line.
std::optional<Hint> next_cursor_hint(const Json& body, std::string_view command) {
  auto cursor = json::string_field(body, "next_cursor");
  if (!cursor) return std::nullopt;
  return Hint{HintLevel::info, "NEXT_CURSOR", "more rows follow", std::nullopt, std::nullopt,
              fmt::format("{} --cursor {}", command, hints::quote_cmd_value(*cursor))};
}

// Turns a non-2xx status into a failure, so callers that get a reply can read its body as a
// listing.
Result<JsonReply> get_ok_listing(const ApiClient& client, const RequestPath& path) {
  JsonReply reply = ZW_TRY(list_with_busy_retry(client, path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

// The listing's query: the limit, then where the page starts (an offset or a cursor), then the
// filters, in the order the listing has always sent them.
Result<RequestPath> pages_path(std::uint64_t limit, std::optional<QueryItem> start,
                               const std::vector<QueryItem>& filters) {
  std::vector<QueryItem> items{QueryItem("limit", std::to_string(limit))};
  if (start) items.push_back(std::move(*start));
  items.insert(items.end(), filters.begin(), filters.end());
  RequestPath pages = ZW_TRY(request_path("GET", {"/api/v1/pages"}));
  return pages.with_query(build_query_string(items));
}

}  // namespace

std::string sort_or_recent(const std::optional<std::string>& sort) { return sort ? *sort : std::string("recent"); }

// Both hints read the body, so they are made before print_ok takes it by move.
Result<int> list_pages_once(const ApiClient& client, const RequestPath& path, std::string_view command) {
  JsonReply reply = ZW_TRY(get_ok_listing(client, path));
  Hints hints;
  if (auto h = next_cursor_hint(reply.body, command)) hints.push_back(std::move(*h));
  if (auto h = hints::make_truncation_hint(reply.body, command)) hints.push_back(std::move(*h));
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

Result<int> run_discover_list(const ApiClient& client, const List& l) {
  std::vector<QueryItem> query;
  // Grows in step with query, so that a hint repeats the same filters the request used.
  std::string command = "zorv-wiki discover list";
  if (l.type_filter) {
    // The request gets the converted kind, while the command line keeps the word as it was typed.
    query.emplace_back("type", display_page_kind(*l.type_filter));
    command += " --type " + *l.type_filter;
  }
  std::optional<std::string> author;
  // Remembers that the name printed later came from the wiki and not from the user's typing, which
  // decides whether it is quoted.
  bool author_from_wiki = false;
  if (l.author) {
    std::string_view typed = utf8::trim(*l.author);
    while (typed.starts_with('@')) typed.remove_prefix(1);
    // Setting bit 0x20 lowers an ASCII letter, so "@Me" loses its "@" and 'M' (0x4D) becomes 'm'
    // (0x6D). The length test comes first, which keeps both index reads in range.
    author_from_wiki = typed.size() == 2 && (typed[0] | 0x20) == 'm' && (typed[1] | 0x20) == 'e';
    author = ZW_TRY(resolve_author(client, *l.author));
  }
  // Holds pointers to the optionals to avoid copying them. The author entry points at the resolved
  // local and not at l.author, so "me" itself is not sent.
  const std::pair<std::string_view, const std::optional<std::string>*> filters[] = {
      {"kind", &l.kind}, {"author", &author}, {"owner", &l.owner}, {"org", &l.org}};
  for (const auto& [key, value] : filters) {
    if (!value->has_value()) continue;
    std::string_view v = utf8::trim(**value);
    while (v.starts_with('@')) v.remove_prefix(1);
    if (utf8::trim(**value).empty()) continue;
    query.emplace_back(std::string(key), std::string(v));
    // A handle the wiki gave for "me" is a reply value: quoted where it would need it.
    command += fmt::format(" --{} {}", key, key == "author" && author_from_wiki ? hints::quote_cmd_value(v) : std::string(v));
  }
  if (l.sort) {
    query.emplace_back("sort", *l.sort);
    command += " --sort " + *l.sort;
  }
  // The popular sort is paged by offset and the other orders by cursor; the choices below depend
  // on this flag.
  const bool popular = l.sort && *l.sort == "popular";

  // Continues from a given cursor with a single request, even for a large limit: --limit 500 asks
  // for 200 rows and leaves the rest to the next cursor.
  if (l.cursor) {
    const RequestPath path =
        ZW_TRY(pages_path(std::min(l.limit, kPageCap), QueryItem("cursor", *l.cursor), query));
    return list_pages_once(client, path, command);
  }
  // Offsets 0 to 999 are accepted for every order, larger ones only for popular. This path also
  // makes one request, with the limit passed on unclamped.
  if (l.offset && (popular || *l.offset < 1000)) {
    const RequestPath path = ZW_TRY(pages_path(l.limit, QueryItem("offset", std::to_string(*l.offset)), query));
    JsonReply reply = ZW_TRY(get_ok_listing(client, path));
    Hints hints;
    // Offset 0 is the start of the list, so nothing has been skipped yet and the warning would be
    // noise.
    if (!popular && *l.offset != 0)
      hints.push_back(Hint{HintLevel::warn, "OFFSET_WALK",
                           "an --offset walk over this order skips and repeats rows when pages change while you read "
                           "(it is ordered by last update); use --cursor <next_cursor> from the previous response "
                           "instead",
                           std::nullopt, std::nullopt, command + " --limit <n> --json"});
    if (auto h = next_cursor_hint(reply.body, command)) hints.push_back(std::move(*h));
    output::print_ok(std::move(reply.body), std::move(hints));
    return {};
  }
  // Reached only by an offset of 1000 or more without the popular sort, since the branch above
  // returned for the others. The data reports zero requests because the listing was never asked
  // for.
  if (l.offset) {
    Json data;
    data["offset"] = *l.offset;
    data["max_offset"] = 999;
    data["sort"] = sort_or_recent(l.sort);
    data["requests"] = 0;
    return output::failure(
        std::move(data),
        {Hint{HintLevel::error, "USE_CURSOR",
              fmt::format("--offset {} is past 999, which only --sort popular allows; nothing was requested", *l.offset),
              "walk with --limit (the CLI follows next_cursor, one request at a time, deduped), or continue a walk "
              "with --cursor <next_cursor>; never fan out offsets in parallel processes",
              std::nullopt, command + " --limit <n> --json"}});
  }
  // The limit fits in one page, so the server's reply can be printed as it came, without merging.
  if (l.limit <= kPageCap) {
    const RequestPath path = ZW_TRY(pages_path(l.limit, std::nullopt, query));
    return list_pages_once(client, path, command);
  }

  // The walk. A cursor the server already gave in this walk ends it, as if none had come.
  Json rows = Json::array();
  // Keys of the form owner/slug for rows already kept; pages can shift between requests and bring
  // the same row twice.
  std::unordered_set<std::string> seen;
  // Cursors received so far. Without this set, a server that repeats a cursor would keep the walk
  // circling until the request cap.
  std::unordered_set<std::string> cursors;
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::optional<std::string> cursor;
  std::uint32_t requests = 0;
  while (true) {
    // Asks only for what is still missing: a limit of 450 gives pages of 200, 200 and 50 when no
    // row repeats. The subtraction cannot wrap, because the loop ends once rows reaches the limit.
    const std::uint64_t size = std::min<std::uint64_t>(l.limit - rows.size(), kPageCap);
    std::optional<QueryItem> start;
    if (popular) start = QueryItem("offset", std::to_string(offset));
    else if (cursor) start = QueryItem("cursor", *cursor);
    const RequestPath path = ZW_TRY(pages_path(size, std::move(start), query));
    JsonReply reply = ZW_TRY(get_ok_listing(client, path));
    ++requests;
    if (auto t = json::non_negative_integer(reply.body.is_object() ? json::find(reply.body, "total") : nullptr))
      total = *t;
    cursor = json::string_field(reply.body, "next_cursor");
    // insert reports false for a cursor seen before; clearing it makes the end test below stop the
    // walk.
    if (cursor && !cursors.insert(*cursor).second) cursor.reset();
    const Json* page = reply.body.is_object() ? json::find(reply.body, "pages") : nullptr;
    std::uint64_t page_rows = 0;
    if (page != nullptr && page->is_array()) {
      page_rows = page->size();
      for (const Json& row : *page) {
        const std::string key = fmt::format("{}/{}", json::string_field(row, "owner").value_or(""),
                                            json::string_field(row, "slug").value_or(""));
        // The limit is checked here as well, since a server may send more rows than the page size
        // asked for.
        if (rows.size() >= l.limit || seen.contains(key)) continue;
        seen.insert(key);
        rows.push_back(row);
      }
    }
    // Counts the rows the server sent, repeats included, because the next offset is a position in
    // the server's list and not in ours.
    offset += page_rows;
    // A popular walk ends on an empty page or when the offset reaches a known total; a total of 0
    // counts as unknown. Other orders end when no usable cursor is left.
    const bool ended = popular ? (page_rows == 0 || (total != 0 && offset >= total)) : !cursor;
    if (ended || rows.size() >= l.limit || requests >= kMaxRequests) break;
  }
  // For popular an unknown total counts as more. For other orders this being true guarantees that
  // cursor has a value, which the continuation below dereferences.
  const bool more = popular ? (total == 0 || offset < total) : cursor.has_value();
  Hints hints;
  // Warns only if the request cap cut the walk short, not if the limit was met or the list ran out
  // on the last allowed request.
  if (requests >= kMaxRequests && more && rows.size() < l.limit) {
    const std::string continuation =
        popular ? fmt::format("--offset {}", offset) : fmt::format("--cursor {}", hints::quote_cmd_value(*cursor));
    hints.push_back(Hint{HintLevel::warn, "WALK_CAPPED",
                         fmt::format("stopped after {} server requests ({} rows); continue with {}", kMaxRequests,
                                     rows.size(), continuation),
                         std::nullopt, std::nullopt, fmt::format("{} {}", command, continuation)});
  }
  Json result;
  result["pages"] = std::move(rows);
  result["total"] = total;
  result["limit"] = l.limit;
  // Only an offset-based walk has a meaningful start offset; a cursor walk reports null here and
  // may carry next_cursor instead.
  result["offset"] = popular ? Json(0) : Json(nullptr);
  result["next_cursor"] = popular || !cursor ? Json(nullptr) : Json(*cursor);
  result["requests"] = requests;
  // Reads the merged result, so it must run before print_ok moves that result away.
  if (auto h = hints::make_truncation_hint(result, command)) hints.push_back(std::move(*h));
  output::print_ok(std::move(result), std::move(hints));
  return {};
}

}  // namespace zw::discover
