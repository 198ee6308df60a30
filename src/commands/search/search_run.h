#pragma once
// `search`: the in-page search, the local file search and the registry search.
#include <string>

#include "client/api_client.h"
#include "commands/search/search_args.h"
#include "client/request_path.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::search {

Result<int> run_search_command(SearchArgs args, const commands::Context& context);

// "/api/search?q=..." with the words, the flag terms and the filters (as terms without words,
// as parameters with them) and the sort; never the limit.
Result<std::string> build_search_path(const SearchArgs& args);

// "/api/pages/{owner}/{slug}/search?q=..." with family, per_file and limit.
Result<RequestPath> build_in_page_search_path(const SearchArgs& args);

}  // namespace zw::search
