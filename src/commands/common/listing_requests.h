#pragma once
// The retrying and paging GETs several commands share: the search fetch and its retry on a full
// search queue, the capped-search notice, the listing that retries while the server is busy,
// the recursive file listing of a page, and the --author resolver.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/common/helper_io.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw {

// GET path; a 503 SEARCH_BUSY is retried once after data.retry_after seconds (at most 15, 2 when
// not given), with a note on standard error.
Result<JsonReply> get_with_queue_retry(const ApiClient& client, ApiPath path,
                                       const HelperIo& io = process_helper_io());

// The search at `search` with its query items; limit and offset go after them. A limit above 50
// pages through the results 50 at a time and merges the pages into the first page's reply.
Result<JsonReply> fetch_search_pages(const ApiClient& client, const RequestPath& search,
                                     const std::vector<QueryItem>& query, std::optional<std::uint32_t> limit,
                                     const HelperIo& io = process_helper_io());

// The notice that a search was capped (`capped` true), with `cmd` as its command.
std::optional<Hint> search_page_limit_hint(const Json& body, std::string_view cmd);

// GET path; a busy listing (503 LISTING_BUSY, 429 LISTING_CONCURRENCY) is retried up to three
// times after its retry_after (1 to 10 s, 1 when not given).
Result<JsonReply> list_with_busy_retry(const ApiClient& client, const RequestPath& path,
                                       const HelperIo& io = process_helper_io());

// Every file path (folders left out) of a page's repository, at `git_ref` when given; nothing
// when the listing fails for any reason.
std::optional<std::vector<std::string>> list_page_files_recursive(const ApiClient& client, const PathSegment& page,
                                                                  const std::optional<std::string>& git_ref);
// The same for a page named by its owner and slug segments.
std::optional<std::vector<std::string>> list_page_files_recursive(const ApiClient& client, const PathSegment& owner,
                                                                  const PathSegment& slug,
                                                                  const std::optional<std::string>& git_ref);

// The handle an --author value names; "me" (any case, any leading "@") is the signed-in user.
Result<std::string> resolve_author(const ApiClient& client, std::string_view text);

}  // namespace zw
