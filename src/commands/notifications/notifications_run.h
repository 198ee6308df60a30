#pragma once
// `notifications`: the raw replies of the notification feed. Without a subcommand it shows or
// sets the account-wide default watch level; the subcommands list, mark, dismiss and restore
// notifications and hand out the feed URL. While the wiki has not deployed the feed routes,
// every form prints an "unavailable" result.
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/notifications/notifications_args.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::notifications {

// The handler: the subcommand road when one is given, else the account-default road.
Result<int> run_notifications_command(const Notifications& args, const commands::Context& context);
// The subcommand road.
Result<int> run_notifications_command(const NotificationsCommand& command, const ApiClient& client);
// The account-default road (`--clear` is looked at before `--default`).
Result<int> run_notify_prefs(const std::optional<std::string>& default_level, bool clear, const ApiClient& client);

// The same over a given printer; they return the exit status of a printed HTTP failure (1), or 0.
Result<int> run_subcommand(const NotificationsCommand& command, const ApiClient& client, output::Printer& printer);
Result<int> run_prefs(const std::optional<std::string>& default_level, bool clear, const ApiClient& client,
                      output::Printer& printer);

// The feed's "unavailable" result.
void print_notifications_unavailable(output::Printer& printer);

// The path of `list`, with its query when any option is given.
Result<RequestPath> list_path(const List& list);

}  // namespace zw::notifications
