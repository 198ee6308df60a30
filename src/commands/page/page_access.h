#pragma once
// The page subcommands about who may see and use a page: grants, visibility, the sensitive
// flag, stars and the listings of what is shared, starred or trending.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/page/page_args.h"
#include "support/error.h"

namespace zw::page {

Result<int> run_page_share(const Share& args, const ApiClient& client);
// The role of the user's live whole-page grant (user names compared in ASCII case); none on any
// failure of the lookup.
std::optional<std::string> find_live_grant_role(const ApiClient& client, const PathSegment& page,
                                                std::string_view handle);
Result<int> run_page_shares(const Shares& args, const ApiClient& client);
// One-page mode, or the batch form when --batch or --batch-file is given.
Result<int> run_page_visibility(const Visibility& args, const ApiClient& client);
Result<int> run_page_visibility_batch(const Visibility& args, const ApiClient& client);
Result<int> run_page_sensitive(const Sensitive& args, const ApiClient& client);
Result<int> run_page_star(const Star& args, const ApiClient& client);
Result<int> run_page_stars(const Stars& args, const ApiClient& client);
Result<int> run_page_shared_with_me(const SharedWithMe& args, const ApiClient& client);
Result<int> run_page_stargazers(const Stargazers& args, const ApiClient& client);
Result<int> run_page_trending(const Trending& args, const ApiClient& client);

}  // namespace zw::page
