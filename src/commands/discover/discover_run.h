#pragma once
// `discover`: one arm per subcommand.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/discover/discover_args.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::discover {

Result<int> run_discover_command(DiscoverCommand command, const commands::Context& context);

// What a probe of a route that may not be deployed gave: the body of a 2xx reply, or nothing
// when the route is missing and the "unavailable" result was printed.
using EndpointOutcome = std::optional<Json>;
Result<EndpointOutcome> discover_endpoint_fallback(const ApiClient& client, ApiPath path,
                                                   std::string_view verb, std::string_view route);

// The search at `search` with its query items, through the paged fetch, printed with its hints.
Result<int> print_search_listing(const ApiClient& client, const RequestPath& search,
                                 const std::vector<QueryItem>& query, std::optional<std::uint64_t> limit,
                                 std::string_view command, std::string_view list_command, bool sort_hint);
// A listing at `path`, with "?limit={n}" when given.
Result<int> run_plain_listing(const ApiClient& client, const RequestPath& path, std::optional<std::uint64_t> limit,
                              std::string_view command);

}  // namespace zw::discover
