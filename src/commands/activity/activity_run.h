#pragma once
// The `activity` handler: a user's commit activity feed, and the author e-mail identities,
// the attribution sweep and the overview behind its subcommands.
#include <optional>
#include <string>
#include <string_view>

#include "commands/activity/activity_args.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::activity {

Result<int> run_activity_command(const cli::Activity& activity, const commands::Context& context);

Result<void> show_activity_feed(const ApiClient& client, const std::string& range, const std::optional<std::string>& since,
                                const std::optional<std::string>& until, const std::optional<std::string>& page,
                                const std::optional<std::string>& user, bool md);

Result<void> list_claimed_emails(const ApiClient& client);
Result<void> claim_author_email(const ApiClient& client, const std::string& email);
Result<void> unclaim_author_email(const ApiClient& client, const std::string& email);
Result<void> run_attribution_sweep(const ApiClient& client);
Result<void> show_activity_overview(const ApiClient& client);

// ---- The pieces above that read nothing but their arguments (each reply may be any JSON).

// The date of a timestamp: its first 10 bytes when it is longer and they end on a character
// boundary, else the whole text.
std::string date_part(std::string_view text);

// The feed's query: since, until, range (only without either date), page, format=md.
PathQuery feed_query(const std::string& range, const std::optional<std::string>& since,
                     const std::optional<std::string>& until, const std::optional<std::string>& page, bool md);

// "/api/users/{user}/activity" and the query, the user ("me" when absent) as one path segment.
Result<RequestPath> feed_path(const std::optional<std::string>& user, const PathQuery& query);

// What the feed writes on standard error in human mode; every line ends in a line feed.
std::string feed_lines(const Json& reply);
// The feed's text under --md: `raw`, else `markdown`, else empty.
std::string feed_markdown(const Json& reply);
Hints feed_hints(const Json& reply);

// What the overview writes on standard error in human mode (possibly nothing).
std::string overview_lines(const Json& reply);
Hints overview_hints(const Json& reply);
Hints identities_hints(const Json& reply);
Hints claim_hints(const Json& reply, std::string_view email);

}  // namespace zw::activity
