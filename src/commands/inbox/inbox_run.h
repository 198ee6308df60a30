#pragma once
// `inbox`: the notification feed as text (one block per notification, its next action on its
// own line) or as JSON, and `inbox read`, which marks notifications read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/inbox/inbox_args.h"
#include "commands/common/context.h"
#include "output/output.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::inbox {

// The handler. `context.root_json`: the line holds the root `--json` (the listing then prints JSON as
// with its own `--json`; ZORV_WIKI_JSON alone keeps the text listing).
Result<int> run_inbox_command(const Inbox& args, const commands::Context& context);

// The handler over given streams: `json_output` chooses the listing's form, `json_mode` is the
// process's output mode (errors and `inbox read`). Returns the exit status of a printed HTTP
// failure (1), or 0.
Result<int> run_inbox(const Inbox& args, const ApiClient& client, bool json_output, output::Sink& out,
                      output::Sink& err, bool json_mode);

// The `--ids` values cut at commas and trimmed; empty pieces skipped, every other piece a
// whole number, in the order given.
Result<std::vector<std::uint64_t>> split_notification_ids(const std::vector<std::string>& values);

// The bracket after a row's type: " (status, progress)", " (status)", " (progress)" or "".
std::string issue_status_suffix(const Json& notification);

// `text` when it has at most `max` characters, else its first max - 3 and "...".
std::string truncate_chars(std::string_view text, std::size_t max);

// The rows the listing shows: the reply's notifications, type-filtered and ordered.
std::vector<Json> inbox_rows(const Json& reply, const Inbox& args);

// The text listing of those rows.
std::vector<std::string> inbox_listing_lines(const std::vector<Json>& rows, const Json& reply, const Inbox& args);

}  // namespace zw::inbox
