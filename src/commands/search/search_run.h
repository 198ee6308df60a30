#pragma once
// `search`: the in-page search, the local file search and the registry search.
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/search/search_args.h"
#include "client/request_path.h"
#include "support/error.h"
#include "commands/common/context.h"
#include "commands/common/query_string.h"

namespace zw::search {

Result<int> run_search_command(SearchArgs args, const commands::Context& context);

// The query of GET /api/search: q with the words, the flag terms and the filters (as terms without
// words, as parameters with them), then the sort; never the limit.
Result<std::vector<QueryItem>> build_search_query(const SearchArgs& args);

// "/api/pages/{owner}/{slug}/search?q=..." with family, per_file and limit.
Result<RequestPath> build_in_page_search_path(const SearchArgs& args);

}  // namespace zw::search
